/*
 * Checks the wording of durations and progress sentences against fixed strings, and the exact
 * bytes a ProgressLine writes. The byte checks run a callback on a line over a temporary file and
 * read the file back once the line is destroyed, so the destructor's erase is part of the result.
 * The throttling check uses the real clock and counts on two updates in a row falling within one
 * second.
 */
#include "server/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumo {
namespace {

using namespace std::chrono_literals;

TEST(ProgressTest, TimeReadsAsPeopleReadIt) {
  struct Case {
    long seconds;
    const char* text;
  };
  // The values sit on both sides of each change of unit. 3661 s is 1 s past 1 h 1 min, so it
  // rounds up to "1 h 2 min".
  const Case cases[] = {
      {0, "0 s"},
      {1, "1 s"},
      {59, "59 s"},
      {60, "1 min"},
      {61, "1 min 1 s"},
      {200, "3 min 20 s"},
      {3599, "59 min 59 s"},
      {3600, "1 h"},
      {3661, "1 h 2 min"},
      {18720, "5 h 12 min"},
      {86399, "1 d"},
      {89940, "1 d 1 h"},
      {90001, "1 d 2 h"},
      {86400, "1 d"},
      {90000, "1 d 1 h"},
      {770975, "8 d 23 h"},
      {-5, "0 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(c.text, duration_text(std::chrono::seconds{c.seconds}));
  }
}

TEST(ProgressTest, TextSaysWhatArrivedWhatIsMissingAndWhen) {
  EXPECT_EQ("Received 9500 of 10000, 500 missing: the counts in at most 8 min 20 s",
            progress_text(9500, 10000, 500s, std::nullopt));
  // Drops that are known to be 0 leave the text as it is when they are unknown.
  EXPECT_EQ("Received 0 of 10, 10 missing: the counts in at most 3 s",
            progress_text(0, 10, 3s, 0u));
  EXPECT_EQ(
      "Received 12 of 100, 88 missing: the counts in at most 1 min 28 s; this host's queue "
      "dropped 7",
      progress_text(12, 100, 88s, 7u));
  // 20000 s is 5 h 33 min 20 s, and the 20 s round the minutes up to 34.
  EXPECT_EQ(
      "Received 980000 of 1000000, 20000 missing: the counts in at most 5 h 34 min; start lumorx "
      "with --idle=SECONDS to end lossy measurements sooner",
      progress_text(980000, 1000000, 20000s, std::nullopt, true));
}

// What `use` wrote through a progress line, read back from a file of its
// own (the C library's, on every system).
std::string written(const std::function<void(ProgressLine&)>& use) {
  std::FILE* terminal = std::tmpfile();
  {
    ProgressLine line(terminal);
    use(line);
  }
  std::fflush(terminal);
  std::rewind(terminal);
  std::string result;
  // `c` is an int so that EOF stays distinct from every byte value.
  for (int c; (c = std::fgetc(terminal)) != EOF;) result += static_cast<char>(c);
  std::fclose(terminal);
  return result;
}

TEST(ProgressTest, RewrittenInPlaceAtMostOnceASecondAndErased) {
  EXPECT_EQ("", written([](ProgressLine& line) { line.erase(); }));
  EXPECT_EQ(
      "\rReceived 1 of 10, 9 missing: the counts in at most 9 s\033[K"
      "\r\033[K",
      written([](ProgressLine& line) {
        line.update(1, 10, 9s, std::nullopt);
        line.update(2, 10, 8s, std::nullopt);  // too soon: not shown
        line.erase();
        line.erase();
      }));
  // Gone with its phase, even without an explicit erase.
  EXPECT_TRUE(written([](ProgressLine& line) {
                line.update(1, 1, 1s, std::nullopt);
              }).ends_with("\r\033[K"));
}

}  // namespace
}  // namespace lumo
