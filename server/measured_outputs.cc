#include "server/measured_outputs.h"

#include <utility>

#include "common/console.h"
#include "server/loss_map.h"
#include "server/reply.h"
#include "server/results_line.h"

namespace lumo {

MeasuredOutputs::MeasuredOutputs(const ServerCommand& command, std::span<const std::uint8_t> key,
                                 std::string name, std::FILE* err)
    : command_(command), key_(key), name_(std::move(name)), err_(err) {}

std::optional<OutputFailure> MeasuredOutputs::open() {
  if (!command_.results.empty()) {
    if (const Status opened = results_.open(command_.results); !opened.ok()) {
      return OutputFailure{"cannot append results to " + command_.results, opened.text()};
    }
  }
  if (!command_.loss_map.empty()) {
    Status opened = loss_map_.open(command_.loss_map);
    if (opened.ok() && !command_.results.empty() && results_.is_at(command_.loss_map)) {
      opened = Status::refused(EEXIST, "it is the results file");
    }
    if (!opened.ok()) {
      results_.discard();
      return OutputFailure{"cannot write the loss map " + command_.loss_map, opened.text()};
    }
  }
  return std::nullopt;
}

void MeasuredOutputs::write(const UdpSocket& socket, const Measured& measured) {
  // A reply that cannot go is the announcer's loss, told by its waiting. An
  // announcement shorter than the result gets none: a forged source never
  // receives more bytes than were sent in its name.
  if (command_.reply && !send_reply(socket, measured, key_) && !reply_allowed(measured))
    ++withheld_;
  // The map first: a script that waits for the results line finds the map
  // of the same measurement.
  if (!command_.loss_map.empty()) {
    if (const Status replaced = loss_map_.replace(loss_map_svg(measured)); !replaced.ok()) {
      std::fprintf(err_, "%s: cannot replace the loss map %s: %s\n", name_.c_str(),
                   printable(command_.loss_map).c_str(), replaced.text().c_str());
    }
  }
  if (!command_.results.empty()) {
    tell_append(err_, name_, command_.results,
                results_.append(results_line(
                    measured, command_.reply ? std::optional(withheld_) : std::nullopt)));
    withheld_ = 0;
  }
}

}  // namespace lumo
