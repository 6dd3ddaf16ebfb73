// What a back-to-back search found, as the lines lumotx prints: a line per
// trial, and the summary of the figures.
#pragma once

#include <string>

#include "client/sweep.h"
#include "client/sweep_figures.h"

namespace lumo {

/// The line printed as trial `number` (from 1) ends.
std::string trial_line(int number, const Trial& trial);

/// The lines that end a search: what it found, or why it stopped.
std::string sweep_summary(const Sweep& found, const SweepFigures& figures);

}  // namespace lumo
