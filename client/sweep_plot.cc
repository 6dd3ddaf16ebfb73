/*
 * Draws a search as one SVG document, built up as a string. A first pass over the trials fixes the
 * scale; after that, elements are appended in painting order: background, text, axes, reference
 * lines, the trials and last the delay axis, so later ones lie on top. Small closures turn
 * datagram counts into pixels, and the delay axis borrows the horizontal one while bringing its
 * own vertical scale in milliseconds. The figures are taken as given, and an optional one that is
 * empty leaves out its element or its part of the text.
 */
#include "client/sweep_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "common/utc_time.h"

namespace lumo {
namespace {

// The canvas and its margins in pixels. The plot's box is what the margins leave: 760 - 80 - 30 =
// 650 wide and 560 - 90 - 60 = 410 high. Several text positions further down are fixed numbers
// that fit these values, such as the legend at y 70 above a box that starts at 90, so a changed
// margin means checking them too.
constexpr int WIDTH = 760;
constexpr int HEIGHT = 560;
constexpr int LEFT = 80;
constexpr int RIGHT = 30;
constexpr int TOP = 90;
constexpr int BOTTOM = 60;

// The pattern must hold exactly one conversion for a double. Text beyond 31 characters is cut, not
// written past the buffer.
std::string number(double value, const char* pattern = "%.1f") {
  char text[32];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Text as SVG holds it.
std::string escaped(const std::string& text) {
  // One pass over the input, so the ampersand of an entity just written is not escaped again.
  // Quotes stay as they are: the result fits between tags, not inside an attribute's value.
  std::string out;
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// The axis' end: the next of 1, 2 and 5 times a power of ten at or above
// `most`.
double axis_end(double most) {
  // The step ends as the largest power of ten below `most`, or 1. For 3030 it stops at 1000, and 5
  // x 1000 is the first multiple that reaches it, so the axis ends at 5000. For 700 the step is
  // 100 and the factor 10 is needed, giving 1000. A value of 1 or less gives 1, so the end is
  // never zero.
  double step = 1;
  while (step * 10 < most) step *= 10;
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (step * factor >= most) return step * factor;
  }
  // The loop above leaves ten steps at or above `most`, so for an ordinary number the factor 10
  // has already returned; this closes the function.
  return step * 10;
}

// Room on the right for the delay's axis, where trials have a delay.
constexpr int DELAY_RIGHT = 80;
constexpr const char* DELAY_COLOUR = "#6a1b9a";

// Where trials carry their largest queueing delay: an axis on the right, in
// milliseconds, a diamond for each such trial above the burst it was, and
// the measured buffer as a line; nothing where none has one. `x_of` places
// a burst of so many datagrams; the plot's box is given.
std::string delay_axis(const Sweep& found, const SweepFigures& figures,
                       const std::function<double(double)>& x_of, double right_x,
                       double plot_height) {
  // Starting from the measured buffer keeps its line on the axis even where it is larger than the
  // trials' own delays.
  double most = figures.measured_buffer_ms.value_or(0);
  bool any = false;
  for (const Trial& trial : found.trials) {
    if (!trial.max_delay_seconds) continue;
    any = true;
    most = std::max(most, 1000 * *trial.max_delay_seconds);
  }
  if (!any) return {};
  // The end is at least 1 even if the delays are all zero, so the division in `y_of` has a
  // divisor.
  const double end = axis_end(std::max(most, 0.001));
  // SVG's y grows downwards, so a height is taken off the bottom edge. With an end of 500 ms and a
  // box 410 high, 300 ms lies at 560 - 60 - 246 = 254.
  const auto y_of = [&](double ms) { return HEIGHT - BOTTOM - plot_height * ms / end; };
  std::string svg = "<g id=\"delay\" fill=\"" + std::string(DELAY_COLOUR) + "\">\n";
  svg += "<line x1=\"" + number(right_x) + "\" y1=\"" + number(y_of(0)) + "\" x2=\"" +
         number(right_x) + "\" y2=\"" + number(y_of(end)) + "\" stroke=\"" + DELAY_COLOUR +
         "\"/>\n";
  // Six labels for five equal steps. The 4 pixels added to y move the text's baseline down so that
  // the label sits about level with its value.
  for (int tick = 0; tick <= 5; ++tick) {
    const double at = end * tick / 5;
    svg += "<text x=\"" + number(right_x + 6) + "\" y=\"" + number(y_of(at) + 4) + "\">" +
           number(at, "%g") + "</text>\n";
  }
  const double middle = TOP + plot_height / 2;
  svg += "<text x=\"" + number(WIDTH - 12) + "\" y=\"" + number(middle) +
         "\" text-anchor=\"middle\" transform=\"rotate(90 " + number(WIDTH - 12) + " " +
         number(middle) + ")\">largest queueing delay (ms)</text>\n";
  if (figures.measured_buffer_ms) {
    const double y = y_of(*figures.measured_buffer_ms);
    svg += "<line id=\"measured-buffer\" x1=\"" + number(x_of(0)) + "\" y1=\"" + number(y) +
           "\" x2=\"" + number(right_x) + "\" y2=\"" + number(y) + "\" stroke=\"" + DELAY_COLOUR +
           "\" stroke-dasharray=\"4 3\"/>\n<text x=\"" + number(x_of(0) + 4) + "\" y=\"" +
           number(y - 4) + "\">measured buffer " + number(*figures.measured_buffer_ms) +
           " ms</text>\n";
  }
  // A second pass, because the scale needs the largest delay before a first diamond can be placed.
  for (const Trial& trial : found.trials) {
    if (!trial.max_delay_seconds) continue;
    const double x = x_of(static_cast<double>(trial.expected()));
    const double ms = 1000 * *trial.max_delay_seconds;
    const double y = y_of(ms);
    // The path starts 3.5 above the point and goes round by relative moves to the right, bottom
    // and left corners, so the point is the diamond's centre. The data attributes keep the values,
    // which the pixel positions round.
    svg += "<path class=\"delay\" d=\"M" + number(x) + " " + number(y - 3.5) + " l3.5 3.5 l-3.5 " +
           "3.5 l-3.5 -3.5 z\" data-sent=\"" + std::to_string(trial.expected()) +
           "\" data-delay-ms=\"" + number(ms, "%.3f") + "\"/>\n";
  }
  return svg + "<text x=\"" + std::to_string(LEFT) +
         "\" y=\"84\" font-size=\"11\">diamonds: each trial's largest queueing delay (right "
         "axis)</text></g>\n";
}

}  // namespace

std::string sweep_plot_svg(const Sweep& found, const SweepFigures& figures,
                           const PlotTitle& title) {
  // Starting at 1 gives a search without trials a usable scale.
  double most = 1;
  for (const Trial& trial : found.trials)
    most = std::max(most, static_cast<double>(trial.expected()));
  // Both axes share this end, which makes received equal to sent a straight line from corner to
  // corner. It comes from the datagrams sent alone.
  const double end = axis_end(most);
  // This asks whether a delay is there, not whether it is above zero. It must match the test in
  // `delay_axis`, or the axis would be drawn without the room reserved for it.
  const bool delays = std::any_of(found.trials.begin(), found.trials.end(),
                                  [](const Trial& trial) { return trial.max_delay_seconds; });
  const double plot_width = WIDTH - LEFT - (delays ? DELAY_RIGHT : RIGHT);
  const double plot_height = HEIGHT - TOP - BOTTOM;
  // With an end of 5000 and a width of 650, a burst of 3030 lies at 80 + 393.9 = 473.9.
  const auto x_of = [&](double sent) { return LEFT + plot_width * sent / end; };
  const auto y_of = [&](double received) { return HEIGHT - BOTTOM - plot_height * received / end; };
  // Takes datagram counts, not pixels, and puts the attributes in unescaped, so they must be ready
  // SVG.
  const auto line = [&](double x1, double y1, double x2, double y2, const std::string& attributes) {
    return "<line x1=\"" + number(x_of(x1)) + "\" y1=\"" + number(y_of(y1)) + "\" x2=\"" +
           number(x_of(x2)) + "\" y2=\"" + number(y_of(y2)) + "\" " + attributes + "/>\n";
  };

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(WIDTH) +
         "\" height=\"" + std::to_string(HEIGHT) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  // An SVG has no background of its own; this must come first to lie beneath the rest.
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  // The title: the path, the datagrams, the time, and the three figures.
  std::string heading = "Back-to-back search to " + title.path + ", " +
                        std::to_string(figures.size) + "-byte datagrams from " +
                        std::to_string(figures.threads) +
                        (figures.threads == 1 ? " thread, " : " threads, ") + rfc3339(title.when);
  std::string found_line =
      figures.largest_whole
          ? "largest whole burst " + number(figures.largest_whole->median, "%.0f") + " datagrams"
          : std::string("no search finished");
  if (figures.bottleneck_datagrams_per_second && figures.bottleneck_bits_per_second) {
    // The bits are those of the Ethernet frames, in decimal megabits: 1000 datagrams a second of
    // 1514 bytes each read as 12.11 Mbit/s.
    found_line += ", bottleneck " +
                  number(figures.bottleneck_bits_per_second->frame / 1e6, "%.2f") +
                  " Mbit/s in frames (" + number(*figures.bottleneck_datagrams_per_second, "%.0f") +
                  " datagrams/s)";
  }
  if (figures.implied_buffer_datagrams) {
    found_line +=
        ", implied buffer " + number(*figures.implied_buffer_datagrams, "%.0f") + " datagrams";
  }
  if (figures.random_loss) found_line += "; random loss";
  // What the picture does not show by its points: a search that stopped,
  // and the trials that went again for want of a result.
  std::string note_line;
  if (found.end != SweepEnd::done) {
    note_line = "The search stopped before it was done (" +
                std::to_string(found.largest_whole.size()) + " of " +
                std::to_string(found.searches_asked) + " searches finished)";
  }
  if (found.trials_repeated > 0) {
    // The separator appears only where the sentence about a stopped search came before.
    note_line += (note_line.empty() ? "" : "; ") + std::to_string(found.trials_repeated) +
                 (found.trials_repeated == 1 ? " trial" : " trials") +
                 " went again for want of a result";
  }
  svg += "<title>" + escaped(heading) + "</title>\n";
  // The title in two lines, so that a long address and the time stay
  // within the picture.
  const std::string path_line = "Back-to-back search to " + title.path;
  const std::string sent_line =
      std::to_string(figures.size) + "-byte datagrams from " + std::to_string(figures.threads) +
      (figures.threads == 1 ? " thread, " : " threads, ") + rfc3339(title.when);
  svg += "<text id=\"title\" x=\"" + std::to_string(LEFT) + "\" y=\"18\" font-size=\"13\">" +
         "<tspan x=\"" + std::to_string(LEFT) + "\" dy=\"0\">" + escaped(path_line) +
         "</tspan><tspan x=\"" + std::to_string(LEFT) + "\" dy=\"15\">" + escaped(sent_line) +
         "</tspan></text>\n";
  svg += "<text id=\"figures\" x=\"" + std::to_string(LEFT) + "\" y=\"50\" font-size=\"11\">" +
         escaped(found_line) + "</text>\n";
  if (!note_line.empty()) {
    svg += "<text id=\"note\" x=\"" + std::to_string(LEFT) + "\" y=\"" +
           std::to_string(HEIGHT - 4) + "\" font-size=\"11\" fill=\"#c62828\">" +
           escaped(note_line) + "</text>\n";
  }
  // The legend.
  svg +=
      "<g id=\"legend\" font-size=\"11\">"
      "<circle cx=\"" +
      std::to_string(LEFT + 6) +
      "\" cy=\"66\" r=\"4\" fill=\"#2e7d32\"/>"
      "<text x=\"" +
      std::to_string(LEFT + 14) +
      "\" y=\"70\">whole</text>"
      "<circle cx=\"" +
      std::to_string(LEFT + 76) +
      "\" cy=\"66\" r=\"4\" fill=\"#c62828\"/>"
      "<text x=\"" +
      std::to_string(LEFT + 84) +
      "\" y=\"70\">lossy</text>"
      "<circle cx=\"" +
      std::to_string(LEFT + 146) +
      "\" cy=\"66\" r=\"4\" fill=\"#f9a825\"/>"
      "<text x=\"" +
      std::to_string(LEFT + 154) +
      "\" y=\"70\">random loss; squares: small bursts (grey: whole)</text>"
      "<text x=\"" +
      std::to_string(LEFT + 360) +
      "\" y=\"70\">dashed: whole; dotted: "
      "buffer + rate x send time</text></g>\n";
  // The axes, with their ends.
  svg += line(0, 0, end, 0, "stroke=\"black\"");
  svg += line(0, 0, 0, end, "stroke=\"black\"");
  // Both axes take the same labels, as they share one end: 5000 gives 0, 1000 and so on up to
  // 5000.
  for (int tick = 0; tick <= 5; ++tick) {
    const double at = end * tick / 5;
    svg += "<text x=\"" + number(x_of(at)) + "\" y=\"" + std::to_string(HEIGHT - BOTTOM + 16) +
           "\" text-anchor=\"middle\">" + number(at, "%.0f") + "</text>\n";
    svg += "<text x=\"" + std::to_string(LEFT - 6) + "\" y=\"" + number(y_of(at) + 4) +
           "\" text-anchor=\"end\">" + number(at, "%.0f") + "</text>\n";
  }
  svg += "<text x=\"" + number(LEFT + plot_width / 2) + "\" y=\"" + std::to_string(HEIGHT - 18) +
         "\" text-anchor=\"middle\">datagrams sent</text>\n";
  svg += "<text x=\"18\" y=\"" + number(TOP + plot_height / 2) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 18 " + number(TOP + plot_height / 2) +
         ")\">datagrams received</text>\n";
  // Whole bursts lie on the diagonal.
  svg += "<g id=\"whole-line\">" +
         line(0, 0, end, end, "stroke=\"#888\" stroke-dasharray=\"6 4\"") + "</g>\n";
  // A vertical line over the full height, so that its crossing with the diagonal marks the median
  // largest whole burst.
  if (figures.largest_whole) {
    const double knee = figures.largest_whole->median;
    svg += "<g id=\"knee\">" + line(knee, 0, knee, end, "stroke=\"#555\" stroke-width=\"0.8\"") +
           "<text x=\"" + number(x_of(knee) + 4) + "\" y=\"" + std::to_string(TOP + 12) +
           "\">knee " + number(knee, "%.0f") + "</text></g>\n";
  }
  if (figures.implied_buffer_datagrams && figures.bottleneck_datagrams_per_second) {
    const double buffer = *figures.implied_buffer_datagrams;
    const double rate = *figures.bottleneck_datagrams_per_second;
    svg += "<g id=\"buffer\">" + line(0, buffer, end, buffer, "stroke=\"#1565c0\"") + "<text x=\"" +
           number(x_of(end) - 4) + "\" y=\"" + number(y_of(buffer) - 4) +
           "\" text-anchor=\"end\" fill=\"#1565c0\">implied buffer " + number(buffer, "%.0f") +
           "</text></g>\n";
    // The model: what arrives of a burst of n sent at the median sender's
    // pace is the buffer and what the bottleneck forwards meanwhile.
    if (figures.lossy_send_pace) {
      // Sending n datagrams takes n / pace seconds, in which the bottleneck forwards rate x n /
      // pace. The slope is therefore the share of a burst that gets through while it is still
      // being sent: 1000 / 100,000 = 0.01.
      const double slope = rate / *figures.lossy_send_pace;
      // The burst where n = buffer + slope x n, so the two parts of the model meet there: 3000 /
      // 0.99 is about 3030. At a slope of 1 or more the bottleneck keeps up and there is no such
      // point; the diagonal then runs to the axis' end, and the division is avoided.
      const double knee_x = slope < 1 ? buffer / (1 - slope) : end;
      svg += "<g id=\"model\">" +
             line(0, 0, std::min(knee_x, end), std::min(knee_x, end),
                  "stroke=\"#1565c0\" stroke-dasharray=\"2 3\"") +
             (knee_x < end ? line(knee_x, knee_x, end, buffer + slope * end,
                                  "stroke=\"#1565c0\" stroke-dasharray=\"2 3\"")
                           : std::string()) +
             "</g>\n";
    }
  }
  // The trials; those that lost well below the knee lost at random.
  svg += "<g id=\"trials\">\n";
  // The marks are matched to the trials by position, so both lists must keep the same order. A
  // trial beyond the end of the marks counts as not random.
  for (std::size_t i = 0; i < found.trials.size(); ++i) {
    const Trial& trial = found.trials[i];
    const double x = x_of(static_cast<double>(trial.expected()));
    const double y = y_of(trial.received);
    const bool random = i < figures.lost_at_random.size() && figures.lost_at_random[i];
    const std::string place = " data-sent=\"" + std::to_string(trial.expected()) +
                              "\" data-received=\"" + std::to_string(trial.received) + "\"";
    // Tested first, so a small burst stays a square of class "small" even when it lost at random;
    // only its colour changes.
    if (trial.small_burst) {
      // A small burst, for random loss: a square.
      svg += "<rect class=\"small\" x=\"" + number(x - 3) + "\" y=\"" + number(y - 3) +
             "\" width=\"6\" height=\"6\" fill=\"" + (random ? "#f9a825" : "#9e9e9e") + "\"" +
             place + "/>\n";
    } else if (random) {
      // This comes before the lossy case, so a loss judged random does not look like one from a
      // full queue.
      svg += "<circle class=\"random\" cx=\"" + number(x) + "\" cy=\"" + number(y) +
             "\" r=\"3.5\" fill=\"#f9a825\"" + place + "/>\n";
    } else {
      svg += "<circle class=\"" + std::string(trial.whole() ? "whole" : "lossy") + "\" cx=\"" +
             number(x) + "\" cy=\"" + number(y) + "\" r=\"3\" fill=\"" +
             (trial.whole() ? "#2e7d32" : "#c62828") + "\"" + place + "/>\n";
    }
  }
  svg += "</g>\n";
  // Adds nothing where no trial has a delay. The right edge passed here already allows for the
  // wider margin.
  svg += delay_axis(found, figures, x_of, LEFT + plot_width, plot_height);
  svg += "</svg>\n";
  return svg;
}

}  // namespace lumo
