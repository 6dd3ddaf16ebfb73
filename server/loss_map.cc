/*
 * Draws one measurement as a complete SVG document in a string. The entry function gets a grid of
 * sender threads by columns of packet numbers, derives the cell size from its dimensions, and
 * appends title, legend, rows, frame and axes in turn. SVG paints in document order, so that order
 * also decides what covers what: the white background comes first and the frame follows the rows.
 * The helpers return finished fragments of markup and share only the constants for margins, shades
 * and the copy colour.
 */
#include "server/loss_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/traffic_class.h"
#include "common/utc_time.h"

namespace lumo {
namespace {

constexpr int LEFT = 70;    // room for the thread axis
constexpr int TOP = 78;     // room for the title and the legend
constexpr int RIGHT = 110;  // room for each row's loss
constexpr int BOTTOM = 40;  // room for the packet axis
// The path array, the shade fractions and the legend's boxes follow this number, but the legend's
// caption spells out 10% and has to be changed by hand with it.
constexpr int LEVELS = 10;  // shades of loss, each a tenth of a cell
constexpr const char* COPIED = "#1f5fbf";

// White for nothing lost, through orange to dark red for all lost.
std::string shade(float lost) {
  // Green falls evenly, blue is gone at half, and red darkens only past half: 0.5 gives #ff9b00
  // and 1.0 gives #9b3700.
  const int green = static_cast<int>(255 - 200 * lost);
  const int blue = static_cast<int>(255 - 255 * std::min(1.0f, lost * 2));
  const int red = static_cast<int>(255 - 100 * std::max(0.0f, lost * 2 - 1));
  // Room for seven characters and the final zero, which is enough while `lost` stays within 0 to 1
  // and each part thus takes two hex digits.
  char color[8];
  std::snprintf(color, sizeof color, "#%02x%02x%02x", red, green, blue);
  return color;
}

// The shade level of a cell that lost `share` of its datagrams: 0 for none,
// else 1 to LEVELS, so that any loss shows.
int level_of(float share) {
  if (share <= 0) return 0;
  // Rounding up puts a share of 0.01 in level 1 and 0.11 in level 2. The clamp keeps the result a
  // valid index into the caller's array of paths.
  return std::clamp(static_cast<int>(std::ceil(share * LEVELS)), 1, LEVELS);
}

// The content and attributes are inserted as they stand, so they must already be valid in XML.
std::string text(int x, int y, const std::string& content, const char* anchor = "start",
                 const std::string& attributes = "") {
  return "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" text-anchor=\"" +
         anchor + "\"" + attributes + ">" + content + "</text>\n";
}

std::string box(int x, int y, int width, int height, const std::string& fill) {
  return "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
         std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" fill=\"" + fill +
         "\" stroke=\"#999\" stroke-width=\"0.5\"/>\n";
}

// snprintf cuts a result after 399 characters. Each value must have the very type its conversion
// names, hence the casts to long long for %lld at the call.
std::string format(const char* pattern, auto... values) {
  char line[400];
  std::snprintf(line, sizeof line, pattern, values...);
  return line;
}

std::string utc_text(std::chrono::system_clock::time_point when) {
  const UtcTime utc = utc_time(when);
  return format("%04d-%02d-%02d %02d:%02d:%02d UTC", utc.year, utc.month, utc.day, utc.hour,
                utc.minute, utc.second);
}

// One rectangle per run of cells from `first` to `last` of a row at `y`, as
// a subpath.
std::string run_path(int x, int y, int width, int height) {
  // Goes right, down and back left, and z closes the shape: 70, 78, 20, 4 gives M70 78h20v4h-20z.
  return "M" + std::to_string(x) + " " + std::to_string(y) + "h" + std::to_string(width) + "v" +
         std::to_string(height) + "h-" + std::to_string(width) + "z";
}

// The row of `thread`: its background, one path per shade with a rectangle
// per run of cells of that shade, and the marks of copies.
std::string row_svg(const LossPattern& p, std::int32_t thread, int y, int cell_width,
                    int cell_height) {
  const auto& shares = p.lost_share[static_cast<std::size_t>(thread)];
  const auto& copied = p.copied[static_cast<std::size_t>(thread)];
  // Indexed by level. Entry 0 stays empty, as cells without loss show the row's white background.
  std::string paths[LEVELS + 1];
  std::string copies;
  for (std::int32_t column = 0; column < p.columns;) {
    const int level = level_of(shares[static_cast<std::size_t>(column)]);
    // `end` is one past the run: levels 0 0 3 3 1 split into columns 0-1, 2-3 and 4, and the next
    // run starts where this one ended.
    std::int32_t end = column + 1;
    while (end < p.columns && level_of(shares[static_cast<std::size_t>(end)]) == level) ++end;
    if (level > 0) {
      paths[level] +=
          run_path(LEFT + column * cell_width, y, (end - column) * cell_width, cell_height);
    }
    column = end;
  }
  for (std::int32_t column = 0; column < p.columns;) {
    if (!copied[static_cast<std::size_t>(column)]) {
      ++column;
      continue;
    }
    std::int32_t end = column + 1;
    while (end < p.columns && copied[static_cast<std::size_t>(end)]) ++end;
    // The mark is a band along the top third of the cell, 3 units of a height of 9, so that the
    // shade of loss stays visible beneath it.
    copies += run_path(LEFT + column * cell_width, y, (end - column) * cell_width,
                       std::max(1, cell_height / 3));
    column = end;
  }
  std::string svg = "<g class=\"thread\" data-thread=\"" + std::to_string(thread) + "\">";
  svg += "<rect x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
         std::to_string(cell_width * p.columns) + "\" height=\"" + std::to_string(cell_height) +
         "\" fill=\"white\"/>";
  for (int level = 1; level <= LEVELS; ++level) {
    if (paths[level].empty()) continue;
    svg += "<path class=\"lost\" fill=\"" + shade(static_cast<float>(level) / LEVELS) + "\" d=\"" +
           paths[level] + "\"/>";
  }
  // Has to follow the shades, which would otherwise paint over the marks.
  if (!copies.empty()) {
    svg += "<path class=\"copied\" fill=\"" + std::string(COPIED) + "\" d=\"" + copies + "\"/>";
  }
  return svg + "</g>\n";
}

// The classes that the datagrams arrived with, when any is not 0: a path
// may re-mark them.
std::string classes_text(const std::array<std::int32_t, 256>& by_class) {
  std::vector<int> seen;
  for (int tos = 0; tos < 256; ++tos) {
    if (by_class[static_cast<std::size_t>(tos)] > 0) seen.push_back(tos);
  }
  // Class 0 alone adds nothing to the title, but 0 beside another class is listed too, each with
  // its count.
  if (seen.empty() || (seen.size() == 1 && seen[0] == 0)) return "";
  std::string text = ", traffic class ";
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (i > 0) text += ", ";
    text += traffic_class_text(seen[i]);
    if (seen.size() > 1) {
      text += " x " + std::to_string(by_class[static_cast<std::size_t>(seen[i])]);
    }
  }
  return text;
}

}  // namespace

