#include "client/sweep_plot.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

namespace lumo {
namespace {

// What a reader of the picture finds: its title, its points by class, and
// whether the knee and the buffer are drawn.
struct Picture {
  std::string title;
  std::map<std::string, int> points;
  std::string knee;
  bool buffer = false;
};

Picture read_picture(const std::string& svg) {
  Picture picture;
  std::smatch match;
  if (std::regex_search(svg, match, std::regex("<title>([^<]*)</title>"))) picture.title = match[1];
  // The class must directly follow the element's name to be counted. The legend's circles and the
  // background carry no class and so are passed over.
  static const std::regex POINT(R"re(<(circle|rect) class="([a-z]+)")re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), POINT); it != std::sregex_iterator();
       ++it) {
    ++picture.points[(*it)[2]];
  }
  // The label follows a line break after the knee's line, which a plain dot would not cross.
  if (std::regex_search(svg, match, std::regex(R"re(<g id="knee">[\s\S]*?>knee ([0-9]+)<)re"))) {
    picture.knee = match[1];
  }
  picture.buffer = svg.find("<g id=\"buffer\">") != std::string::npos;
  return picture;
}

// A bottleneck of 1000 datagrams a second behind 300 of buffer, fed at
// 100,000 a second, from one thread.
Trial shaped(std::int32_t packets, double buffer) {
  Trial trial{1, packets};
  const auto sent = static_cast<double>(packets);
  trial.send_seconds = sent / 100'000;
  // Up to 303 packets arrive whole behind a buffer of 300: 303 could bring 303.03. Of 304, 303.04
  // is cut to 303 and one is lost. The floor of 1 keeps the spread from going negative.
  trial.received =
      static_cast<std::int32_t>(std::min(sent, std::max(buffer + trial.send_seconds * 1000, 1.0)));
  trial.spread_seconds = (trial.received - 1) / 1000.0;
  return trial;
}

TEST(SweepPlotTest, APointPerTrialTheKneeAndTheBuffer) {
  const Sweep found = sweep(
      5, 1, 10'000, [](std::int32_t packets, int) { return std::optional(shaped(packets, 300)); });
  const SweepFigures figures = sweep_figures(found, 1, 1472, false);
  const auto when =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 26} + std::chrono::hours{5};
  const std::string svg = sweep_plot_svg(found, figures, {"10.78.2.2:5001", when});
  Picture picture = read_picture(svg);
  EXPECT_EQ(
      "Back-to-back search to 10.78.2.2:5001, 1472-byte datagrams from 1 thread, "
      "2026-12-26T05:00:00.000Z",
      picture.title);
  int whole = 0;
  int lossy = 0;
  int small = 0;
  for (const Trial& trial : found.trials) {
    (trial.small_burst ? small : trial.whole() ? whole : lossy) += 1;
  }
  EXPECT_EQ(whole, picture.points["whole"]);
  EXPECT_EQ(lossy, picture.points["lossy"]);
  EXPECT_EQ(small, picture.points["small"]);
  EXPECT_EQ(0, picture.points["random"]);
  EXPECT_EQ(std::to_string(static_cast<int>(figures.largest_whole->median)), picture.knee);
  EXPECT_TRUE(picture.buffer);
  EXPECT_NE(std::string::npos, svg.find("implied buffer 300"));
  // No trial had a delay: no axis for one.
  EXPECT_EQ(std::string::npos, svg.find("<g id=\"delay\""));
}

// Each trial whose largest queueing delay came gets a diamond on the
// delay's axis, the larger delay the higher; the measured buffer a line.
TEST(SweepPlotTest, EachTrialsDelayOnASecondAxis) {
  const Sweep found = sweep(5, 1, 10'000, [](std::int32_t packets, int) {
    Trial trial = shaped(packets, 300);
    // The queue's wait: what it holds at 1000 a second, at most 300 ms.
    if (packets % 3 != 0) trial.max_delay_seconds = std::min(packets, 300) / 1000.0;
    return std::optional(trial);
  });
  const SweepFigures figures = sweep_figures(found, 1, 1472, false);
  ASSERT_TRUE(figures.measured_buffer_ms);
  EXPECT_NEAR(300, *figures.measured_buffer_ms, 1);
  const std::string svg = sweep_plot_svg(found, figures, {"10.78.2.2:5001", {}});
  int with_delay = 0;
  for (const Trial& trial : found.trials) with_delay += trial.max_delay_seconds ? 1 : 0;
  static const std::regex DIAMOND(
      R"re(<path class="delay" d="M[0-9.]+ ([0-9.]+) [^"]*" data-sent="[0-9]+" data-delay-ms="([0-9.]+)")re");
  std::map<double, double> height_by_delay;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), DIAMOND);
       it != std::sregex_iterator(); ++it) {
    height_by_delay[std::stod((*it)[2])] = -std::stod((*it)[1]);
  }
  int diamonds = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), DIAMOND);
       it != std::sregex_iterator(); ++it) {
    ++diamonds;
  }
  EXPECT_EQ(with_delay, diamonds);
  double last = -1e9;
  for (const auto& [delay, height] : height_by_delay) {
    EXPECT_GT(height, last) << delay;
    last = height;
  }
  EXPECT_NE(std::string::npos, svg.find("measured buffer 300.0 ms"));
  EXPECT_NE(std::string::npos, svg.find("largest queueing delay (ms)"));
}

TEST(SweepPlotTest, TwoHundredTrialsStaySmall) {
  Sweep found;
  // Sizes 10 to 2000 fall on both sides of the knee. `largest_whole` stays empty, so no knee is
  // drawn and no trial can count as lost below it.
  for (int i = 1; i <= 200; ++i) found.trials.push_back(shaped(i * 10, 1000));
  const std::string svg = sweep_plot_svg(found, sweep_figures(found, 1, 1472, false),
                                         {"[::1]:5001", std::chrono::system_clock::now()});
  // About 500 bytes a trial, with the fixed parts included.
  EXPECT_LT(svg.size(), 100'000u);
  Picture picture = read_picture(svg);
  EXPECT_EQ(200, picture.points["whole"] + picture.points["lossy"] + picture.points["random"]);
}

// What the points do not show is written out: the rate in bits beside
// datagrams, a search that stopped and the trials that went again; the
// title in two lines, however long the address.
TEST(SweepPlotTest, WhatThePointsDoNotShowIsWrittenOut) {
  Sweep found = sweep(
      5, 1, 10'000, [](std::int32_t packets, int) { return std::optional(shaped(packets, 300)); });
  const std::string plain = sweep_plot_svg(found, sweep_figures(found, 1, 1472, false),
                                           {"[2001:db8::1234:5678]:5001", {}});
  EXPECT_NE(std::string::npos, plain.find("Mbit/s in frames (1000 datagrams/s)")) << plain;
  EXPECT_EQ(std::string::npos, plain.find("id=\"note\""));
  EXPECT_NE(std::string::npos,
            plain.find(">Back-to-back search to [2001:db8::1234:5678]:5001</tspan><tspan"));
  found.end = SweepEnd::no_result;
  found.searches_asked = 7;
  found.trials_repeated = 3;
  const std::string stopped =
      sweep_plot_svg(found, sweep_figures(found, 1, 1472, false), {"10.0.0.2:5001", {}});
  EXPECT_NE(std::string::npos,
            stopped.find("The search stopped before it was done (5 of 7 searches finished); 3 "
                         "trials went again for want of a result"))
      << stopped;
}

}  // namespace
}  // namespace lumo
