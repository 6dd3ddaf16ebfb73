/*
 * Checks which contents make a key and which files may hold one. The first test calls key_of() on
 * strings alone; the second, on POSIX systems, gives read_key_file() one real file under several
 * modes, then a directory, a missing path and a pipe.
 */
#include "common/key_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "tests/support.h"

namespace lumo {
namespace {

TEST(KeyFileTest, TheKeyIsTheBytesLessOneLineEnd) {
  struct Case {
    std::string contents;
    std::string key;  // empty: refused
    std::string why;
  };
  const std::string HEX = "3f9a0c55d2e1b4a67788990011223344";
  // The length counts after the line end is removed: fifteen bytes and a newline are 16 in the
  // file but 15 of key, so refused. The binary case gives its length, 20, because its leading zero
  // byte would otherwise end the string at once.
  const Case cases[] = {
      {HEX, HEX, ""},
      {HEX + "\n", HEX, ""},
      {HEX + "\r\n", HEX, ""},
      {HEX + "\n\n", HEX + "\n", ""},
      {std::string("\0\x01\xff binary bytes too", 20),
       std::string("\0\x01\xff binary bytes too", 20), ""},
      {"fifteen bytes..", "", "fewer than 16 bytes"},
      {"fifteen bytes..\n", "", "fewer than 16 bytes"},
      {"", "", "fewer than 16 bytes"},
      {std::string(MOST_KEY_BYTES, 'k'), std::string(MOST_KEY_BYTES, 'k'), ""},
      {std::string(MOST_KEY_BYTES + 1, 'k'), "", "more than 4096 bytes"},
  };
  for (const Case& each : cases) {
    std::string why;
    const std::optional<SharedKey> key = key_of(each.contents, &why);
    if (each.key.empty()) {
      EXPECT_FALSE(key) << each.contents;
      EXPECT_NE(std::string::npos, why.find(each.why)) << why;
    } else {
      ASSERT_TRUE(key) << each.contents;
      EXPECT_EQ(each.key, std::string(key->bytes.begin(), key->bytes.end()));
    }
  }
}

#ifndef _WIN32
// A secret others may read is refused, as is one they may change; the
// owner's and the group's reading are the owner's choice.
TEST(KeyFileTest, AFileOthersMayReadOrChangeIsRefused) {
  testing::TemporaryDirectory directory;
  const std::string path = directory.path() + "/key";
  std::ofstream(path) << "0123456789abcdef0123456789abcdef\n";
  struct Case {
    mode_t mode;
    bool taken;
  };
  for (const Case each : {Case{0600, true}, Case{0400, true}, Case{0640, true}, Case{0604, false},
                          Case{0620, false}, Case{0602, false}, Case{0644, false}}) {
    // Set on the existing file, so the umask has no say in the mode under test.
    ASSERT_EQ(0, ::chmod(path.c_str(), each.mode));
    std::string why;
    const std::optional<SharedKey> key = read_key_file(path, &why);
    EXPECT_EQ(each.taken, key.has_value()) << std::oct << each.mode << ": " << why;
    if (each.taken) {
      // The file holds 33 bytes; the newline is not part of the key.
      EXPECT_EQ(32U, key->bytes.size());
    } else {
      EXPECT_NE(std::string::npos, why.find("chmod 600")) << why;
    }
  }
  std::string why;
  EXPECT_FALSE(read_key_file(directory.path(), &why));
  EXPECT_EQ("it is not a regular file", why);
  why.clear();
  EXPECT_FALSE(read_key_file(directory.path() + "/none", &why));
  EXPECT_NE(std::string::npos, why.find("No such file")) << why;
  const std::string pipe = directory.path() + "/pipe";
  // Mode 0600 passes the permission check, so only the file's type can refuse it.
  ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
  why.clear();
  EXPECT_FALSE(read_key_file(pipe, &why)) << "opened without waiting for a writer";
  EXPECT_EQ("it is not a regular file", why);
}
#endif

}  // namespace
}  // namespace lumo
