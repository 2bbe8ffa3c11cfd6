/*
 * Runs CollectSpans and MergePlainFiles on small files in a temporary folder and checks the
 * returned status together with the exact bytes. A test builds its queue with MakeQueue, passes it
 * to one of the two functions, and reads the result from the outcome's spans or from the output
 * file. Refusals and stops come back as a Status, while files that cannot be opened, created or
 * written surface as a thrown FileError whose full text is compared. Many merge tests also compare
 * the number of folder entries, so that a leftover temporary or a half-made output shows up even
 * when the status is right.
 */
#include "core/merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <utility>

#include "core/file_io.h"
#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using testing::Bytes;
using testing::Exists;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Files f0, f1, ... with the given contents, and the queue of their paths in
// the given order (each file once, in order, when `order` is empty).
std::vector<std::string> MakeQueue(const TempDir& dir, const std::vector<std::string>& contents,
                                   const std::vector<int>& order) {
  // The file name carries the index into `contents`, so tests can rely on queue[1] being "f1" when
  // `order` is empty.
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    paths.push_back(dir.Path("f" + std::to_string(i)));
    WriteBytes(paths.back(), contents[i]);
  }
  if (order.empty()) return paths;
  std::vector<std::string> queue;
  // Each number in `order` is an index into `contents` and must be in range, as nothing checks it.
  // With two files, {0, 1, 0} queues f0, f1, f0: the same path twice, not a copy.
  for (int i : order) queue.push_back(paths[static_cast<std::size_t>(i)]);
  return queue;
}

// The iterator does not descend into subfolders and leaves out "." and "..", but it does list
// hidden names and dangling links, so a temporary with a leading dot is counted too.
int CountEntries(const std::string& folder) {
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  return entries;
}

// Spans are expected with both markers included and joined without a separator: "xSaEySbEz" gives
// "SaE" and "SbE", hence "SaESbE".
TEST(CollectSpansTest, Cases) {
  struct Row {
    const char* name;
    std::vector<std::string> files;
    std::vector<int> order;
    std::string start, end, expected;
  } rows[] = {
      {"one span per file", {"qqS123E", "mmSabcE"}, {}, "S", "E", "S123ESabcE"},
      {"default markers kept in the span", {"..Sta x End.."}, {}, "Sta", "End", "Sta x End"},
      {"several spans per file, in order", {"xSaEySbEz"}, {}, "S", "E", "SaESbE"},
      {"a start inside a span starts nothing", {"SaSbEcE"}, {}, "S", "E", "SaSbE"},
      {"start without end keeps earlier spans", {"SaE SbE Sc", "SdE"}, {}, "S", "E", "SaESbESdE"},
      {"start equal to end", {"xSaSbS"}, {}, "S", "S", ""},
      {"end marker the start begins with", {"StaX..StaX"}, {}, "StaX", "Sta", ""},
      // The end search starts at the start hit itself, so "bc" is found
      // inside "abcd" and the span stops within the start marker.
      {"end beginning inside the start", {"abcd-abcd"}, {}, "abcd", "bc", "abcabc"},
      {"no start anywhere", {"abc", "E"}, {}, "S", "E", ""},
      {"spans do not reach across files", {"xSa", "bEx"}, {}, "S", "E", ""},
      {"same file twice", {"SaE", "SbE"}, {0, 1, 0}, "S", "E", "SaESbESaE"},
      {"NUL inside a span kept", {Bytes({'S', 0, 'E'})}, {}, "S", "E", Bytes({'S', 0, 'E'})},
      {"files are read as text (mark dropped)",
       {Bytes({0xEF, 0xBB, 0xBF, 'S', 'E'})},
       {},
       "S",
       "E",
       "SE"},
  };
  // Code page 1252 has one byte per character, so the plain rows map byte for byte. The row with a
  // UTF-8 mark expects the mark to be dropped although this code page is passed.
  CodePage code_page(1252);
  for (const auto& row : rows) {
    TempDir dir;
    auto queue = MakeQueue(dir, row.files, row.order);
    SpanOutcome outcome = CollectSpans(queue, row.start, row.end, code_page);
    // An empty `expected` also selects the status: such a row must report kNoSpans, not kDone with
    // nothing in it.
    EXPECT_EQ(outcome.status, row.expected.empty() ? Status::kNoSpans : Status::kDone) << row.name;
    EXPECT_EQ(outcome.spans.ReadAll(), row.expected) << row.name;
  }
}

