#include "server/loss_map.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support.h"

namespace lumo {
namespace {

// Whether `xml` is well formed as far as its elements go: every tag closed,
// in order, one root.
bool well_formed(const std::string& xml) {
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
    if (!tag.ends_with("/")) open.push_back(tag.substr(0, tag.find(' ')));
  }
  return open.empty() && roots == 1;
}

std::string map_of(std::int32_t threads, std::int32_t packets,
                   const std::set<std::pair<int, int>>& lost) {
  const LossPattern pattern = loss_pattern(threads, packets, [&](std::int32_t t, std::int32_t p) {
    return !lost.contains({t, p});
  });
  PhaseResult result;
  result.received = threads * packets - static_cast<std::int32_t>(lost.size());
  return loss_map_svg(Measured{{threads, packets}, result, std::nullopt, pattern});
}

// The rows of the map that have a shaded cell.
std::set<int> shaded_rows(const std::string& svg) {
  std::set<int> rows;
  const std::string row = "<g class=\"thread\" data-thread=\"";
  for (std::size_t at = svg.find(row); at != std::string::npos; at = svg.find(row, at + 1)) {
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

}  // namespace
}  // namespace lumo