std::string loss_map_svg(const Measured& measured) {
  const LossPattern p =
      loss_pattern(measured.announced.threads, measured.announced.packets,
                   measured.arrived.as_arrived(), LOSS_MAP_COLUMNS, measured.copied.as_arrived());
  // 100 columns get 10 units each, while 10 columns stop at 40 instead of 100. The inner max keeps
  // an empty pattern from dividing by zero.
  const int cell_width = std::clamp(1000 / std::max(p.columns, 1), 1, 40);
  // 64 threads get 600 / 64 = 9 units each. Past 150 threads the floor of 4 holds and the picture
  // grows taller instead.
  const int cell_height = std::clamp(600 / std::max(p.threads, 1), 4, 40);
  const int map_width = cell_width * p.columns;
  // Wide enough for the title and the legend however few the columns.
  const int width = std::max(LEFT + map_width + RIGHT, 760);
  const int height = TOP + cell_height * p.threads + BOTTOM;
  const std::int64_t expected = measured.expected();
  const std::int64_t lost = measured.lost();
  const double percent =
      expected > 0 ? 100.0 * static_cast<double>(lost) / static_cast<double>(expected) : 0.0;
  std::string title = utc_text(measured.when) + ", port " + std::to_string(measured.port);
  if (measured.announcer.family() != AF_UNSPEC) title += ", from " + measured.announcer.host_text();
  title += format(": %d x %d, expected %lld, received %d, lost %lld (%.2f%%), copies %d", p.threads,
                  p.packets, static_cast<long long>(expected), measured.result.received,
                  static_cast<long long>(lost), percent, measured.result.copies);
  title += classes_text(measured.result.by_traffic_class);

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<title>lumorx loss map: " + title + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += text(LEFT, 18, title, "start", " class=\"title\"");
  // The warning sits between the title at 18 and the legend at 48, a line kept free for it, so
  // nothing moves when it is absent.
  if (measured.host_limited) {
    svg += text(LEFT, 36,
                "host-limited: not a path measurement (this host's own receive queue dropped "
                "datagrams)",
                "start", " class=\"host-limited\" fill=\"#b00000\" font-weight=\"bold\"");
  }
  // The legend: every colour with what it means.
  const int legend_y = 48;
  svg += box(LEFT, legend_y, 16, 12, "white");
  svg += text(LEFT + 20, legend_y + 10, "received");
  svg += text(LEFT + 90, legend_y + 10, "lost:");
  // Uses the same fractions as the rows do, so each box has exactly the colour of its level in the
  // map.
  for (int level = 1; level <= LEVELS; ++level) {
    svg += box(LEFT + 118 + (level - 1) * 16, legend_y, 16, 12,
               shade(static_cast<float>(level) / LEVELS));
  }
  svg += text(LEFT + 118 + LEVELS * 16 + 4, legend_y + 10, "up to 10% ... 100% of a cell");
  svg += box(LEFT + 470, legend_y, 16, 4, COPIED);
  svg += text(LEFT + 490, legend_y + 10, "copied");

  // Asks the renderer for hard edges, so that neighbouring cells meet without blended seams.
  svg += "<g shape-rendering=\"crispEdges\">\n";
  for (std::int32_t thread = 0; thread < p.threads; ++thread) {
    svg += row_svg(p, thread, TOP + thread * cell_height, cell_width, cell_height);
  }
  svg += "</g>\n";
  svg += "<rect x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(TOP) + "\" width=\"" +
         std::to_string(map_width) + "\" height=\"" + std::to_string(cell_height * p.threads) +
         "\" fill=\"none\" stroke=\"#333\"/>\n";
  // Each row's loss, at its right.
  const std::string row_font =
      " class=\"row-loss\" font-size=\"" + std::to_string(std::min(12, cell_height)) + "\"";
  for (std::int32_t thread = 0; thread < p.threads; ++thread) {
    const std::int32_t received = p.per_thread[static_cast<std::size_t>(thread)].received;
    // Reckoned from the row's own packet count, not from the shaded cells, so it is not rounded to
    // tenths as the shades are.
    const double row_lost =
        p.packets > 0 ? 100.0 * (p.packets - received) / static_cast<double>(p.packets) : 0.0;
    // The baseline lies a third of the font size below the row's middle, which centres the digits:
    // a first row 9 high gives 78 + 4 + 3 = 85.
    svg += text(LEFT + map_width + 6,
                TOP + thread * cell_height + cell_height / 2 + std::min(12, cell_height) / 3,
                format("%d: %.2f%%", thread, row_lost), "start", row_font);
  }
  svg += text(LEFT + map_width + 6, TOP - 6, "lost");
  // The thread axis: about ten labels.
  const int thread_step = std::max(1, p.threads / 10);
  // 64 threads step by 6 and get the labels 0 to 60. Below 20 threads the step is 1 and every row
  // is labelled.
  for (std::int32_t thread = 0; thread < p.threads; thread += thread_step) {
    svg += text(LEFT - 6, TOP + thread * cell_height + cell_height / 2 + 4, std::to_string(thread),
                "end");
  }
  svg += text(12, TOP - 6, "thread");
  // The packet axis: the first, middle and last packet numbers.
  const int axis_y = TOP + cell_height * p.threads + 16;
  svg += text(LEFT, axis_y, "0");
  // With two packets the middle would be 2 / 2 = 1, the same as the last number, so it is left
  // out. A single packet shows just the 0.
  if (p.packets > 2) {
    svg += text(LEFT + map_width / 2, axis_y, std::to_string(p.packets / 2), "middle");
  }
  if (p.packets > 1) svg += text(LEFT + map_width, axis_y, std::to_string(p.packets - 1), "end");
  // Centred under a narrow map, the caption could run past the picture's left edge, so there it
  // starts at the map's left side instead.
  const bool narrow = map_width < 300;
  svg += text(narrow ? LEFT : LEFT + map_width / 2, axis_y + 18,
              "packet number (" + std::to_string(p.bucket) + " a column)",
              narrow ? "start" : "middle");
  svg += "</svg>\n";
  return svg;
}

}  // namespace lumo