// The unreadable file stands behind a good one that holds a complete span, so the error must win
// over a result already within reach.
TEST(CollectSpansTest, UnreadableFileFailsTheWholeCollection) {
  TempDir dir;
  auto queue = MakeQueue(dir, {"SaE"}, {});
  CodePage code_page(1252);
  struct Row {
    const char* name;
    std::string path, message;
  } rows[] = {
      {"missing", dir.Path("missing"),
       "Cannot open file \"" + dir.Path("missing") + "\". No such file or directory"},
      {"folder", dir.path(), "Cannot open file \"" + dir.path() + "\". Is a directory"},
  };
  for (const auto& row : rows) {
    try {
      CollectSpans({queue[0], row.path}, "S", "E", code_page);
      // Reached only when nothing was thrown. ADD_FAILURE records the failure without leaving the
      // loop, so the remaining rows still run.
      ADD_FAILURE() << row.name << ": no error";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), row.message) << row.name;
    }
  }
}

TEST(CollectSpansTest, ProgressCountsBytesAndStopIsNotNothingFound) {
  TempDir dir;
  // Two files of three bytes each, which makes the expected total 6.
  auto queue = MakeQueue(dir, {"SaE", "SbE"}, {});
  CodePage code_page(1252);

  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto record = [&](std::uint64_t done, std::uint64_t total) {
    calls.emplace_back(done, total);
    // Returning true lets the collection go on; false asks it to stop.
    return true;
  };
  EXPECT_EQ(CollectSpans(queue, "S", "E", code_page, record).spans.ReadAll(), "SaESbE");
  // Has to be an ASSERT: front() and back() on an empty vector are undefined.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 6}));
  EXPECT_EQ(calls.back(), (std::pair<std::uint64_t, std::uint64_t>{6, 6}));

  int asked = 0;
  // The first call makes `asked` 1 and returns true, the second makes it 2 and returns false, so
  // the stop comes after work has begun.
  auto stop_second = [&](std::uint64_t, std::uint64_t) { return ++asked < 2; };
  SpanOutcome stopped = CollectSpans(queue, "S", "E", code_page, stop_second);
  EXPECT_EQ(stopped.status, Status::kStopped);
  // The first file holds a complete span, yet a stopped collection hands out nothing, and kStopped
  // keeps it apart from a queue without spans.
  EXPECT_EQ(stopped.spans.size(), 0u);
}

TEST(MergePlainFilesTest, CopiesBytesInQueueOrder) {
  const std::string bom = Bytes({0xEF, 0xBB, 0xBF});
  struct Row {
    const char* name;
    std::vector<std::string> files;
    std::vector<int> order;
    std::string expected;
  } rows[] = {
      {"in order", {"one\n", "two\n", "three"}, {}, "one\ntwo\nthree"},
      {"the same file twice", {"ab", "c"}, {0, 1, 0}, "abcab"},
      {"marks kept, the second in the middle", {bom + "a", bom + "b"}, {}, bom + "a" + bom + "b"},
      {"no decoding, NUL and high bytes kept",
       {Bytes({0xD6, 0, 0xD0}), Bytes({0xFF, 0xFE})},
       {},
       Bytes({0xD6, 0, 0xD0, 0xFF, 0xFE})},
      {"one empty file", {""}, {}, ""},
      {"empty file between others", {"a", "", "b"}, {}, "ab"},
  };
  for (const auto& row : rows) {
    TempDir dir;
    auto queue = MakeQueue(dir, row.files, row.order);
    const std::string output = dir.Path("out");
    // Longer than the expected result of any row, so an output written over in place without being
    // cut would show the old tail. For the empty file it also proves that the output really
    // becomes empty.
    WriteBytes(output, "an older and longer output that must go away");
    EXPECT_EQ(MergePlainFiles(queue, output).status, Status::kDone) << row.name;
    EXPECT_EQ(ReadBytes(output), row.expected) << row.name;
  }
}

