/*
 * Runs ReplacedFile against real temporary directories. The tests look at inode numbers, directory
 * listings and link targets as well as contents, since those show whether a version was renamed
 * into place or written into what was there.
 */
#include "common/replaced_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

const std::string PICTURE = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\n";

TEST(ReplacedFileTest, ReplacedWholeByANewFileEachTime) {
  testing::TemporaryDirectory directory;
  const std::string path = directory.path() + "/map.svg";
  ReplacedFile file;
  ASSERT_TRUE(testing::succeeded(file.open(path)));
  EXPECT_TRUE(directory.names().empty()) << "the check leaves nothing behind";
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(testing::succeeded(file.replace(PICTURE)));
  ::umask(mask);
  struct stat first {};
  ASSERT_EQ(0, ::stat(path.c_str(), &first));
  EXPECT_EQ(0644u, first.st_mode & 07777) << "as the umask says";
  ASSERT_TRUE(testing::succeeded(file.replace(PICTURE)));
  struct stat second {};
  ASSERT_EQ(0, ::stat(path.c_str(), &second));
  // The second file is made while the first still holds its inode, so equal numbers could only
  // mean that the old file was written again.
  EXPECT_NE(first.st_ino, second.st_ino) << "a new file, renamed into place";
  EXPECT_EQ(PICTURE, testing::read_file(path));
  // The temporary name is gone too: the rename used it up.
  EXPECT_EQ(std::vector<std::string>{"map.svg"}, directory.names());
}

TEST(ReplacedFileTest, WhatIsPlantedAtItsPlaceIsReplacedNotWrittenThrough) {
  testing::TemporaryDirectory directory;
  const std::string victim = directory.path() + "/victim";
  { std::ofstream(victim) << "keep me"; }
  // The second name resembles a temporary file's, but ".map.svg." is followed by six characters
  // there, so replace neither uses nor removes this link.
  for (const char* planted : {"map.svg", ".map.svg.tmp"}) {
    SCOPED_TRACE(planted);
    ASSERT_EQ(0, ::symlink(victim.c_str(), (directory.path() + "/" + planted).c_str()));
  }
  ReplacedFile file;
  ASSERT_TRUE(testing::succeeded(file.open(directory.path() + "/map.svg")));
  ASSERT_TRUE(testing::succeeded(file.replace(PICTURE)));
  EXPECT_EQ("keep me", testing::read_file(victim));
  // symlink_status does not follow links, so this holds only if the link itself gave way to a
  // file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(directory.path() + "/map.svg")));
  EXPECT_EQ(PICTURE, testing::read_file(directory.path() + "/map.svg"));
}

TEST(ReplacedFileTest, RefusedWhereNoMapCanGo) {
  testing::TemporaryDirectory directory;
  ASSERT_EQ(0, ::mkdir((directory.path() + "/sub").c_str(), 0755));
  struct Case {
    std::string path;
    std::string why;
  };
  // "/sub/" is refused for its empty last part, "/sub" by lstat. The paths with a missing
  // directory pass both checks and fail only when the trial file is made.
  const Case cases[] = {
      {directory.path() + "/sub", "it is a directory"},
      {directory.path() + "/sub/", "it is a directory"},
      {directory.path() + "/none/map.svg",
       "cannot make a new file in " + directory.path() + "/none: No such file or directory"},
      // A directory's name from outside is shown escaped.
      {directory.path() + "/n\x1b[2Jo\n/map.svg", "cannot make a new file in " + directory.path() +
                                                      "/n\\x1b[2Jo\\n: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The unnamed ReplacedFile lasts to the end of the whole expression, so the reason is read
    // while the object whose text it uses still exists.
    EXPECT_EQ(c.why, testing::why_not(ReplacedFile().open(c.path)).value_or("opened"));
  }
  EXPECT_EQ(std::vector<std::string>{"sub"}, directory.names());
}

}  // namespace
}  // namespace lumo
