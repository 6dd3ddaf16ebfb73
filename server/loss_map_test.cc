/*
 * Draws loss maps from made-up measurements and checks the SVG text that comes back. A test gives
 * map_of the (thread, packet) pairs lost and copied; map_of builds a measurement record from them
 * and returns what loss_map_svg draws. The helpers take that text apart by plain string search, so
 * they depend on the exact spelling of tags and class attributes, not only on the picture.
 */
#include "server/loss_map.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support.h"

namespace lumo {
namespace {

// Whether `xml` is well formed as far as its elements go: every tag closed,
// in order, one root.
bool well_formed(const std::string& xml) {
  // Names of the elements still open, innermost last; a closing tag must match the last one, so
  // elements that overlap fail.
  std::vector<std::string> open;
  int roots = 0;
  for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    const std::size_t end = xml.find('>', at);
    if (end == std::string::npos) return false;
    const std::string tag = xml.substr(at + 1, end - at - 1);
    if (tag.starts_with("?")) continue;
    if (tag.starts_with("/")) {
      if (open.empty() || open.back() != tag.substr(1)) return false;
      open.pop_back();
      continue;
    }
    if (open.empty()) ++roots;
    // A tag that closes itself is not pushed, though at top level it still counts as a root.
    // Without a space, find gives npos and substr takes the whole tag.
    if (!tag.ends_with("/")) open.push_back(tag.substr(0, tag.find(' ')));
  }
  return open.empty() && roots == 1;
}

std::string map_of(std::int32_t threads, std::int32_t packets,
                   const std::set<std::pair<int, int>>& lost, bool host_limited = false,
                   const std::set<std::pair<int, int>>& copied = {}) {
  PhaseResult result;
  result.received = threads * packets - static_cast<std::int32_t>(lost.size());
  result.copies = static_cast<std::int32_t>(copied.size());
  const InitialMessage announced{threads, packets};
  Measured measured{announced, result, std::nullopt,
                    PairRecord(announced, [&](std::int32_t t, std::int32_t p) {
                      // What arrived is the complement of the lost set, so it agrees with
                      // `received` only while the lost pairs are within threads x packets.
                      return !lost.contains({t, p});
                    })};
  measured.copied = PairRecord(announced, [&](std::int32_t t, std::int32_t p) {
    return copied.contains({t, p});
  });
  measured.announcer = testing::loopback(40000);
  measured.port = 5001;
  // The time is fixed, as are the port and the loopback address, because the title is compared
  // word for word.
  measured.when = std::chrono::sys_days{std::chrono::year{2026} / 12 / 22} + std::chrono::hours{4} +
                  std::chrono::minutes{5} + std::chrono::seconds{6};
  measured.host_limited = host_limited;
  return loss_map_svg(measured);
}

// The contents of the text elements of `svg` with `class`, in order.
std::vector<std::string> texts_of(const std::string& svg, const std::string& class_name) {
  std::vector<std::string> found;
  const std::string marker = "class=\"" + class_name + "\"";
  for (std::size_t at = svg.find("<text"); at != std::string::npos;
       at = svg.find("<text", at + 1)) {
    const std::size_t open_end = svg.find('>', at);
    if (svg.substr(at, open_end - at).find(marker) == std::string::npos) continue;
    found.push_back(svg.substr(open_end + 1, svg.find("</text>", open_end) - open_end - 1));
  }
  return found;
}

// The rows of the map that have a shaded cell.
std::set<int> shaded_rows(const std::string& svg) {
  std::set<int> rows;
  // Ends at the opening quote, so the thread number starts right behind the match and stoi stops
  // at the closing quote.
  const std::string row = "<g class=\"thread\" data-thread=\"";
  for (std::size_t at = svg.find(row); at != std::string::npos; at = svg.find(row, at + 1)) {
    // A row is taken to reach the first closing g, which holds only while no group is nested in
    // it.
    const std::size_t end = svg.find("</g>", at);
    if (svg.substr(at, end - at).find("class=\"lost\"") != std::string::npos) {
      rows.insert(std::stoi(svg.substr(at + row.size())));
    }
  }
  return rows;
}

TEST(LossMapTest, OneRowPerThreadShadedWhereDatagramsWereLost) {
  struct MapCase {
    std::int32_t threads;
    std::int32_t packets;
    std::set<std::pair<int, int>> lost;
  };
  // The cases run from a single datagram, lost, to no loss at all. With 10000 packets in at most
  // 500 columns a cell covers 20 or more, and one lost packet must still shade it.
  for (const MapCase& c : {MapCase{1, 1, {{0, 0}}}, MapCase{10, 1000, {{3, 999}, {3, 998}, {7, 0}}},
                           MapCase{100, 10000, {{0, 5000}, {99, 9999}}}, MapCase{2, 3, {}}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " x " + std::to_string(c.packets));
    const std::string svg = map_of(c.threads, c.packets, c.lost);
    EXPECT_TRUE(well_formed(svg));
    EXPECT_TRUE(svg.starts_with("<?xml")) << svg.substr(0, 80);
    EXPECT_EQ(static_cast<std::size_t>(c.threads), testing::count_of(svg, "<g class=\"thread\""));
    std::set<int> expected;
    for (const auto& [thread, packet] : c.lost) expected.insert(thread);
    EXPECT_EQ(expected, shaded_rows(svg));
    EXPECT_NE(std::string::npos,
              svg.find("received " +
                       std::to_string(c.threads * c.packets - static_cast<int>(c.lost.size()))));
    EXPECT_LT(svg.size(), 4u << 20) << "small enough to look at";
  }
}

TEST(LossMapTest, TitleRowLossesAndLegendSayWhatTheMapShows) {
  // 3 of 400 lost is 0.75% overall, while a row's share is of its own 100: thread 1 loses 2, so
  // 2.00%.
  const std::string svg = map_of(4, 100, {{1, 0}, {1, 1}, {3, 99}}, false, {{2, 5}});
  EXPECT_TRUE(well_formed(svg));
  EXPECT_EQ((std::vector<std::string>{"2026-12-22 04:05:06 UTC, port 5001, from 127.0.0.1: 4 x "
                                      "100, expected 400, received 397, lost 3 (0.75%), copies 1"}),
            texts_of(svg, "title"));
  EXPECT_EQ((std::vector<std::string>{"0: 0.00%", "1: 2.00%", "2: 0.00%", "3: 1.00%"}),
            texts_of(svg, "row-loss"));
  EXPECT_TRUE(texts_of(svg, "host-limited").empty());
  for (const char* label : {">received<", ">lost:<", ">copied<"}) {
    EXPECT_NE(std::string::npos, svg.find(label)) << label;
  }
  EXPECT_EQ(1u, testing::count_of(svg, "class=\"copied\"")) << "the copy is marked";

  const std::string limited = map_of(4, 100, {{1, 0}}, true);
  ASSERT_EQ(1u, texts_of(limited, "host-limited").size());
  EXPECT_TRUE(
      texts_of(limited, "host-limited")[0].starts_with("host-limited: not a path measurement"));
}

TEST(LossMapTest, RunsOfLossAreOneRectangleEachAndTheLargestMapStaysSmall) {
  // One run of 300 in a row of 1000 (two per cell): one rectangle.
  const std::set<std::pair<int, int>> run = [] {
    std::set<std::pair<int, int>> lost;
    // At two packets per cell, 500 to 799 fill cells 250 to 399 exactly; no cell at the edges is
    // partly lost.
    for (int packet = 500; packet < 800; ++packet) lost.insert({0, packet});
    return lost;
  }();
  const std::string one = map_of(1, 1000, run);
  // A rectangle is counted by its M, the move command of an SVG path. The whole document is
  // searched, so a capital M in a label would count too.
  EXPECT_EQ(1u, testing::count_of(one, "M")) << one;

  // 100 x 10000 with 2% random loss.
  std::mt19937 random(7);
  // About 20000 of the million datagrams are lost, scattered over the rows; the fixed seed makes
  // the test repeatable.
  std::bernoulli_distribution loses(0.02);
  std::set<std::pair<int, int>> lost;
  for (int thread = 0; thread < 100; ++thread) {
    for (int packet = 0; packet < 10000; ++packet) {
      if (loses(random)) lost.insert({thread, packet});
    }
  }
  const std::string largest = map_of(100, 10000, lost);
  EXPECT_TRUE(well_formed(largest));
  EXPECT_LT(largest.size(), 500u * 1000) << "bytes";
  EXPECT_EQ(100u, texts_of(largest, "row-loss").size());
}

}  // namespace
}  // namespace lumo