TEST(MergePlainFilesTest, OutputThatIsAnInputIsRefusedUntouched) {
  struct Row {
    const char* name;
    // Makes another name for `input` in `dir` and returns it.
    std::string (*output_for)(const TempDir& dir, const std::string& input);
  } rows[] = {
      {"same path", [](const TempDir&, const std::string& input) { return input; }},
      {"./ spelling", [](const TempDir& dir, const std::string&) { return dir.path() + "/./f1"; }},
      {"hard link",
       [](const TempDir& dir, const std::string& input) {
         // A hard link is a second name for the same file with a path of its own, so comparing or
         // resolving paths cannot reveal it; the identity of the file has to be compared.
         std::string link = dir.Path("hard");
         EXPECT_EQ(::link(input.c_str(), link.c_str()), 0);
         return link;
       }},
      {"symbolic link",
       [](const TempDir& dir, const std::string& input) {
         std::string link = dir.Path("soft");
         EXPECT_EQ(::symlink(input.c_str(), link.c_str()), 0);
         return link;
       }},
  };
  for (const auto& row : rows) {
    TempDir dir;
    auto queue = MakeQueue(dir, {"first", "second"}, {});
    // The second input is the one aliased, so a check of the first input alone would not pass. It
    // is also the file that the "./f1" row spells out.
    const std::string output = row.output_for(dir, queue[1]);
    // Counted after output_for has run, because the link rows add an entry themselves: three
    // entries there, two in the other rows.
    const int entries = CountEntries(dir.path());
    EXPECT_EQ(MergePlainFiles(queue, output).status, Status::kOutputIsInput) << row.name;
    EXPECT_EQ(ReadBytes(queue[0]), "first") << row.name;
    EXPECT_EQ(ReadBytes(queue[1]), "second") << row.name;
    EXPECT_EQ(CountEntries(dir.path()), entries) << row.name << ": something was created";
  }
}

// The bad input sits between two good ones, so "first-" could already have been copied when the
// failure comes. Neither the old output nor the folder may show any of that.
TEST(MergePlainFilesTest, InputThatCannotBeOpenedLeavesTheOldOutput) {
  TempDir dir;
  auto queue = MakeQueue(dir, {"first-", "never"}, {});
  struct Row {
    const char* name;
    std::string bad, message;
    bool old_output;  // whether an output exists before the merge
  } rows[] = {
      {"missing", dir.Path("missing"),
       "Cannot open file \"" + dir.Path("missing") + "\". No such file or directory", true},
      {"folder", dir.path(), "Cannot open file \"" + dir.path() + "\". Is a directory", true},
      {"missing, no old output", dir.Path("missing"),
       "Cannot open file \"" + dir.Path("missing") + "\". No such file or directory", false},
  };
  for (const auto& row : rows) {
    const std::string output = dir.Path("out");
    // The rows share one folder, so the output of the row before has to go first. Removing a file
    // that is not there is no error.
    std::filesystem::remove(output);
    if (row.old_output) WriteBytes(output, "old output");
    // Taken once the old output is in place: three entries with it, two without.
    const int entries = CountEntries(dir.path());
    try {
      MergePlainFiles({queue[0], row.bad, queue[1]}, output);
      ADD_FAILURE() << row.name << ": no error";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), row.message) << row.name;
    }
    // Checks both directions: an old output must survive, and where there was none, the failed
    // merge must not leave one.
    EXPECT_EQ(Exists(output), row.old_output) << row.name;
    if (row.old_output) {
      EXPECT_EQ(ReadBytes(output), "old output") << row.name;
    }
    EXPECT_EQ(CountEntries(dir.path()), entries) << row.name << ": a temporary file was left";
  }
}

