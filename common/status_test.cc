/*
 * Checks how a failure is told and kept: a table of statuses with the flag, number and words that
 * each must give, then the moment at which errno is read, then both sides of a Result. The tests
 * share nothing but errno, which the second one sets itself ahead of each read.
 */
#include "common/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace lumo {
namespace {

TEST(StatusTest, CarriesTheNumberAndItsWords) {
  struct Case {
    const char* name;
    Status status;
    bool ok;
    int number;
    std::string text;
  };
  // Named rather than built in the row, because within() keeps only a pointer into the string, and
  // text() follows that pointer later, in the loop.
  const std::string context = "cannot make a new file in /x";
  const Case cases[] = {
      {"success", Status(), true, 0, std::strerror(0)},
      {"the system's", Status::failure(ENOBUFS), false, ENOBUFS, std::strerror(ENOBUFS)},
      // A failure never reads as success, whatever number it was given.
      {"no number", Status::failure(0), false, EIO, std::strerror(EIO)},
      {"the program's words", Status::refused(EPERM, "it belongs to another user"), false, EPERM,
       "it belongs to another user"},
      {"after a context", Status::failure(ENOENT).within(context), false, ENOENT,
       context + ": " + std::strerror(ENOENT)},
      // Only the system's words take a context; success stays success.
      {"own words kept", Status::refused(EISDIR, "it is a directory").within(context), false,
       EISDIR, "it is a directory"},
      {"success kept", Status().within(context), true, 0, std::strerror(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ok, c.status.ok());
    EXPECT_EQ(c.number, c.status.number());
    // Words are compared for failures only.
    if (!c.ok) {
      EXPECT_EQ(c.text, c.status.text());
    }
  }
}

TEST(StatusTest, TakesErrnoAtOnce) {
  errno = EAGAIN;
  const Status status = Status::from_errno();
  // Cleared so that a status that read errno late would give 0 below, not EAGAIN.
  errno = 0;
  EXPECT_EQ(EAGAIN, status.number());
  EXPECT_TRUE(check(true).ok());
  errno = EACCES;
  EXPECT_EQ(EACCES, check(false).number());
}

TEST(StatusTest, AResultHoldsAValueOrAFailure) {
  const Result<int> value = 7;
  EXPECT_TRUE(value.ok());
  EXPECT_EQ(7, value.value());
  EXPECT_EQ(7, value.value_or(-1));

  const Result<int> failed = Status::failure(EAGAIN);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(EAGAIN, failed.status().number());
  // No value is held, so the fallback comes back; above, with 7 held, the same fallback was passed
  // over.
  EXPECT_EQ(-1, failed.value_or(-1));

  // A success without a value cannot be made: it is taken as a failure.
  const Result<int> no_value = Status();
  EXPECT_FALSE(no_value.ok());
  EXPECT_EQ(EIO, no_value.status().number());
}

}  // namespace
}  // namespace lumo
