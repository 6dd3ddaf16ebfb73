// The time a reading phase keeps: the system's steady clock, or in tests a
// virtual one that a script of reads moves on.
#pragma once

#include <chrono>

namespace lumo {

class PhaseClock {
 public:
  virtual ~PhaseClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

/// The system's steady clock.
class SteadyClock final : public PhaseClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
};

/// The one every phase keeps unless it is given another.
inline const SteadyClock STEADY_CLOCK;

}  // namespace lumo