// A name that does not exist yet is the same file as itself, however it is
// spelt: the merge would create it and then read it back.
TEST(MergePlainFilesTest, OutputNotYetCreatedThatIsAlsoAnInputIsRefused) {
  TempDir dir;
  auto queue = MakeQueue(dir, {"ab"}, {});
  // The target is relative and resolves from the link's own folder, so "to-new" leads to the "new"
  // beside it, which does not exist.
  ASSERT_EQ(::symlink("new", dir.Path("to-new").c_str()), 0);
  struct Row {
    const char* name;
    std::string output, input;
  } rows[] = {
      {"same name", dir.Path("new"), dir.Path("new")},
      {"./ spelling", dir.Path("new"), dir.path() + "/./new"},
      {"dangling link to it", dir.Path("to-new"), dir.Path("new")},
  };
  for (const auto& row : rows) {
    // The input does not exist either, but the answer must be the refusal status and not a
    // FileError about a file that cannot be opened.
    EXPECT_EQ(MergePlainFiles({queue[0], row.input, row.input}, row.output).status,
              Status::kOutputIsInput)
        << row.name;
    EXPECT_FALSE(Exists(dir.Path("new"))) << row.name;
    // The two entries are f0 and the dangling link "to-new".
    EXPECT_EQ(CountEntries(dir.path()), 2) << row.name;
  }
}

TEST(MergePlainFilesTest, OutputThatCannotBeCreated) {
  TempDir dir;
  auto queue = MakeQueue(dir, {"data"}, {});
  // Gives the "plain/out" row a path whose parent exists but is no folder, which the system
  // reports differently from a missing one.
  WriteBytes(dir.Path("plain"), "a file, not a folder");
  struct Row {
    const char* name;
    std::string output, reason;
  } rows[] = {
      {"folder does not exist", dir.Path("nowhere/out"), "No such file or directory"},
      {"parent is a regular file", dir.Path("plain/out"), "Not a directory"},
      {"output is a folder", dir.path(), "Is a directory"},
  };
  for (const auto& row : rows) {
    try {
      // The output is created before any input is opened, so a missing
      // input behind it is not what fails.
      MergePlainFiles({queue[0], dir.Path("missing")}, row.output);
      ADD_FAILURE() << row.name << ": no error";
    } catch (const FileError& e) {
      // "Cannot create file" names the output; had the missing input been opened first, the text
      // would begin with "Cannot open file".
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + row.output + "\". " + row.reason)
          << row.name;
    }
  }
  EXPECT_EQ(ReadBytes(queue[0]), "data");
}

// On Linux /dev/full can be opened but refuses writes as a full disk does, so the failure comes
// after the output has been opened. The expected text then names neither a path nor a reason.
TEST(MergePlainFilesTest, FailedWriteIsAnError) {
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  auto queue = MakeQueue(dir, {"bytes that cannot land"}, {});
  try {
    MergePlainFiles(queue, "/dev/full");
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
}

TEST(MergePlainFilesTest, PipeInputIsReadToItsEnd) {
  TempDir dir;
  auto queue = MakeQueue(dir, {"file-"}, {});
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until someone opens it for reading, so the writer needs a
  // thread of its own while the merge reads here.
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    // Once the descriptor is closed below, the reader sees the end of the pipe, and that ends the
    // input, as a FIFO has no size to go by.
    EXPECT_EQ(::write(fd, "piped", 5), 5);
    ::close(fd);
  });
  const std::string output = dir.Path("out");
  // Starts as something other than kDone, so a merge that throws cannot pass the status check
  // further down.
  Status status = Status::kStopped;
  EXPECT_NO_THROW(status = MergePlainFiles({queue[0], fifo}, output).status);
  // Should the merge have failed before reading the pipe, release the writer.
  int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // The reading end opened above is kept until the writer has finished; without any reader its
  // write would raise SIGPIPE.
  writer.join();
  if (release >= 0) ::close(release);
  EXPECT_EQ(status, Status::kDone);
  EXPECT_EQ(ReadBytes(output), "file-piped");
}

