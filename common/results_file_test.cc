/*
 * Runs ResultsFile against real files in a temporary directory: which paths open accepts, what
 * discard removes, and how append behaves when a file can grow no further. The last is brought
 * about by lowering the process's file size limit, which FileSizeLimit puts back when it goes out
 * of scope.
 */
#include "common/results_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

TEST(ResultsFileTest, OnlyARegularFileOfThisUsersOwnIsAppendedTo) {
  testing::TemporaryDirectory directory;
  const std::string& d = directory.path();
  { std::ofstream(d + "/victim") << "keep me\n"; }
  { std::ofstream(d + "/mine") << "{}\n"; }
  ASSERT_EQ(0, ::symlink((d + "/victim").c_str(), (d + "/link").c_str()));
  ASSERT_EQ(0, ::symlink((d + "/nowhere").c_str(), (d + "/dangling").c_str()));
  ASSERT_EQ(0, ::link((d + "/victim").c_str(), (d + "/hard").c_str()));
  ASSERT_EQ(0, ::mkfifo((d + "/fifo").c_str(), 0600));
  // Giving a file to another user takes root's rights, so the ownership case runs only then.
  const bool root = ::geteuid() == 0;
  if (root) {
    std::ofstream(d + "/theirs") << "";
    ASSERT_EQ(0, ::chown((d + "/theirs").c_str(), 65534, 65534));
  }
  struct Case {
    std::string path;
    // Empty where open must succeed, otherwise the expected reason.
    std::optional<std::string> why;
  };
  const Case cases[] = {
      {d + "/new.jsonl", std::nullopt},
      {d + "/mine", std::nullopt},
      {d + "/link", "it is a symbolic link, which is not followed"},
      {d + "/dangling", "it is a symbolic link, which is not followed"},
      {d + "/hard", "it has other names (hard links)"},
      // Without a reader: refused at once, not waited on.
      {d + "/fifo", "it is not a regular file"},
      {d, "Is a directory"},
      {"/dev/full", "it is not a regular file"},
      {d + "/none/r.jsonl", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The temporary object closes its descriptor at the end of this statement, before the next
    // case starts.
    EXPECT_EQ(c.why, testing::why_not(ResultsFile().open(c.path)));
  }
  if (root) {
    EXPECT_EQ("it belongs to another user", testing::why_not(ResultsFile().open(d + "/theirs")));
  }
  // Refusal must also leave no trace: the links' target keeps its content, and the dangling link's
  // target is not created.
  EXPECT_EQ("keep me\n", testing::read_file(d + "/victim"));
  EXPECT_FALSE(std::filesystem::exists(d + "/nowhere"));
  ResultsFile mine;
  ASSERT_TRUE(testing::succeeded(mine.open(d + "/mine")));
  EXPECT_TRUE(mine.is_at(d + "/mine"));
  EXPECT_FALSE(mine.is_at(d + "/victim"));
  EXPECT_EQ(AppendNote::none, mine.append("{\"a\":1}").kind);
  EXPECT_EQ("{}\n{\"a\":1}\n", testing::read_file(d + "/mine"));
}

TEST(ResultsFileTest, DiscardRemovesOnlyAnEmptyFileItMade) {
  testing::TemporaryDirectory directory;
  const std::string made = directory.path() + "/made.jsonl";
  const std::string found = directory.path() + "/found.jsonl";
  { std::ofstream(found) << ""; }
  // Both files are empty when discard runs; they differ only in that open had to create the first.
  for (const std::string& path : {made, found}) {
    ResultsFile file;
    ASSERT_TRUE(testing::succeeded(file.open(path)));
    file.discard();
  }
  EXPECT_FALSE(std::filesystem::exists(made));
  EXPECT_TRUE(std::filesystem::exists(found));
}

// The size limit of the process as a file that fills: a write past it
// fails (EFBIG) or goes in only in part, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process. With it ignored, a write at the limit fails with EFBIG,
    // which append can report.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    set(bytes);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  void set(rlim_t bytes) {
    rlimit limit = saved_;
    // Only the soft limit moves, capped by the hard one, so it can be raised again later without
    // special rights.
    limit.rlim_cur = std::min(bytes, saved_.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(ResultsFileTest, ALineGoesInWholeOrNotAtAllAndTheGapIsNamedOnce) {
  testing::TemporaryDirectory directory;
  const std::string path = directory.path() + "/results.jsonl";
  ResultsFile file;
  ASSERT_TRUE(testing::succeeded(file.open(path)));
  const std::string line(29, 'x');  // 30 bytes with its line feed
  // Two lines take 60 of the 75 bytes, which leaves 15 for a third line of 30.
  FileSizeLimit limit(75);
  EXPECT_EQ(AppendNote::none, file.append(line).kind);
  EXPECT_EQ(AppendNote::none, file.append(line).kind);
  // 15 bytes of the third line would fit: they are cut off again.
  const AppendNote failing = file.append(line);
  EXPECT_EQ(AppendNote::failing, failing.kind);
  // The reason comes from append's second write: the first puts in 15 bytes without an error, and
  // the remaining 15 then meet the limit.
  EXPECT_EQ("File too large", failing.reason.text());
  EXPECT_EQ(60u, testing::read_file(path).size());
  // The file was cut back to 60 bytes, so this line fails in the same way. It is counted as lost
  // but yields no second note.
  EXPECT_EQ(AppendNote::none, file.append(line).kind) << "said once";
  EXPECT_EQ(60u, testing::read_file(path).size());
  limit.set(1000);
  const AppendNote again = file.append(line);
  EXPECT_EQ(AppendNote::working_again, again.kind);
  // The third and fourth lines. Reporting them resets the count, so the next append has nothing to
  // say.
  EXPECT_EQ(2, again.lost);
  EXPECT_EQ(AppendNote::none, file.append(line).kind);
  std::string expected;
  // Six lines were offered and two lost, so four remain, with no fragment between them.
  for (int i = 0; i < 4; ++i) expected += line + "\n";
  EXPECT_EQ(expected, testing::read_file(path));
}

}  // namespace
}  // namespace lumo
