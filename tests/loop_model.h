// A model of what lumorx prints for datagrams that all arrive, in order,
// without a gap that would let a read timeout run out. It is written from
// the rules, not from the server's code: the tests compare the two.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumo::testing {

class LoopModel {
 public:
  /// The server's first lines on `port`, up to its first "Waiting ...".
  explicit LoopModel(std::uint16_t port)
      : text_("UDP port number - " + std::to_string(port) +
              "\n\nTo stop Server press Ctrl-C or Ctrl-Break\nWaiting ...\n") {}

  /// One datagram read, as the wire carried it.
  void read(const std::vector<std::uint8_t>& datagram) {
    const bool whole = datagram.size() >= 24;  // longer ones are judged by their first 24
    if (!reading_) {
      if (whole && std::memcmp(datagram.data(), "Initial Message", 15) == 0) {
        threads_ = number(datagram, 16);
        packets_ = number(datagram, 20);
        if (threads_ >= 1 && threads_ <= 100 && packets_ >= 1 && packets_ <= 10000) {
          text_ += "Reading ...\n";
          reading_ = true;
          expected_ = threads_ * packets_;
          iterations_ = received_ = copies_ = 0;
          seen_.clear();
          return;
        }
      }
      text_ += "Waiting ...\n";
      return;
    }
    if (whole && std::memcmp(datagram.data(), "Test Message", 12) == 0) {
      const std::int32_t thread = number(datagram, 16);
      const std::int32_t packet = number(datagram, 20);
      if (thread >= 0 && thread < threads_ && packet >= 0 && packet < packets_) {
        if (seen_.insert({thread, packet}).second) {
          ++received_;
        } else if (copies_++ < expected_) {
          return;  // a copy that takes no place
        }
      }
    }
    if (++iterations_ == expected_) {
      text_ += "Expected number of packets - " + std::to_string(expected_) +
               "\nReceived number of packets - " + std::to_string(received_) + "\nWaiting ...\n";
      reading_ = false;
    }
  }

  /// What the server has printed once it has read every datagram so far.
  const std::string& text() const { return text_; }
  /// Whether it is between measurements, waiting for an announcement.
  bool waiting() const { return !reading_; }

 private:
  static std::int32_t number(const std::vector<std::uint8_t>& datagram, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | datagram[at + static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(value);
  }

  std::string text_;
  bool reading_ = false;
  std::int32_t threads_ = 0, packets_ = 0, expected_ = 0;
  std::int32_t iterations_ = 0, received_ = 0, copies_ = 0;
  std::set<std::pair<std::int32_t, std::int32_t>> seen_;
};

}  // namespace lumo::testing
