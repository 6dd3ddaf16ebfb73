// The picture of a search: each trial a point, datagrams sent against
// datagrams received, beside the line of whole bursts, the knee where loss
// begins, the implied buffer and the model its figures come from.
#pragma once

#include <chrono>
#include <string>

#include "client/sweep.h"
#include "client/sweep_figures.h"

namespace lumo {

/// What the title names besides the figures.
struct PlotTitle {
  std::string path;  // the server's address and port
  std::chrono::system_clock::time_point when;
};

/// The SVG of `found` with its `figures`: a point per trial (class "whole",
/// "lossy", "random" for a trial that lost below a whole one, "small" for
/// the small bursts after the searches), the line where received equals
/// sent, the knee (the median
/// largest whole burst), the implied buffer, and the bottleneck's
/// forwarding (the buffer plus the rate times the send time) as a line.
std::string sweep_plot_svg(const Sweep& found, const SweepFigures& figures, const PlotTitle& title);

}  // namespace lumo
