// The faults on the output side of the splits and merges, one row each:
// what a hostile folder, an unlucky disk or a kill must not do.
#include "core/pieces.h"
#include "core/manifest.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/merge.h"
#include "core/split_request.h"
#include "core/text_file.h"
#include "test_util.h"

namespace kelvra {
namespace {

using testing::Exists;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

TextSettings Utf8() { return TextSettings::Forced(CodePage(CodePage::kUtf8)); }

// The pieces joined, in order, as far as they go.
std::string Joined(const std::string& path, std::int64_t count) {
  std::string joined;
  for (std::int64_t n = 1; n <= count; ++n) joined += ReadBytes(PieceName(path, n));
  return joined;
}

// Every kind of split, on a text that gives at least three pieces in each.
struct SplitKind {
  const char* name;
  const char* file;
  SplitMode mode;
};
const SplitKind kSplits[] = {
    {"byte split", "f.bin", BySize{100}},
    {"text split", "f.txt", BySize{100}},
    {"marker split", "f.txt", AtMarker{u"#"}},
    {"line split", "f.txt", ByLines{3}},
    {"whole-lines split", "f.txt", ByWholeLines{100}},
};
std::string SplitText() {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "#line " + std::to_string(i) + "\n";
  return text;
}

// A piece name someone else put there is replaced as a name: the file a
// link leads to is never written, /dev/null never swallows a piece, a FIFO
// never blocks the split.
TEST(PieceSinkTest, PlantedPieceNamesAreReplacedNotFollowed) {
  const struct {
    const char* name;
    std::function<void(const std::string& piece, const std::string& victim)> plant;
  } plants[] = {
      {"link to another file",
       [](const std::string& piece, const std::string& victim) {
         ASSERT_EQ(::symlink(victim.c_str(), piece.c_str()), 0);
       }},
      {"link to /dev/null",
       [](const std::string& piece, const std::string&) {
         ASSERT_EQ(::symlink("/dev/null", piece.c_str()), 0);
       }},
      {"dangling link",
       [](const std::string& piece, const std::string& victim) {
         ASSERT_EQ(::symlink((victim + ".none").c_str(), piece.c_str()), 0);
       }},
      {"FIFO", [](const std::string& piece,
                  const std::string&) { ASSERT_EQ(::mkfifo(piece.c_str(), 0600), 0); }},
  };
  for (const SplitKind& split : kSplits) {
    for (const auto& plant : plants) {
      TempDir dir;
      const std::string path = dir.Path(split.file);
      const std::string victim = dir.Path("victim");
      WriteBytes(path, SplitText());
      WriteBytes(victim, "keep me");
      plant.plant(PieceName(path, 2), victim);
      const Outcome outcome = RunSplit({path, split.mode, std::nullopt}, Utf8());
      ASSERT_EQ(outcome.status, Status::kDone) << split.name << ", " << plant.name;
      EXPECT_EQ(Joined(path, outcome.count), SplitText()) << split.name << ", " << plant.name;
      EXPECT_EQ(ReadBytes(victim), "keep me") << split.name << ", " << plant.name;
      struct stat st;
      ASSERT_EQ(::lstat(PieceName(path, 2).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << split.name << ", " << plant.name;
    }
  }
}

// A stop takes back every piece put in place, whatever the split, and an
// old piece of a longer earlier run beyond them stays as it was.
TEST(PieceSinkTest, StopRemovesThePiecesWritten) {
  for (const SplitKind& split : kSplits) {
    TempDir dir;
    const std::string path = dir.Path(split.file);
    WriteBytes(path, SplitText());
    WriteBytes(PieceName(path, 99), "old");
    // Asked at the first safe point: after a piece, or after the one block.
    const Outcome outcome = RunSplit({path, split.mode, std::nullopt}, Utf8(),
                                     [](std::uint64_t, std::uint64_t) { return false; });
    EXPECT_EQ(outcome.status, Status::kStopped) << split.name;
    for (std::int64_t n = 1; n <= 40; ++n)
      EXPECT_FALSE(Exists(PieceName(path, n))) << split.name << ", piece " << n;
    EXPECT_EQ(ReadBytes(PieceName(path, 99)), "old") << split.name;
  }
}

// Temporaries whose process is gone (kill -9) are removed by the next run
// in the folder; those of a live process and names of another form stay.
TEST(PieceSinkTest, LeftoverTemporariesOfDeadProcessesAreRemoved) {
  TempDir dir;
  const std::string path = dir.Path("f.bin");
  WriteBytes(path, SplitText());
  // A process id above the kernel's limit cannot be alive.
  const std::string dead = dir.Path(".kelvra-" + std::to_string(INT_MAX - 1) + "-AbCdEf");
  const std::string live = dir.Path(".kelvra-" + std::to_string(::getppid()) + "-AbCdEf");
  const std::string other = dir.Path(".kelvra-AbCdEf");
  for (const std::string& name : {dead, live, other}) WriteBytes(name, "x");
  ASSERT_EQ(RunSplit({path, BySize{100}, std::nullopt}, Utf8()).status, Status::kDone);
  EXPECT_FALSE(Exists(dead));
  EXPECT_TRUE(Exists(live));
  EXPECT_TRUE(Exists(other));
}

// Files whose size the kernel does not know are read to their end, as cat
// reads them.
TEST(PieceSinkTest, FilesOfUnknownSizeAreReadToTheirEnd) {
  const std::string source = "/proc/version";
  struct stat st;
  if (::stat(source.c_str(), &st) != 0 || st.st_size != 0) GTEST_SKIP() << "no /proc";
  TempDir dir;
  const std::string content = ReadBytes(source);
  ASSERT_GT(content.size(), 20u);
  const std::string link = dir.Path("v");
  ASSERT_EQ(::symlink(source.c_str(), link.c_str()), 0);

  const Outcome split = RunSplit({link, BySize{10}, std::nullopt}, Utf8());
  ASSERT_EQ(split.status, Status::kDone);
  EXPECT_EQ(split.count, static_cast<std::int64_t>(content.size() / 10));
  EXPECT_EQ(Joined(link, split.count), content);
  EXPECT_EQ(RunSplit({link, BySize{100000}, std::nullopt}, Utf8()).status,
            Status::kNotLargerThanChunk);

  const std::string output = dir.Path("out");
  ASSERT_EQ(MergePlainFiles({link, link}, output).status, Status::kDone);
  EXPECT_EQ(ReadBytes(output), content + content);

  // The manifest names the size the pieces hold, and verifies.
  ASSERT_EQ(RunSplit({link, BySize{10}, HashKind::kSha256}, Utf8()).status, Status::kDone);
  const std::string manifest = ReadBytes(ManifestPath(link, HashKind::kSha256));
  EXPECT_NE(manifest.find("# whole " + std::to_string(content.size()) + "\n"), std::string::npos)
      << manifest;
  EXPECT_EQ(MergeVerified(ManifestPath(link, HashKind::kSha256), dir.Path("joined")).status,
            Status::kDone);
}

// Files may grow to `limit` bytes meanwhile: a full disk, cheaply.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit now = old_;
    now.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &now);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_;
  sighandler_t old_handler_;
};

// A refusal that needs no output is the answer even when the disk fills
// first; where output is due, the write error is.
TEST(PieceSinkTest, RefusalsAreNotHiddenBehindAFullDisk) {
  const std::string one_line(1 << 20, 'a');
  const struct {
    const char* name;
    std::string text;
    std::function<Outcome(const std::string& path, const std::string& output)> run;
    Status refused;  // kDone: the write error is due
  } rows[] = {
      {"marker split, marker absent", one_line,
       [](const std::string& path, const std::string&) {
         return RunSplit({path, AtMarker{u"#"}, std::nullopt}, Utf8());
       },
       Status::kMarkerNotFound},
      {"line split, one line", one_line,
       [](const std::string& path, const std::string&) {
         return RunSplit({path, ByLines{1}, std::nullopt}, Utf8());
       },
       Status::kNotLargerThanChunk},
      {"whole-lines split, one line", one_line,
       [](const std::string& path, const std::string&) {
         return RunSplit({path, ByWholeLines{1000}, std::nullopt}, Utf8());
       },
       Status::kNotLargerThanChunk},
      {"span merge, START without END", "S" + one_line,
       [](const std::string& path, const std::string& output) {
         return MergeSpans({path}, u"S", u"E", Utf8(), output);
       },
       Status::kNoSpans},
      {"marker split, marker present", one_line + "#",
       [](const std::string& path, const std::string&) {
         return RunSplit({path, AtMarker{u"#"}, std::nullopt}, Utf8());
       },
       Status::kDone},
      {"span merge, a span", "S" + one_line + "E",
       [](const std::string& path, const std::string& output) {
         return MergeSpans({path}, u"S", u"E", Utf8(), output);
       },
       Status::kDone},
  };
  for (const auto& row : rows) {
    TempDir dir;
    const std::string path = dir.Path("f.txt");
    WriteBytes(path, row.text);
    const std::string output = dir.Path("out");
    FileSizeLimit limit(64 * 1024);
    if (row.refused == Status::kDone) {
      EXPECT_THROW(row.run(path, output), FileError) << row.name;
    } else {
      Outcome outcome;
      EXPECT_NO_THROW(outcome = row.run(path, output)) << row.name;
      EXPECT_EQ(outcome.status, row.refused) << row.name;
    }
    EXPECT_FALSE(Exists(PieceName(path, 1))) << row.name;
    EXPECT_FALSE(Exists(output)) << row.name;
  }
}

// A manifest whose name is too long for the folder fails before any piece
// is written, not after all of them.
TEST(PieceSinkTest, ManifestNameIsCheckedFirst) {
  TempDir dir;
  const long name_max = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(name_max, 12);
  // The input's name fits, its pieces' too; ".sha256" does not.
  const std::string path =
      dir.Path(std::string(static_cast<std::size_t>(name_max) - 10, 'n') + ".bin");
  WriteBytes(path, SplitText());
  EXPECT_THROW(RunSplit({path, BySize{100}, HashKind::kSha256}, Utf8()), FileError);
  EXPECT_FALSE(Exists(PieceName(path, 1)));
}

// A line longer than the carry's memory waits in a file and comes out
// whole where the rules put it.
TEST(PieceSinkTest, LongUndecidedLinesComeOutWhole) {
  const std::string line(5 << 20, 'a');
  const struct {
    const char* name;
    std::string text;
    std::int64_t limit;
    std::vector<std::string> pieces;
  } rows[] = {
      {"fits behind a short line",
       "x\n" + line + "\nb\n",
       (5 << 20) + 3,
       {"x\n" + line + "\n", "b\n"}},
      {"does not fit: begins the next piece",
       "x\n" + line + "\nb\n",
       (5 << 20) + 1,
       {"x\n", line + "\n", "b\n"}},
      {"longer than the limit: a piece of its own",
       "x\n" + line + "\nb\n",
       4 << 20,
       {"x\n", line + "\n", "b\n"}},
  };
  for (const auto& row : rows) {
    TempDir dir;
    const std::string path = dir.Path("f.txt");
    WriteBytes(path, row.text);
    const Outcome outcome = RunSplit({path, ByWholeLines{row.limit}, std::nullopt}, Utf8());
    ASSERT_EQ(outcome.status, Status::kDone) << row.name;
    ASSERT_EQ(outcome.count, static_cast<std::int64_t>(row.pieces.size())) << row.name;
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      EXPECT_TRUE(ReadBytes(PieceName(path, static_cast<std::int64_t>(i) + 1)) == row.pieces[i])
          << row.name << ", piece " << i + 1;
    }
  }
}

}  // namespace
}  // namespace kelvra
