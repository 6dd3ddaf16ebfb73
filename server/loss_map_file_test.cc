/*
 * Checks the file side of the loss map against a real temporary directory. Each test opens a place
 * for the map, and where that succeeds replaces the map and compares the file with what the
 * renderer returns for the same measurement. Directory listings show that neither the check nor
 * the replacement leaves temporary files behind.
 */
#include "server/loss_map_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/loss_map.h"
#include "tests/support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// One thread sent four packets and number 2 was lost. Members are initialised in the order they
// are declared, so the pattern and the result must stay ahead of the measurement built from them.
struct OneMeasurement {
  LossPattern pattern = loss_pattern(1, 4, [](std::int32_t, std::int32_t p) { return p != 2; });
  PhaseResult result;
  Measured measured{{1, 4}, result, 0u, pattern};
};

TEST(LossMapFileTest, ReplacedWholeByANewFileEachTime) {
  testing::TemporaryDirectory directory;
  const std::string path = directory.path() + "/map.svg";
  const OneMeasurement one;
  LossMapFile file;
  ASSERT_EQ(std::nullopt, file.open(path));
  EXPECT_TRUE(directory.names().empty()) << "the check leaves nothing behind";
  // The umask belongs to the whole process; it is fixed here so that the expected mode does not
  // depend on the caller's, and put back afterwards.
  const mode_t mask = ::umask(022);
  ASSERT_EQ(std::nullopt, file.replace(one.measured));
  ::umask(mask);
  struct stat first {};
  ASSERT_EQ(0, ::stat(path.c_str(), &first));
  EXPECT_EQ(0644u, first.st_mode & 07777) << "as the umask says";
  ASSERT_EQ(std::nullopt, file.replace(one.measured));
  struct stat second {};
  ASSERT_EQ(0, ::stat(path.c_str(), &second));
  // The first map still holds its inode while the second is written beside it, so the numbers must
  // differ; writing in place would keep the number.
  EXPECT_NE(first.st_ino, second.st_ino) << "a new file, renamed into place";
  EXPECT_EQ(loss_map_svg(one.measured), testing::read_file(path));
  EXPECT_EQ(std::vector<std::string>{"map.svg"}, directory.names());
}

TEST(LossMapFileTest, WhatIsPlantedAtItsPlaceIsReplacedNotWrittenThrough) {
  testing::TemporaryDirectory directory;
  const std::string victim = directory.path() + "/victim";
  { std::ofstream(victim) << "keep me"; }
  const OneMeasurement one;
  // One link sits at the map's own name, the other at a name that a predictable temporary file
  // might have.
  for (const char* planted : {"map.svg", ".map.svg.tmp"}) {
    SCOPED_TRACE(planted);
    ASSERT_EQ(0, ::symlink(victim.c_str(), (directory.path() + "/" + planted).c_str()));
  }
  LossMapFile file;
  ASSERT_EQ(std::nullopt, file.open(directory.path() + "/map.svg"));
  ASSERT_EQ(std::nullopt, file.replace(one.measured));
  EXPECT_EQ("keep me", testing::read_file(victim));
  // symlink_status does not follow links, so a link left in place would fail here even though its
  // target is a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(directory.path() + "/map.svg")));
  EXPECT_EQ(loss_map_svg(one.measured), testing::read_file(directory.path() + "/map.svg"));
}

TEST(LossMapFileTest, RefusedWhereNoMapCanGo) {
  testing::TemporaryDirectory directory;
  ASSERT_EQ(0, ::mkdir((directory.path() + "/sub").c_str(), 0755));
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {directory.path() + "/sub", "it is a directory"},
      {directory.path() + "/sub/", "it is a directory"},
      {directory.path() + "/none/map.svg",
       "cannot make a new file in " + directory.path() + "/none: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // An unexpected success turns into "opened", which matches none of the reasons.
    EXPECT_EQ(c.why, LossMapFile().open(c.path).value_or("opened"));
  }
  EXPECT_EQ(std::vector<std::string>{"sub"}, directory.names());
}

}  // namespace
}  // namespace lumo
