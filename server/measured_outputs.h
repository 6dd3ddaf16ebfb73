// Where lumorx sends each measurement besides its console: the reply to the
// announcer, the loss map and the results file, as the command line asks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/replaced_file.h"
#include "common/results_file.h"
#include "common/udp_socket.h"
#include "server/measured.h"
#include "server/server_options.h"

namespace lumo {

/// What could not be done, and why.
struct OutputFailure {
  std::string what;
  std::string why;
};

class MeasuredOutputs {
 public:
  /// `name` is the program's, for the lines on `err`.
  /// `key`, where given, seals each reply.
  MeasuredOutputs(const ServerCommand& command, std::span<const std::uint8_t> key, std::string name,
                  std::FILE* err);

  /// Opens the results file, then the loss map (which may not be the same
  /// file), with the rights of every later write.
  std::optional<OutputFailure> open();
  /// Leaves the results file as it was found: lumorx ends before measuring.
  void discard() { results_.discard(); }

  /// Whether any output is asked for, and whether one needs the arrival
  /// times of the datagrams (the reply and the results carry their spread).
  bool any() const {
    return !command_.results.empty() || !command_.loss_map.empty() || command_.reply;
  }
  bool record_times() const { return !command_.results.empty() || command_.reply; }

  /// Sends one measurement to each output; the reply goes from `socket`.
  void write(const UdpSocket& socket, const Measured& measured);

 private:
  const ServerCommand& command_;
  std::span<const std::uint8_t> key_;
  std::string name_;
  std::FILE* err_;
  ResultsFile results_;
  ReplacedFile loss_map_;
  /// Replies withheld since the last results line.
  std::int32_t withheld_ = 0;
};

}  // namespace lumo