TEST(MergePlainFilesTest, ProgressCountsBytesAcrossBlocks) {
  TempDir dir;
  auto queue = MakeQueue(dir, {"abc"}, {});
  // Larger than one progress block; a hole reads as zeros.
  const std::string big = dir.Path("big");
  // 64 MiB plus 5 bytes, that is 67108869: one full block and a short rest.
  const std::uint64_t big_size = (std::uint64_t{64} << 20) + 5;
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(big_size - 1)), 0);
    // ftruncate made the file one byte short, and this write at the last offset brings it to
    // big_size. Only the "Z" is real data, so the test needs little disk space for its input.
    ASSERT_EQ(::pwrite(fd, "Z", 1, static_cast<off_t>(big_size - 1)), 1);
    ::close(fd);
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto record = [&](std::uint64_t done, std::uint64_t total) {
    calls.emplace_back(done, total);
    return true;
  };
  const std::string output = dir.Path("out");
  EXPECT_EQ(MergePlainFiles({queue[0], big}, output, record).status, Status::kDone);
  const std::uint64_t total = 3 + big_size;
  // Progress is expected at the start, after the small file, after the first full block of the big
  // one and at the end: 0, 3, 67108867, 67108872. The third value shows that blocks are counted
  // from the start of a file, not of the output.
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                       {0, total}, {3, total}, {3 + (64 << 20), total}, {total, total}}));
  EXPECT_EQ(std::filesystem::file_size(output), total);
  const std::string bytes = ReadBytes(output);
  // The zero after "abc" is the first byte of the hole, so this looks across the seam between the
  // two inputs.
  EXPECT_EQ(bytes.substr(0, 4), Bytes({'a', 'b', 'c', 0}));
  EXPECT_EQ(bytes.back(), 'Z');
}

// Two merges into the same output at once: the output is one of the two
// results, whole, never a mix.
TEST(MergePlainFilesTest, MergesRacingForOneOutputLeaveOneWholeResult) {
  TempDir dir;
  // Each input is a megabyte of a single letter, so a mixture of the two results cannot equal
  // either one.
  auto queue = MakeQueue(dir, {std::string(1 << 20, 'a'), std::string(1 << 20, 'b')}, {});
  const std::string output = dir.Path("out");
  for (int trial = 0; trial < 10; ++trial) {
    std::thread other([&] { MergePlainFiles({queue[0]}, output); });
    MergePlainFiles({queue[1]}, output);
    other.join();
    // Read after the join, when both merges have ended; which of them came last is left open.
    const std::string result = ReadBytes(output);
    EXPECT_TRUE(result == ReadBytes(queue[0]) || result == ReadBytes(queue[1]))
        << "trial " << trial << ": a mixed output";
  }
  // f0, f1 and the output: after twenty merges no temporary may remain.
  EXPECT_EQ(CountEntries(dir.path()), 3);
}

TEST(MergePlainFilesTest, StopLeavesTheOldOutput) {
  TempDir dir;
  auto queue = MakeQueue(dir, {"first", "second"}, {});
  const std::string output = dir.Path("out");
  WriteBytes(output, "old");
  int asked = 0;
  // The first call, made before any bytes are copied, returns true; the second, after the first
  // file, returns false. The stop therefore falls when part of the new output already exists.
  auto stop_after_first = [&](std::uint64_t, std::uint64_t) { return ++asked < 2; };
  EXPECT_EQ(MergePlainFiles(queue, output, stop_after_first).status, Status::kStopped);
  EXPECT_EQ(ReadBytes(output), "old");
  // The two inputs and the old output, with nothing left over from the stopped merge.
  EXPECT_EQ(CountEntries(dir.path()), 3);
}

}  // namespace
}  // namespace kelvra
