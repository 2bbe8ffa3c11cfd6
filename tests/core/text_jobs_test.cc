#include "core/text_jobs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using Target = ReplaceRequest::Target;
using testing::Exists;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// A refusal names what the front ends word their messages with (the code
// page and the file), and leaves every place it could have written as it
// was.
TEST(TextJobsTest, RefusalsCarryTheirCodePageAndWriteNothing) {
  struct Row {
    const char* name;
    std::string text;
    std::u16string search;
    Target target;
    int forced;          // 0: nothing forced
    bool sink_in_input;  // the sink lands in the file read
    Status status;
    int code_page;
  };
  const Row rows[] = {
      {"empty search", "abc", u"", Target::kOutput, 0, false, Status::kNoSearch, 0},
      {"text the page cannot hold", "abc", u"\u0151", Target::kInPlace, 936, false,
       Status::kNotEncodable, 936},
      {"marked file read into a legacy page", "\xEF\xBB\xBF" "abc", u"a", Target::kInPlace, 1252,
       false, Status::kMarkNeedsUtf8, 1252},
      {"sink lands in the input", "abc", u"a", Target::kOutput, 0, true, Status::kOutputIsInput,
       0},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const std::string path = dir.Path("in.txt");
    WriteBytes(path, row.text);
    TextSettings settings = TextSettings::FromLocale();
    settings.forced = row.forced;
    std::string sunk;
    TextSink sink{[&](std::string_view bytes) { sunk += bytes; }, std::nullopt};
    if (row.sink_in_input) sink.file = IdentityOf(path);
    const ReplaceRequest request{.file = path,
                                 .search = row.search,
                                 .replacement = u"x",
                                 .target = row.target,
                                 .backup = row.target == Target::kInPlace ? "~" : ""};
    const Outcome outcome = RunReplace(request, settings, sink);
    EXPECT_EQ(outcome.status, row.status) << row.name;
    EXPECT_EQ(outcome.code_page, row.code_page) << row.name;
    EXPECT_EQ(outcome.file, path) << row.name;
    EXPECT_EQ(ReadBytes(path), row.text) << row.name;
    EXPECT_FALSE(Exists(path + "~")) << row.name;
    EXPECT_EQ(sunk, "") << row.name;
  }
}

// A stop asked for at the first block ends every job before it writes:
// no output file, the file in place untouched with no backup, nothing in
// the sink.
TEST(TextJobsTest, AStopAtTheFirstBlockWritesNothing) {
  TempDir dir;
  const std::string path = dir.Path("in.txt");
  WriteBytes(path, "colour\n");
  const TextSettings settings = TextSettings::FromLocale();
  const Progress stop = [](std::uint64_t, std::uint64_t) { return false; };
  std::string sunk;
  const TextSink sink{[&](std::string_view bytes) { sunk += bytes; }, std::nullopt};

  const ReplaceRequest to_file{.file = path, .search = u"u", .output = dir.Path("out.txt")};
  EXPECT_EQ(RunReplace(to_file, settings, sink, {}, stop).status, Status::kStopped);
  EXPECT_FALSE(Exists(dir.Path("out.txt")));

  const ReplaceRequest in_place{
      .file = path, .search = u"u", .target = Target::kInPlace, .backup = "~"};
  EXPECT_EQ(RunReplace(in_place, settings, sink, {}, stop).status, Status::kStopped);
  EXPECT_EQ(ReadBytes(path), "colour\n");
  EXPECT_FALSE(Exists(path + "~"));

  EXPECT_EQ(RunTextTool(TextTool::kUpper, path, settings, sink, stop).status, Status::kStopped);
  EXPECT_EQ(sunk, "");
}

// In place, a file gets its mark back as it had it: a UTF-8 mark is known
// by two bytes and takes a third that the text does not hold.
TEST(TextJobsTest, InPlaceKeepsTheMarkAsTheFileHasIt) {
  struct Row {
    const char* name;
    std::string before, after;
  };
  const Row rows[] = {
      {"UTF-8 mark", "\xEF\xBB\xBF" "a colour", "\xEF\xBB\xBF" "a color"},
      {"UTF-8 mark with another third byte", "\xEF\xBB" "A colour", "\xEF\xBB" "A color"},
      {"the first two bytes of a mark only", "\xEF\xBB", "\xEF\xBB"},
      {"UTF-16LE mark", std::string("\xFF\xFE" "c\0u\0", 6), std::string("\xFF\xFE" "c\0", 4)},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const std::string path = dir.Path("in.txt");
    WriteBytes(path, row.before);
    TextSettings settings = TextSettings::FromLocale();
    settings.forced = CodePage::kUtf8;
    const ReplaceRequest request{.file = path,
                                 .search = u"u",
                                 .replacement = u"",
                                 .target = Target::kInPlace};
    EXPECT_EQ(RunReplace(request, settings).status, Status::kDone) << row.name;
    EXPECT_EQ(ReadBytes(path), row.after) << row.name;
  }
}

}  // namespace
}  // namespace kelvra
