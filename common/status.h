// How a call that can fail says so, everywhere in both programs: a Status,
// or a Result that holds either a value or the Status of its failure. Both
// carry the system's error number from the call that failed; nothing reads
// errno (or Winsock's last error) later than right after that call.
//
// Neither converts to bool: a caller asks ok(), so that a check cannot be
// read the wrong way round.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "common/error_text.h"

namespace lumo {

/// Success, or the error number of a failure, with the program's own words
/// for it where the system's would not say what went wrong. Small and
/// trivially copied: it never allocates, not even on a sender's thread.
class [[nodiscard]] Status {
 public:
  /// Success.
  Status() = default;
  /// The failure that the system calls `number`; 0 is taken as EIO, so that
  /// a failure never reads as success.
  static Status failure(int number) { return {number != 0 ? number : EIO, Words::none, nullptr}; }
  /// The failure that the call just made left in errno.
  static Status from_errno() { return failure(errno); }
  /// A refusal of the program's own, told in `reason` (text that lasts, a
  /// literal), with the nearest error number.
  static Status refused(int number, const char* reason) {
    return {number != 0 ? number : EIO, Words::instead, reason};
  }
  /// This failure, told after `context` ("context: the system's words");
  /// `context` must outlast the Status.
  Status within(const std::string& context) const {
    return ok() || words_ != Words::none ? *this : Status{number_, Words::before, context.c_str()};
  }

  bool ok() const { return number_ == 0; }
  /// The error number; 0 for success.
  int number() const { return number_; }
  /// What the failure was: the program's words, else the system's, after
  /// the context where there is one.
  std::string text() const {
    if (words_ == Words::instead) return reason_;
    if (words_ == Words::before) return std::string(reason_) + ": " + error_text(number_);
    return error_text(number_);
  }

  /// The same failure (or both success), whatever the words.
  friend bool operator==(Status a, Status b) { return a.number_ == b.number_; }

 private:
  enum class Words : unsigned char { none, instead, before };
  Status(int number, Words words, const char* reason)
      : number_(number), words_(words), reason_(reason) {}
  int number_ = 0;
  Words words_ = Words::none;
  const char* reason_ = nullptr;
};

/// Success unless `condition` is false; then the failure in errno. For a
/// system call's own test of success: `return check(::bind(...) == 0);`.
inline Status check(bool condition) { return condition ? Status() : Status::from_errno(); }

/// A value, or the Status of the failure that left none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  /// A failure; `status` must not be ok (a success without a value is taken
  /// as EIO).
  Result(Status status)  // NOLINT(google-explicit-constructor)
      : status_(status.ok() ? Status::failure(EIO) : status) {}

  bool ok() const { return status_.ok(); }
  Status status() const { return status_; }

  /// The value; only where ok().
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return *std::move(value_); }
  /// The value, or `other` where the call failed.
  T value_or(T other) const& { return ok() ? *value_ : std::move(other); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace lumo
