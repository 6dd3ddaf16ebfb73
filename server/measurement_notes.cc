/*
 * Builds the notes on one measurement by appending, in a fixed order, those its record calls for;
 * a plain measurement gives an empty string. The order runs from a missing burst through this
 * host's drops to other hosts and the queueing delay, and the test compares the joined text, so
 * moving a block changes the result.
 */
#include "server/measurement_notes.h"

#include "server/below_socket.h"
#include "server/host_drops.h"

namespace lumo {

std::string other_hosts_note(const PhaseResult& result, bool only_announcer) {
  // From MAX_OTHER_HOSTS on, the count is given as a lower bound.
  const std::string hosts =
      (result.other_hosts >= static_cast<std::int32_t>(MAX_OTHER_HOSTS) ? "at least " : "") +
      std::to_string(result.other_hosts) + (result.other_hosts == 1 ? " address" : " addresses");
  return "Note: " + std::to_string(result.from_other_hosts) + " test datagrams came from " + hosts +
         " other than the announcer's" +
         (only_announcer ? ", and were rejected\n" : ", and are counted\n");
}

std::string measurement_notes(const Measured& measured, const std::string& hint,
                              bool only_announcer) {
  std::string notes;
  if (measured.result.no_burst) {
    notes +=
        "Note: not one test datagram came after the announcement: it brought no burst, or all of "
        "it was lost; lumorx waited for the first no longer than the idle time, or 10 s\n";
  }
  // An absent count means the system does not tell, 0 that nothing was dropped; neither gets a
  // note.
  if (measured.host_drops && *measured.host_drops != 0) {
    notes += host_drops_note(
        *measured.host_drops, measured.lost(), measured.coalescing, hint, measured.memory_drops,
        {measured.dropped_before_queue_sized.value_or(0), measured.queue_sized_after});
  }
  if (measured.below_socket) notes += below_socket_note(*measured.below_socket);
  if (measured.result.from_other_hosts > 0) {
    notes += other_hosts_note(measured.result, only_announcer);
  }
  // Where delay_note returns no text, the fallback names the announcer; an unset delay adds
  // nothing.
  if (measured.queueing_delay) {
    notes += delay_note(*measured.queueing_delay)
                 .value_or("Note: the send times of this burst did not come from " +
                           measured.announcer.host_text() +
                           " (lumotx --queueing-delay hands them over while it waits for the "
                           "result): no queueing delay\n");
  }
  return notes;
}

}  // namespace lumo
