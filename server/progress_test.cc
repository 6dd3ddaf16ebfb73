#include "server/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumo {
namespace {

using namespace std::chrono_literals;

TEST(ProgressTest, TextSaysWhatArrivedWhatIsLeftAndWhen) {
  EXPECT_EQ("Received 9500 so far, 500 to go: the counts in at most 500 s",
            progress_text(9500, 500, 500s, std::nullopt));
  EXPECT_EQ("Received 0 so far, 10 to go: the counts in at most 3 s", progress_text(0, 10, 3s, 0u));
  EXPECT_EQ("Received 12 so far, 88 to go: the counts in at most 88 s; this host's queue dropped 7",
            progress_text(12, 88, 88s, 7u));
}

std::string written(const std::function<void(ProgressLine&)>& use) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* terminal = open_memstream(&text, &size);
  {
    ProgressLine line(terminal);
    use(line);
  }
  std::fclose(terminal);
  std::string result(text, size);
  std::free(text);
  return result;
}

TEST(ProgressTest, RewrittenInPlaceAtMostOnceASecondAndErased) {
  EXPECT_EQ("", written([](ProgressLine& line) { line.erase(); }));
  EXPECT_EQ(
      "\rReceived 1 so far, 9 to go: the counts in at most 9 s\033[K"
      "\r\033[K",
      written([](ProgressLine& line) {
        line.update(1, 9, 9s, std::nullopt);
        line.update(2, 8, 8s, std::nullopt);  // too soon: not shown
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
