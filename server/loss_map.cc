#include "server/loss_map.h"

#include <algorithm>
#include <cstdio>

namespace lumo {
namespace {

constexpr int LEFT = 70;    // room for the thread axis
constexpr int TOP = 50;     // room for the legend
constexpr int BOTTOM = 40;  // room for the packet axis

// White for nothing lost, through orange to dark red for all lost.
std::string shade(float lost) {
  const int green = static_cast<int>(255 - 200 * lost);
  const int blue = static_cast<int>(255 - 255 * std::min(1.0f, lost * 2));
  const int red = static_cast<int>(255 - 100 * std::max(0.0f, lost * 2 - 1));
  char color[8];
  std::snprintf(color, sizeof color, "#%02x%02x%02x", red, green, blue);
  return color;
}

std::string text(int x, int y, const std::string& content, const char* anchor = "start") {
  return "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" text-anchor=\"" +
         anchor + "\">" + content + "</text>\n";
}

}  // namespace

std::string loss_map_svg(const Measured& measured) {
  const LossPattern& p = measured.pattern;
  const int cell_width = std::clamp(1000 / std::max(p.columns, 1), 1, 40);
  const int cell_height = std::clamp(600 / std::max(p.threads, 1), 4, 40);
  // Wide enough for the legend however few the columns.
  const int width = std::max(LEFT + cell_width * p.columns + 20, 600);
  const int height = TOP + cell_height * p.threads + BOTTOM;
  const std::int32_t expected = p.threads * p.packets;
  const std::int32_t lost = expected - measured.result.received;
  char legend[200];
  std::snprintf(legend, sizeof legend,
                "%d x %d: expected %d, received %d, lost %d (%.2f%%), copies %d", p.threads,
                p.packets, expected, measured.result.received, lost,
                expected > 0 ? 100.0 * lost / expected : 0.0, measured.result.copies);

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += text(LEFT, 18, legend);
  // The scale of shades, from nothing lost to all lost.
  svg += text(LEFT, 38, "lost:");
  for (int step = 0; step <= 10; ++step) {
    svg += "<rect x=\"" + std::to_string(LEFT + 40 + step * 16) +
           "\" y=\"28\" width=\"16\" height=\"12\" fill=\"" + shade(static_cast<float>(step) / 10) +
           "\" stroke=\"#999\" stroke-width=\"0.5\"/>\n";
  }
  svg += text(LEFT + 40 + 11 * 16 + 6, 38, "0% to 100% of a cell");
  svg += "<g shape-rendering=\"crispEdges\">\n";
  for (std::int32_t thread = 0; thread < p.threads; ++thread) {
    const auto& row = p.lost_share[static_cast<std::size_t>(thread)];
    const int y = TOP + thread * cell_height;
    svg += "<g class=\"thread\" data-thread=\"" + std::to_string(thread) + "\">";
    svg += "<rect x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
           std::to_string(cell_width * p.columns) + "\" height=\"" + std::to_string(cell_height) +
           "\" fill=\"white\"/>";
    for (std::int32_t column = 0; column < p.columns; ++column) {
      const float share = row[static_cast<std::size_t>(column)];
      if (share <= 0) continue;
      svg += "<rect class=\"lost\" x=\"" + std::to_string(LEFT + column * cell_width) + "\" y=\"" +
             std::to_string(y) + "\" width=\"" + std::to_string(cell_width) + "\" height=\"" +
             std::to_string(cell_height) + "\" fill=\"" + shade(share) + "\"/>";
    }
    svg += "</g>\n";
  }
  svg += "</g>\n";
  svg += "<rect x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(TOP) + "\" width=\"" +
         std::to_string(cell_width * p.columns) + "\" height=\"" +
         std::to_string(cell_height * p.threads) + "\" fill=\"none\" stroke=\"#333\"/>\n";
  // The thread axis: about ten labels.
  const int thread_step = std::max(1, p.threads / 10);
  for (std::int32_t thread = 0; thread < p.threads; thread += thread_step) {
    svg += text(LEFT - 6, TOP + thread * cell_height + cell_height / 2 + 4, std::to_string(thread),
                "end");
  }
  svg += text(12, TOP - 6, "thread");
  // The packet axis: the first, middle and last packet numbers.
  const int axis_y = TOP + cell_height * p.threads + 16;
  svg += text(LEFT, axis_y, "0");
  if (p.packets > 2) {
    svg += text(LEFT + cell_width * p.columns / 2, axis_y, std::to_string(p.packets / 2), "middle");
  }
  if (p.packets > 1)
    svg += text(LEFT + cell_width * p.columns, axis_y, std::to_string(p.packets - 1), "end");
  const bool narrow = cell_width * p.columns < 300;
  svg += text(narrow ? LEFT : LEFT + cell_width * p.columns / 2, axis_y + 18,
              "packet number (" + std::to_string(p.bucket) + " a column)",
              narrow ? "start" : "middle");
  svg += "</svg>\n";
  return svg;
}

}  // namespace lumo
