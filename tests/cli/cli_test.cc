// End-to-end tests: the built kelvra-cli run as a user runs it, on small
// files in a fresh folder, with a controlled environment.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using kelvra_cli_test::CliTest;
using kelvra_cli_test::ReadFile;
using kelvra_cli_test::Result;
using kelvra_cli_test::RunOptions;

// These texts are compared whole with standard error, newline included, so one extra line from the
// tool fails a test. Success messages go there too, and that leaves standard output free for
// results: the split rows expect it to be empty even when the job succeeds.
const std::string kSplitDone = "切割完毕！！收工！！！\n";
const std::string kNotLarger = "文件大小小于或等于分割数\n";
const std::string kMarkerDone = "切割完毕，按照文件出现指定字符切割。。。\n";
const std::string kMarkerNotFound = "该文件没有相关字符，对此我们无从下手。。。\n";
const std::string kMergeDone = "OK!!完工！！！\n";
const std::string kNoSpans = "很抱歉！我们没有找到你给出的开始字串和结束字串。。。\n";
const std::string kNoSearch = "请输入需要替换的字符串！！不然我怎么工作？？？\n";

// Expected for a command line refused on its own terms. The tests keep it apart from 1, a job that
// was understood but refused, and 2, a file or stream that failed.
constexpr int kUsage = 64;

// ---------------------------------------------------------------- split

struct SplitRow {
  // Printed with each failed check, because the rows share one loop and a line number would not
  // tell which of them failed.
  const char* name;
  // The extension matters: .bin and .txt inputs are cut by different rules when the size does not
  // divide evenly.
  const char* file;
  std::string content;
  std::vector<std::string> mode;  // the mode options
  int status;
  // The whole of standard error, not a part of it.
  std::string err;
  // Empty for a refusal, which then also demands that no piece was left behind.
  std::vector<std::string> pieces;  // expected contents of FILE_1.ext, ...
};

// Each row splits one file in an emptied folder and checks status, message, piece contents and the
// number of files. The remainder is what tells the two paths apart: 10 bytes cut by 3 give 012,
// 345, 6789 from a .bin file but 012, 345, 678, 9 from a .txt file.
TEST_F(CliTest, SplitModesWritePiecesOrRefuse) {
  const std::string ten = "0123456789";
  std::string kb;  // 2500 bytes that show where a cut falls
  // The alphabet repeats every 26 bytes, so nearby cuts start on different letters: a piece
  // starting at 1000 begins with 'm' (1000 % 26 is 12), one starting at 1024 with 'k' (1024 % 26
  // is 10).
  for (int i = 0; i < 2500; ++i) kb.push_back(static_cast<char>('a' + i % 26));
  // The unit rows follow the same remainder rules. 2500 bytes cut by 1K as .bin give 1024 and
  // 1476, the last piece taking the rest, while 0.5KiB as .txt gives four pieces of 512 and a
  // fifth of 452.
  const SplitRow rows[] = {
      {"bytes with a binary unit: 1K is 1024",
       "k.bin",
       kb,
       {"--bytes", "1K"},
       0,
       kSplitDone,
       {kb.substr(0, 1024), kb.substr(1024)}},
      {"bytes with a decimal unit: 1KB is 1000",
       "k.bin",
       kb,
       {"--bytes", "1KB"},
       0,
       kSplitDone,
       {kb.substr(0, 1000), kb.substr(1000)}},
      {"bytes with a fraction and a unit: 0.5KiB is 512",
       "k.txt",
       kb,
       {"--bytes", "0.5KiB"},
       0,
       kSplitDone,
       {kb.substr(0, 512), kb.substr(512, 512), kb.substr(1024, 512), kb.substr(1536, 512),
        kb.substr(2048)}},
      {"bytes, byte path: remainder joins the last piece",
       "d.bin",
       ten,
       {"--bytes", "3"},
       0,
       kSplitDone,
       {"012", "345", "6789"}},
      {"bytes, text path: remainder is a piece of its own",
       "d.txt",
       ten,
       {"--bytes", "3"},
       0,
       kSplitDone,
       {"012", "345", "678", "9"}},
      {"bytes equal to the size", "d.txt", ten, {"--bytes", "10"}, 1, kNotLarger, {}},
      {"parts: chunk is size div parts",
       "d.bin",
       ten,
       {"--parts", "3"},
       0,
       kSplitDone,
       {"012", "345", "6789"}},
      {"parts as many as bytes",
       "d.txt",
       ten,
       {"--parts", "10"},
       0,
       kSplitDone,
       {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {"more parts than bytes", "d.txt", ten, {"--parts", "11"}, 1, kNotLarger, {}},
      {"one part", "d.txt", ten, {"--parts", "1"}, 1, kNotLarger, {}},
      {"parts of an empty file", "d.txt", "", {"--parts", "1"}, 1, kNotLarger, {}},
      {"marker",
       "m.txt",
       "AhelloBhelloC",
       {"--marker", "hello"},
       0,
       kMarkerDone,
       {"A", "helloB", "helloC"}},
      {"marker at the start",
       "m.txt",
       "helloB",
       {"--marker", "hello"},
       0,
       kMarkerDone,
       {"", "helloB"}},
      {"marker absent", "m.txt", "AhelloB", {"--marker", "Hello"}, 1, kMarkerNotFound, {}},
      {"empty marker", "m.txt", "AhelloB", {"--marker", ""}, 1, kMarkerNotFound, {}},
  };
  for (const auto& row : rows) {
    // Pieces of an earlier row would otherwise be counted below, or be read in place of a piece
    // that this row failed to write.
    fs::remove_all(work_);
    fs::create_directory(work_);
    Write(row.file, row.content);
    std::vector<std::string> args = {"split"};
    args.insert(args.end(), row.mode.begin(), row.mode.end());
    args.push_back(P(row.file));
    Result r = Run(args);
    EXPECT_EQ(r.status, row.status) << row.name;
    EXPECT_EQ(r.err, row.err) << row.name;
    EXPECT_EQ(r.out, "") << row.name;
    // The stem keeps the full file name and the extension is added again after the number, so
    // d.bin becomes d.bin_1.bin, d.bin_2.bin and so on.
    std::string stem = P(row.file), ext = fs::path(row.file).extension().string();
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      std::string piece = stem + "_" + std::to_string(i + 1) + ext;
      EXPECT_EQ(ReadFile(piece), row.pieces[i]) << row.name << ", piece " << i + 1;
    }
    // The extra one is the input. This count is also what proves that an empty piece exists:
    // ReadFile gives an empty string for a missing file, so the comparison above cannot tell the
    // two apart in the row with the marker at the start.
    EXPECT_EQ(WorkFiles().size(), row.pieces.size() + 1) << row.name;
  }
}

// ---------------------------------------------------------------- merge

TEST_F(CliTest, PlainMergeCopiesFilesInOrderAsOftenAsListed) {
  // The last three bytes are a UTF-8 mark placed where no mark belongs. A plain merge has to carry
  // them through as ordinary bytes.
  Write("a", "A1\xEF\xBB\xBF");
  // The length is given because a string built from the bare literal would end at the zero byte.
  // The literal is in two parts because \0 followed directly by 2 would be read as one octal
  // escape.
  Write("b", std::string("B\0"
                         "2",
                         3));
  Write("c", "");
  Result r = Run({"merge", "--plain", "-o", P("out"), P("a"), P("b"), P("a"), P("c")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kMergeDone);
  // 13 is 5 bytes of a, 3 of b, 5 of a again and none of the empty c.
  EXPECT_EQ(Read("out"), std::string("A1\xEF\xBB\xBF"
                                     "B\0"
                                     "2"
                                     "A1\xEF\xBB\xBF",
                                     13));
}

// Opening the output for writing would truncate an input before it was read, so the tool must see
// that two spellings name one file. The clash is with the last input listed, so checking the first
// one alone would not find it.
TEST_F(CliTest, PlainMergeRefusesAnOutputThatIsAnInput) {
  Write("a", "first");
  Write("b", "second");
  // A different spelling of the same file.
  std::string output = (work_ / "." / "a").string();
  Result r = Run({"merge", "--plain", "-o", output, P("b"), P("a")});
  EXPECT_EQ(r.status, 1);
  // The path is reported as it was typed, with the "." still in it.
  EXPECT_EQ(r.err, "输出文件不能是待合并文件之一：" + output + "\n");
  EXPECT_EQ(Read("a"), "first");
  EXPECT_EQ(Read("b"), "second");
  // No new name may appear either, such as a temporary left from a merge that was begun and then
  // refused.
  EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"a", "b"}));
}

// A span runs from a start marker through the next end marker, and both markers are kept. From
// mmSabcEzzSxE come SabcE and SxE; mm and zz are dropped, and the spans of all inputs are joined
// with nothing between them.
TEST_F(CliTest, SpanMergeCollectsSpansOrRefuses) {
  Write("f1", "qqS123E");
  Write("f2", "mmSabcEzzSxE");
  Result r = Run({"merge", "--span", "S", "E", "-o", P("out"), P("f1"), P("f2")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kMergeDone);
  EXPECT_EQ(Read("out"), "S123ESabcESxE");

  // A start with no end behind it gives nothing.
  r = Run({"merge", "--span", "S", "Q", "-o", P("none"), P("f1"), P("f2")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kNoSpans);
  // Finding no span must be settled without leaving an empty output file.
  EXPECT_FALSE(Exists("none"));
}

// ---------------------------------------------------------------- replace

TEST_F(CliTest, ReplaceWritesToStandardOutputOrToTheOutputFile) {
  // Matches are taken from the left and do not overlap: the four letters of aaaa are two matches
  // and become bb, while aXa holds none.
  Write("t", "aaaa aXa");
  Result r = Run({"replace", "--search", "aa", "--with", "b", P("t")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "bb aXa");
  EXPECT_EQ(r.err, "");

  // No --with deletes.
  Write("u", "a,b,,c");
  r = Run({"replace", "--search", ",", "-o", P("out"), P("u")});
  EXPECT_EQ(r.status, 0);
  // With -o the result goes to the file alone, and standard output stays empty.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Read("out"), "abc");
  EXPECT_EQ(Read("u"), "a,b,,c");
}

// A refusal writes nothing, and one the typed texts alone decide comes
// before any file is read.
TEST_F(CliTest, ReplaceRefusesBeforeWritingAnything) {
  // The code page is known only at the first byte above 0x7F, 512 KiB in.
  const std::string late = std::string(524288, 'a') + "\xE9\n";
  Write("m.txt", late);
  RunOptions empty_stdin;
  RunOptions piped;
  // The same bytes as m.txt, but through a pipe, which cannot be read a second time once the code
  // page is known.
  piped.stdin_bytes = late;
  piped.stdin_pipe = true;
  struct Row {
    const char* name;
    std::vector<std::string> args;
    RunOptions options;
    // 1 when the file's own bytes decide the code page, kUsage when --codepage fixes it
    // beforehand. The row with the missing file expects kUsage rather than 2, which shows that the
    // texts are checked before the file is opened.
    int status;
  } rows[] = {
      {"a text the detected code page cannot hold",
       {"replace", "--search", "中", "--with", "X", P("m.txt")},
       empty_stdin,
       1},
      {"a replacement it cannot hold",
       {"replace", "--search", "a", "--with", "中", P("m.txt")},
       empty_stdin,
       1},
      {"the same through a pipe", {"replace", "--search", "a", "--with", "中", "-"}, piped, 1},
      {"forced, unencodable, missing file",
       {"--codepage", "950", "replace", "--search", "ÿ", P("missing")},
       empty_stdin,
       kUsage},
      {"forced, empty search, unencodable replacement",
       {"--codepage", "949", "replace", "--search", "", "--with", "𐀀", "-"},
       empty_stdin,
       kUsage},
  };
  for (const Row& row : rows) {
    Result r = Run(row.args, row.options);
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.err;
    // For the rows that search for "a", the first match is the first byte, half a megabyte before
    // the code page is known. Any output started early would show here.
    EXPECT_EQ(r.out, "") << row.name;
  }
  // Texts every candidate holds stream at once, and the file's own code
  // page keeps its bytes.
  Result r = Run({"replace", "--search", "\n", "--with", "!", P("m.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The newline became "!" and the byte E9 came through as one byte, not as the two bytes of its
  // UTF-8 form.
  EXPECT_EQ(r.out, std::string(524288, 'a') + "\xE9!");
  // A replacement put in before the first byte above 0x7F is in the code
  // page found there (1252 here), not in UTF-8, to stdout as to a file.
  Write("late.txt", "ab" + std::string(524288, 'x') + "\xE9\n");
  // The expected bytes start with é as the single byte E9. The literal is broken before the b
  // because b is a hexadecimal digit and would be taken into the escape.
  const std::string keyed =
      "\xE9"
      "b" +
      std::string(524288, 'x') + "\xE9\n";
  // The fill is x, so the one match is the first byte, and the replacement's encoding depends on a
  // byte that comes 512 KiB later.
  r = Run({"replace", "--search", "a", "--with", "é", P("late.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared as a bool so that a mismatch does not print half a megabyte; the first four bytes are
  // enough to show whether é came out as E9 or as C3 A9.
  EXPECT_EQ(r.out == keyed, true) << r.out.substr(0, 4);
  r = Run({"replace", "--search", "a", "--with", "é", "-o", P("late.out"), P("late.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("late.out") == keyed, true);
  // Held back through a pipe, and written whole once the code page holds
  // the texts.
  r = Run({"replace", "--search", "\xC3\xA9", "--with", "!", "-"}, piped);
  // The text typed as C3 A9 has to be converted to E9 before it can match the input, so success
  // here also shows that the search text follows the detected code page.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(524288, 'a') + "!\n");
}

TEST_F(CliTest, ReplaceRefusesAnEmptySearch) {
  Write("t", "abc");
  Result r = Run({"replace", "--search", "", "--with", "x", "-o", P("out"), P("t")});
  // An empty search is a refused job, not a usage error. Other tests fix its rank: a typed text
  // that a forced code page cannot hold is reported before it with kUsage, and a missing input
  // comes before it with status 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kNoSearch);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(Exists("out"));
}

// ------------------------------------------------------ codes, upper, lower

struct ConvertRow {
  // One run of codes, upper or lower, whose result is expected on standard output byte for byte.
  const char* name;
  std::vector<std::string> args;  // FILE is appended: "in" or "-"
  std::string input;
  // Selects the path under test: the same bytes reach the tool either as a named file or as its
  // standard input.
  bool from_stdin;
  // For codes, each number is followed by a space, the last one included.
  std::string out;
};

TEST_F(CliTest, ConversionsWriteExactlyTheirResult) {
  // Marks are consumed, not converted, and codes are those of the working code page: 中 read from
  // UTF-8 under 936 gives D6 D0, hence 214 208. In 936 the bytes 81 61 are one character, so of 81
  // 61 61 only the last byte is a letter to raise. Inputs with zero bytes carry an explicit
  // length, and some literals are split so that a following letter does not join the hexadecimal
  // escape.
  const ConvertRow rows[] = {
      {"codes with CR LF", {"codes"}, "Ab1\r\n", false, "65 98 49 13 10 "},
      {"codes of an empty file", {"codes"}, "", false, ""},
      {"codes of a byte above 127 (raw, 1252)",
       {"--codepage", "1252", "codes"},
       "\xE9",
       false,
       "233 "},
      {"codes of UTF-8 under 936",
       {"--codepage", "936", "codes"},
       "\xE4\xB8\xAD",
       false,
       "214 208 "},
      {"upper", {"upper"}, "Hello, World 1", false, "HELLO, WORLD 1"},
      {"lower", {"lower"}, "Hello, World 1", false, "hello, world 1"},
      {"upper leaves 0xE9 (1252)", {"--codepage", "1252", "upper"}, "a\xE9z", false, "A\xE9Z"},
      {"upper leaves a trail byte (936)",
       {"--codepage", "936", "upper"},
       "\x81"
       "aa",
       false,
       "\x81"
       "aA"},
      {"lower leaves a trail byte (936)",
       {"--codepage", "936", "lower"},
       "\x81"
       "AA",
       false,
       "\x81"
       "Aa"},
      {"stdin, no mark", {"upper"}, "abc", true, "ABC"},
      {"stdin, UTF-8 mark",
       {"upper"},
       "\xEF\xBB\xBF"
       "ab",
       true,
       "AB"},
      {"stdin, UTF-16LE mark",
       {"codes"},
       std::string("\xFF\xFE"
                   "A\0"
                   "b\0",
                   6),
       true,
       "65 98 "},
      {"stdin, one byte", {"codes"}, "\x01", true, "1 "},
      {"UTF-16LE keeps U+0000",
       {"codes"},
       std::string("\xFF\xFE"
                   "a\0\0\0"
                   "b\0",
                   8),
       false,
       "97 0 98 "},
      {"stdin, empty", {"lower"}, "", true, ""},
  };
  for (const auto& row : rows) {
    // The folder need not be emptied between rows: opening the file truncates it, and the
    // conversions are given no output file.
    Write("in", row.input);
    std::vector<std::string> args = row.args;
    args.push_back(row.from_stdin ? "-" : P("in"));
    RunOptions options;
    if (row.from_stdin) options.stdin_bytes = row.input;
    Result r = Run(args, options);
    EXPECT_EQ(r.status, 0) << row.name << ": " << r.err;
    EXPECT_EQ(r.out, row.out) << row.name;
    // Unlike split and merge, these jobs print no closing message.
    EXPECT_EQ(r.err, "") << row.name;
  }
}

TEST_F(CliTest, ConversionsOfATextLargerThanOneWriteAreWhole) {
  // Several MiB, so the output is produced in more than one piece.
  std::string text, upper, codes;
  // The size is 3 MiB plus 7, so the text does not end on a round block boundary and a lost last
  // fragment would show.
  for (int i = 0; i < (3 << 20) + 7; ++i) {
    // Every seventh letter is a capital: i = 0 gives 'A', 1 gives 'b', 7 gives 'H'. The pattern
    // repeats after 182 bytes, which divides no power of two, so a block of such a size that is
    // lost, doubled or swapped shifts the text and is noticed.
    char c = static_cast<char>('a' + i % 26 - (i % 7 == 0 ? 32 : 0));
    text += c;
    upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  // 300000 letters are enough here, since each one becomes two or three digits and a space, which
  // makes an output of roughly a megabyte.
  for (int i = 0; i < 300000; ++i)
    codes += std::to_string(static_cast<unsigned char>(text[i])) + ' ';
  Write("big", text);
  Result r = Run({"upper", P("big")});
  EXPECT_EQ(r.status, 0);
  // EXPECT_EQ would print both texts on a mismatch, which is megabytes, so the result is compared
  // as a bool and the sizes are reported.
  EXPECT_TRUE(r.out == upper) << "upper output differs; sizes " << r.out.size() << " vs "
                              << upper.size();
  Write("part", text.substr(0, 300000));
  r = Run({"codes", P("part")});
  EXPECT_TRUE(r.out == codes) << "codes output differs; sizes " << r.out.size() << " vs "
                              << codes.size();
}

// ---------------------------------------------------------------- errors

TEST_F(CliTest, FileErrorsEndWithStatusTwoAndThePlatformMessage) {
  // The folder serves as an input that exists but cannot be read as a file. It and t are all the
  // work folder holds, and the check after each row relies on that.
  fs::create_directory(work_ / "folder");
  Write("t", "text");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    // A prefix, because the row that reads a folder leaves the platform's wording after the quoted
    // name open.
    std::string err_prefix;
  };
  const Row rows[] = {
      {"split of a missing file",
       {"split", "--bytes", "1", P("missing.bin")},
       "Cannot open file \"" + P("missing.bin") + "\". No such file or directory\n"},
      {"codes of a folder", {"codes", P("folder")}, "Cannot open file \"" + P("folder") + "\". "},
      {"span merge with a missing input",
       {"merge", "--span", "S", "E", "-o", P("o"), P("t"), P("missing")},
       "Cannot open file \"" + P("missing") + "\". No such file or directory\n"},
      {"plain merge into a missing folder",
       {"merge", "--plain", "-o", P("no/o"), P("t")},
       "Cannot create file \"" + P("no/o") + "\". No such file or directory\n"},
      {"replace into a missing folder",
       {"replace", "--search", "t", "-o", P("no/o"), P("t")},
       "Cannot create file \"" + P("no/o") + "\". No such file or directory\n"},
  };
  for (const auto& row : rows) {
    Result r = Run(row.args);
    EXPECT_EQ(r.status, 2) << row.name;
    EXPECT_EQ(r.err.substr(0, row.err_prefix.size()), row.err_prefix) << row.name << ": " << r.err;
    // No row may leave an output behind, not even the span merge, whose first input is present and
    // whose second is missing.
    EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"folder", "t"})) << row.name;
  }
}

// A job that writes to standard output must notice that its result did not arrive. Three bytes are
// so few that the error may surface only when buffered output is flushed at the end.
TEST_F(CliTest, AFailedWriteToStandardOutputIsAWriteError) {
  Write("t", "abc");
  for (const char* job : {"codes", "upper", "replace"}) {
    std::vector<std::string> args = {job};
    if (std::string(job) == "replace") args.insert(args.end(), {"--search", "b"});
    args.push_back(P("t"));
    RunOptions options;
    // On Linux this device can be opened for writing, but writes to it fail as if the disk were
    // full.
    options.stdout_path = "/dev/full";
    Result r = Run(args, options);
    EXPECT_EQ(r.status, 2) << job;
    EXPECT_EQ(r.err, "Stream write error\n") << job;
  }
}

// ---------------------------------------------------------------- faults

// Every fault ends with the status and message that say what happened, and
// leaves exactly the files listed: old outputs untouched, inputs unchanged,
// no temporary file, nothing cut short under a final name.
TEST_F(CliTest, FaultsLoseNothingAndSayWhatHappened) {
  using Files = std::vector<std::pair<std::string, std::string>>;  // name, bytes
  // Larger than the 1000-byte limit used below, and long enough for a split by 1000 to reach a
  // second piece.
  const std::string big(3000, 'x');
  // Shared state: a row's setup opens it, the loop hands it to the tool, then writes to it, closes
  // it and sets it back to -1.
  int redirect = -1;  // the test's own descriptor of a redirect target

  // Feeds a FIFO input that the tool has opened, then sends `signal_number`
  // while the tool still writes its output.
  auto signal_while_merging = [&](int signal_number) {
    // The number is captured by value because this callback runs long after the enclosing lambda
    // has returned.
    return [this, signal_number](pid_t pid) {
      int fd = -1;
      // Up to 1000 tries 10 ms apart, so about ten seconds before the test gives up.
      for (int i = 0; i < 1000 && fd < 0; ++i) {
        // Opening a FIFO for writing without blocking fails until a reader has it open. Success
        // therefore means that the tool has reached this input, and a tool that never does cannot
        // hang the test here.
        fd = ::open(P("fifo").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_GE(fd, 0) << "the tool never opened its input";
      // The merge now has some of its input but no end of file, so it cannot finish on its own.
      EXPECT_EQ(::write(fd, "partial", 7), 7);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(pid, signal_number);
      // The write end stays open until the signal has had time to act. Closing it sooner would
      // give the tool an end of file, and the merge might complete and replace the old output.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::close(fd);
    };
  };
  // The regular input comes first in the merge and the FIFO second, so the tool is stopped with
  // the merge partly done. "old" must survive in the output.
  auto fifo_setup = [this] {
    Write("a", "abc");
    Write("out", "old");
    ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  };
  auto redirect_setup = [this, &redirect] {
    Write("t", "abc");
    Write("redirect", "head,");
    // Append mode is what a shell's >> gives, so the tool's bytes must land after "head,".
    redirect = ::open(P("redirect").c_str(), O_WRONLY | O_APPEND);
  };
  // Passing this limit raises SIGXFSZ, which by default ends the process. The rows expect status 2
  // and a write error, so the tool has to get past the signal and report the failed write.
  auto limited = [](rlim_t bytes) {
    RunOptions o;
    o.file_size_limit = bytes;
    return o;
  };
  auto in_folder = [](const std::string& folder) {
    RunOptions o;
    o.cwd = folder;
    return o;
  };
  RunOptions to_redirect;
  // The rows are built before any setup has run, so the real descriptor does not exist yet. The
  // loop swaps it in for this value.
  to_redirect.stdout_fd = -2;  // the row's redirect, opened by its setup
  auto signalled = [&](int signal_number) {
    RunOptions o;
    o.while_running = signal_while_merging(signal_number);
    return o;
  };
  // Names are listed in sorted order, as WorkFiles returns them. The FIFO's bytes are left empty
  // because they are not compared.
  const Files fifo_after = {{"a", "abc"}, {"fifo", ""}, {"out", "old"}};
  // "head," was there before, aXc comes from the tool and tail from the test afterwards. A tool
  // that put a new file in place of the redirected one would lose the head, and tail would go to
  // the old file.
  const Files redirect_after = {{"redirect", "head,aXctail"}, {"t", "abc"}};
  // Standard output appended to the input itself ("job t >> t").
  auto onto_input_setup = [this, &redirect] {
    Write("t", "abc");
    redirect = ::open(P("t").c_str(), O_WRONLY | O_APPEND);
  };
  // The refusal names the input even though no -o was given, since standard output itself is the
  // same file.
  const std::string onto_input_err = "输出文件不能是待合并文件之一：" + P("t") + "\n";
  // Nothing from the tool may appear between the original bytes and the test's own "tail". Without
  // the refusal, a job could go on reading what it had just appended.
  const Files onto_input_after = {{"t", "abctail"}};

  struct Row {
    const char* name;
    // Runs in the emptied work folder, just before the tool starts.
    std::function<void()> setup;
    std::vector<std::string> args;
    RunOptions options;
    int status;  // 128 + N for an end by signal N
    std::string err;
    // Must be in sorted order, because the names are compared as a list with WorkFiles.
    Files after;  // every file in the work folder afterwards
  };
  // Three kinds of row: failures of input or output, outputs that turn out to be an input, and
  // signals in the middle of a merge. Paths are computed once, here, and stay valid because the
  // loop recreates the work folder under the same name.
  const std::vector<Row> rows = {
      {"plain merge, an input missing: the old output stays",
       [&] {
         Write("a", "abc");
         Write("out", "old");
       },
       {"merge", "--plain", "-o", P("out"), P("a"), P("missing")},
       {},
       2,
       "Cannot open file \"" + P("missing") + "\". No such file or directory\n",
       {{"a", "abc"}, {"out", "old"}}},
      {"plain merge beyond ulimit -f",
       [&] {
         Write("a", big);
         Write("out", "old");
       },
       {"merge", "--plain", "-o", P("out"), P("a")},
       limited(1000),
       2,
       "Stream write error\n",
       {{"a", big}, {"out", "old"}}},
      {"byte split beyond ulimit -f",
       [&] { Write("d.bin", big); },
       {"split", "--bytes", "1500", P("d.bin")},
       limited(1000),
       2,
       "Stream write error\n",
       {{"d.bin", big}}},
      {"replace beyond ulimit -f",
       [&] {
         // The search text does not occur, so the output would be as long as the input, 3000
         // bytes, and passes the limit of 1000.
         Write("t", big);
         Write("out", "old");
       },
       {"replace", "--search", "y", "-o", P("out"), P("t")},
       limited(1000),
       2,
       "Stream write error\n",
       {{"out", "old"}, {"t", big}}},
      {"plain merge into a full device",
       [&] { Write("a", "abc"); },
       {"merge", "--plain", "-o", "/dev/full", P("a")},
       {},
       2,
       "Stream write error\n",
       {{"a", "abc"}}},
      {"plain merge reading its output before it exists",
       [&] { Write("a", "ab"); },
       {"merge", "--plain", "-o", P("new"), P("a"), P("new"), P("new")},
       {},
       1,
       "输出文件不能是待合并文件之一：" + P("new") + "\n",
       {{"a", "ab"}}},
      {"split whose piece name links to the input",
       [&] {
         Write("lk.bin", big);
         // Creating the first piece through this link would truncate the input that is being
         // split. The link itself must also survive, and reading it afterwards gives the input's
         // bytes.
         ASSERT_EQ(::symlink(P("lk.bin").c_str(), P("lk.bin_1.bin").c_str()), 0);
       },
       {"split", "--bytes", "1000", P("lk.bin")},
       {},
       2,
       "Cannot create file \"" + P("lk.bin_1.bin") + "\". It is one of the files being read\n",
       {{"lk.bin", big}, {"lk.bin_1.bin", big}}},
      {"text split whose second piece name links to the input",
       [&] {
         Write("lk.txt", big);
         // Here the clash comes after one piece has been written. That piece is complete and
         // stays, and the message says so, which tells the user why the folder is not as it was.
         ASSERT_EQ(::symlink(P("lk.txt").c_str(), P("lk.txt_2.txt").c_str()), 0);
       },
       {"split", "--bytes", "1000", P("lk.txt")},
       {},
       2,
       "Cannot create file \"" + P("lk.txt_2.txt") +
           "\". It is one of the files being read (piece 1 is whole and stays)\n",
       {{"lk.txt", big}, {"lk.txt_1.txt", big.substr(0, 1000)}, {"lk.txt_2.txt", big}}},
      {"marker split whose first piece name links to the input",
       [&] {
         Write("mk.txt", "aXb");
         ASSERT_EQ(::symlink(P("mk.txt").c_str(), P("mk.txt_1.txt").c_str()), 0);
       },
       {"split", "--marker", "X", P("mk.txt")},
       {},
       2,
       "Cannot create file \"" + P("mk.txt_1.txt") + "\". It is one of the files being read\n",
       {{"mk.txt", "aXb"}, {"mk.txt_1.txt", "aXb"}}},
      {"replace, empty search, missing file: the file error comes first",
       [] {},
       {"replace", "--search", "", P("missing")},
       {},
       2,
       "Cannot open file \"" + P("missing") + "\". No such file or directory\n",
       {}},
      {"a relative name is reported in full",
       [] {},
       {"codes", "./sub/../missing"},
       in_folder(work_.string()),
       2,
       "Cannot open file \"" + P("missing") + "\". No such file or directory\n",
       {}},
      {"-o /dev/stdout on a redirected file",
       redirect_setup,
       {"replace", "--search", "b", "--with", "X", "-o", "/dev/stdout", P("t")},
       to_redirect,
       0,
       "",
       redirect_after},
      {"-o /dev/fd/1 on a redirected file",
       redirect_setup,
       {"replace", "--search", "b", "--with", "X", "-o", "/dev/fd/1", P("t")},
       to_redirect,
       0,
       "",
       redirect_after},
      {"-o /proc/self/fd/1 on a redirected file",
       redirect_setup,
       {"replace", "--search", "b", "--with", "X", "-o", "/proc/self/fd/1", P("t")},
       to_redirect,
       0,
       "",
       redirect_after},
      {"replace t >> t",
       onto_input_setup,
       {"replace", "--search", "b", "--with", "X", P("t")},
       to_redirect,
       1,
       onto_input_err,
       onto_input_after},
      {"upper t >> t",
       onto_input_setup,
       {"upper", P("t")},
       to_redirect,
       1,
       onto_input_err,
       onto_input_after},
      {"lower t >> t",
       onto_input_setup,
       {"lower", P("t")},
       to_redirect,
       1,
       onto_input_err,
       onto_input_after},
      {"codes t >> t",
       onto_input_setup,
       {"codes", P("t")},
       to_redirect,
       1,
       onto_input_err,
       onto_input_after},
      {"replace -o /dev/stdout t >> t",
       onto_input_setup,
       {"replace", "--search", "b", "-o", "/dev/stdout", P("t")},
       to_redirect,
       1,
       "输出文件不能是待合并文件之一：/dev/stdout\n",
       onto_input_after},
      {"SIGINT during a plain merge",
       fifo_setup,
       {"merge", "--plain", "-o", P("out"), P("a"), P("fifo")},
       signalled(SIGINT),
       128 + SIGINT,
       "",
       fifo_after},
      {"SIGTERM during a plain merge",
       fifo_setup,
       {"merge", "--plain", "-o", P("out"), P("a"), P("fifo")},
       signalled(SIGTERM),
       128 + SIGTERM,
       "",
       fifo_after},
      {"SIGHUP during a plain merge",
       fifo_setup,
       {"merge", "--plain", "-o", P("out"), P("a"), P("fifo")},
       signalled(SIGHUP),
       128 + SIGHUP,
       "",
       fifo_after},
      // Nothing can clean up after kill -9: the temporary must have no name.
      {"SIGKILL during a plain merge",
       fifo_setup,
       {"merge", "--plain", "-o", P("out"), P("a"), P("fifo")},
       signalled(SIGKILL),
       128 + SIGKILL,
       "",
       fifo_after},
  };
  // Asks the file system whether it can create a file without a name in this folder; the answer
  // decides whether the SIGKILL row can be run.
  const int probe = ::open(work_.c_str(), O_TMPFILE | O_WRONLY, 0600);
  const bool unnamed_files = probe >= 0;
  if (probe >= 0) ::close(probe);
  for (const Row& row : rows) {
    // SIGKILL cannot be caught, so where temporaries need a name one could remain and the expected
    // file list would not hold. The other signals leave the tool a chance to clean up.
    if (row.status == 128 + SIGKILL && !unnamed_files) continue;  // the file system has none
    fs::remove_all(work_);
    fs::create_directory(work_);
    row.setup();
    RunOptions options = row.options;
    if (options.stdout_fd == -2) {
      ASSERT_GE(redirect, 0) << row.name;
      // Run gives this descriptor to the tool as its standard output and leaves it open here, so
      // it can still be written to afterwards.
      options.stdout_fd = redirect;
    }
    Result r = Run(row.args, options);
    if (redirect >= 0) {
      // The redirect goes on after the tool; its file must still be the one
      // behind the descriptor.
      EXPECT_EQ(::write(redirect, "tail", 4), 4) << row.name;
      ::close(redirect);
      // Without the reset, a later row that has no redirect would write to a closed descriptor.
      redirect = -1;
    }
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.err;
    EXPECT_EQ(r.err, row.err) << row.name;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : row.after) names.push_back(name);
    EXPECT_EQ(WorkFiles(), names) << row.name;
    for (const auto& [name, bytes] : row.after) {
      // Links are followed, so a piece name that links to the input is compared too. The FIFO is
      // skipped, since opening it with no writer would block.
      if (fs::is_regular_file(work_ / name)) {
        EXPECT_EQ(Read(name), bytes) << row.name << ", " << name;
      }
    }
  }
}

// ---------------------------------------------------------------- usage

TEST_F(CliTest, UsageErrorsShowTheUsageAndTouchNothing) {
  Write("f.bin", "0123456789");
  const std::string f = P("f.bin");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> codepage_env;
    // An empty text matches any first line, so those rows check just the status, the program name
    // and the usage text.
    std::string message;  // part of the first line
  };
  // A size may have a fraction only if the result is a whole number of bytes: 1.5 is refused and
  // so is 1.3K, which would be 1331.2 bytes, while the split test accepts 0.5KiB as 512.
  const Row rows[] = {
      {"no job", {}, {}, ""},
      {"unknown job", {"cut", f}, {}, ""},
      {"zero bytes", {"split", "--bytes", "0", f}, {}, "whole number above 0"},
      {"negative parts", {"split", "--parts", "-3", f}, {}, ""},
      {"fraction", {"split", "--bytes", "1.5", f}, {}, "whole number above 0"},
      {"hexadecimal", {"split", "--bytes", "0x10", f}, {}, "whole number above 0"},
      {"part of a byte", {"split", "--bytes", "1.3K", f}, {}, "whole number above 0"},
      {"unknown unit", {"split", "--bytes", "10X", f}, {}, "whole number above 0"},
      {"zero with a unit", {"split", "--bytes", "0K", f}, {}, "whole number above 0"},
      {"not a number", {"split", "--parts", "two", f}, {}, "whole number above 0"},
      {"two modes", {"split", "--bytes", "3", "--parts", "2", f}, {}, ""},
      {"no mode", {"split", f}, {}, ""},
      {"no file", {"split", "--bytes", "3"}, {}, ""},
      {"merge without output", {"merge", "--plain", f}, {}, ""},
      {"merge with both modes", {"merge", "--plain", "--span", "S", "E", "-o", P("o"), f}, {}, ""},
      {"merge with one marker", {"merge", "--span", "S", "-o", P("o"), f}, {}, ""},
      {"empty start marker",
       {"merge", "--span", "", "E", "-o", P("o"), f},
       {},
       "请填入 S 开始字符串。。。。"},
      {"empty end marker",
       {"merge", "--span", "S", "", "-o", P("o"), f},
       {},
       "请填入 E 结束字符串。。。。"},
      {"replace without search", {"replace", f}, {}, ""},
      {"unsupported --codepage", {"--codepage", "12345", "codes", f}, {}, "12345"},
      {"--codepage not a number", {"--codepage", "gbk", "codes", f}, {}, "gbk"},
      {"unsupported KELVRA_CODEPAGE", {"codes", f}, "12345", "12345"},
  };
  for (const auto& row : rows) {
    RunOptions options;
    options.codepage_env = row.codepage_env;
    Result r = Run(row.args, options);
    EXPECT_EQ(r.status, kUsage) << row.name;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the program's name.
    EXPECT_EQ(r.err.rfind("kelvra-cli: ", 0), 0u) << row.name << ": " << r.err;
    std::string first_line = r.err.substr(0, r.err.find('\n'));
    EXPECT_NE(first_line.find(row.message), std::string::npos) << row.name << ": " << r.err;
    EXPECT_NE(r.err.find("usage: kelvra-cli"), std::string::npos) << row.name;
    EXPECT_EQ(r.out, "") << row.name;
    // The folder is not emptied between rows, so an output "o" created by any refused merge would
    // be found here.
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"f.bin"}) << row.name;
  }
}

TEST_F(CliTest, VersionAndHelp) {
  Result r = Run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kelvra-cli 4.0.0.0\n");
  r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* job : {"split", "merge", "replace", "codes", "upper", "lower", "--codepage"}) {
    EXPECT_NE(r.out.find(job), std::string::npos) << job;
  }
  // Examples and exit statuses close the help; the manual page is made from it.
  EXPECT_NE(r.out.find("Examples:\n  kelvra-cli split --bytes 10M"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Exit status: 0 done"), std::string::npos) << r.out;
  r = Run({"split", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--bytes SIZE"), std::string::npos) << r.out;
  // The general help holds this text, so its absence here shows that a job's help is a page of its
  // own.
  EXPECT_EQ(r.out.find("Examples:"), std::string::npos) << "jobs do not repeat the examples";
}

// ---------------------------------------------------------------- code page

TEST_F(CliTest, CodePageOptionWinsOverTheEnvironment) {
  // "中" typed in the UTF-8 locale is D6 D0 in GBK.
  struct Row {
    const char* name;
    std::vector<std::string> options;
    // Left unset, the variable is absent from the tool's environment, not present with an empty
    // value.
    std::optional<std::string> codepage_env;
    std::string codes;  // of a UTF-8 file holding 中
    // 0 when the typed marker is found in the GBK file, 1 when it is not.
    int marker_status;  // of splitting the GBK text ...A中B at 中
  };
  // A sentence of GBK text before A中B, so that a file read in its own code
  // page is recognised as GBK.
  const std::string prefix =
      "\xD5\xE2\xCA\xC7\xD2\xBB\xB6\xCE\xBC\xF2\xCC\xE5\xCE\xC4\xD7\xD6\xA3\xAC\xD3\xC3\xC0\xB4\xB2"
      "\xE2\xCA\xD4\xA1\xA3";
  // Under 936 the character 中 is D6 D0, so codes gives 214 208; under 65001 it is E4 B8 AD, or 228
  // 184 173, which does not occur in the GBK file and makes the split fail. An unsupported value
  // in the environment does no harm when the option is given, though on its own it is a usage
  // error.
  const Row rows[] = {
      {"option", {"--codepage", "936"}, {}, "214 208 ", 0},
      {"environment", {}, "936", "214 208 ", 0},
      {"option over environment", {"--codepage", "65001"}, "936", "228 184 173 ", 1},
      {"option over an unsupported environment", {"--codepage", "936"}, "12345", "214 208 ", 0},
      {"locale alone (UTF-8): each file in its own code page", {}, {}, "228 184 173 ", 0},
  };
  for (const auto& row : rows) {
    fs::remove_all(work_);
    fs::create_directory(work_);
    Write("u.txt", "\xE4\xB8\xAD");
    Write("g.txt", prefix +
                       "A\xD6\xD0"
                       "B");
    RunOptions options;
    options.codepage_env = row.codepage_env;

    std::vector<std::string> args = row.options;
    // The code page option belongs to the program, not to the job, so it goes before the job's
    // name.
    args.insert(args.end(), {"codes", P("u.txt")});
    Result r = Run(args, options);
    EXPECT_EQ(r.status, 0) << row.name << ": " << r.err;
    EXPECT_EQ(r.out, row.codes) << row.name;

    args = row.options;
    args.insert(args.end(), {"split", "--marker", "中", P("g.txt")});
    r = Run(args, options);
    EXPECT_EQ(r.status, row.marker_status) << row.name << ": " << r.err;
    if (row.marker_status == 0) {
      EXPECT_EQ(Read("g.txt_1.txt"), prefix + "A") << row.name;
      // The marker opens the second piece, and it is still in the file's own two bytes, not in the
      // UTF-8 form that was typed.
      EXPECT_EQ(Read("g.txt_2.txt"),
                "\xD6\xD0"
                "B")
          << row.name;
    } else {
      EXPECT_EQ(r.err, kMarkerNotFound) << row.name;
    }
  }
}

TEST_F(CliTest, DetectRanksNamesTheMarkAndVerifies) {
  // GBK: 这是一段简体文字，用来测试。
  const std::string gbk =
      "\xD5\xE2\xCA\xC7\xD2\xBB\xB6\xCE\xBC\xF2\xCC\xE5\xCE\xC4\xD7\xD6\xA3\xAC\xD3\xC3\xC0\xB4\xB2"
      "\xE2\xCA\xD4\xA1\xA3";
  // UTF-8 for longer than detection looks, then the same GBK text.
  const std::string utf8_head = "\xE4\xBD\xA0" + std::string(70000, 'a');
  struct Row {
    const char* name;
    std::string content;
    std::vector<std::string> options;  // before the job
    std::vector<std::string> detect;   // after it
    // 1 when --verify meets a byte sequence that does not decode, even though a code page was
    // named.
    int status;
    // Lines the output holds in this order, each as far as given; "F" is
    // the file's name.
    std::vector<std::string> lines;
  };
  // Offsets count from 0. The GBK text is 14 characters of two bytes, so the FF after it is byte
  // 28; the UTF-8 head is 3 + 70000 bytes, so decoding stops at 70003; in "Caf\xE9 \x81" the
  // undefined byte is byte 5. Those rows expect status 1 while the code page named first stays the
  // same: the guess and the check of the whole file are separate results.
  const Row rows[] = {
      {"UTF-16LE mark",
       std::string("\xFF\xFEh\0i\0", 6),
       {},
       {"--verify"},
       0,
       {"F: 65001 UTF-8 (UTF-16LE mark)", "  decodes throughout in UTF-16LE"}},
      {"UTF-8 mark", "\xEF\xBB\xBFhi", {}, {}, 0, {"F: 65001 UTF-8 (UTF-8 mark)"}},
      {"GBK, ranked", gbk, {}, {}, 0, {"F: 936 GBK (detection)", "  936 GBK  0.99", "  54936 "}},
      {"candidates named", gbk, {"--candidates", "950,949"}, {}, 0, {"F: 949 UHC (detection)"}},
      {"GBK verified", gbk, {}, {"--verify"}, 0, {"F: 936 GBK (detection)"}},
      {"UTF-8 head, GBK tail",
       utf8_head + gbk,
       {},
       {"--verify"},
       1,
       {"F: 65001 UTF-8 (validity)", "  65001 UTF-8  1.000  any",
        "  stops decoding in 65001 UTF-8 at byte 70003"}},
      {"GBK with a byte GBK leaves undefined",
       gbk + "\xFF" + gbk,
       {"--candidates", "936"},
       {"--verify"},
       1,
       {"F: 936 GBK (detection)", "  stops decoding in 936 GBK at byte 28"}},
      {"1252 whose line's words come before its first byte above 0x7F",
       "Les r\xE9sultats de la recherche\n",
       {},
       {},
       0,
       {"F: 1252 windows-1252 (detection)", "  1252 windows-1252"}},
      {"1252 with a byte 1252 leaves undefined",
       "Caf\xE9 \x81 menu",
       {"--candidates", "1252"},
       {"--verify"},
       1,
       {"F: 1252 windows-1252 (detection)", "  stops decoding in 1252 windows-1252 at byte 5"}},
  };
  for (const auto& row : rows) {
    Write("f.txt", row.content);
    std::vector<std::string> args = row.options;
    args.push_back("detect");
    args.insert(args.end(), row.detect.begin(), row.detect.end());
    args.push_back(P("f.txt"));
    const Result r = Run(args);
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.err;
    std::istringstream out(r.out);
    std::string line;
    // Taken by copy, because the placeholder is replaced in it below.
    for (std::string want : row.lines) {
      // Dropping just the F keeps the colon, so "F: 936" becomes the file's path followed by ":
      // 936".
      if (want.rfind("F:", 0) == 0) want = P("f.txt") + want.substr(1);
      // The search goes on from the line after the last match, which is what enforces the order;
      // other lines may stand between. A text that is not found uses up the output, so the ones
      // after it fail as well.
      bool found = false;
      while (!found && std::getline(out, line)) found = line.rfind(want, 0) == 0;
      EXPECT_TRUE(found) << row.name << ": no line " << want << " in\n" << r.out;
    }
    // In these rows the one option after the job is --verify, so a status of 0 has to come with
    // the statement that the whole file decodes.
    if (row.status == 0 && !row.detect.empty()) {
      EXPECT_NE(r.out.find("decodes throughout"), std::string::npos) << row.name << "\n" << r.out;
    }
  }
  // One unsupported number spoils the whole list, although 936 is valid and the file can be read.
  EXPECT_EQ(Run({"--candidates", "936,12", "detect", P("f.txt")}).status, kUsage);
}

// The C locale names plain ASCII; its texts and files are taken as UTF-8.
// And a sequence that does not decode is read as U+FFFD.
TEST_F(CliTest, TheCLocaleMeansUtf8) {
  struct Row {
    const char* name;
    std::optional<std::string> codepage_env;
    std::string file;
    std::vector<std::string> args;
    // Compared for the splits too, where it is empty because they write to files.
    std::string out;
    // Without the mark, the first file is 6 bytes, so --bytes 3 gives two pieces of one character
    // each; had the mark been counted or copied, the first piece would hold it instead.
    std::vector<std::string> pieces;  // of a split
  } rows[] = {
      {"a marked file",
       {},
       "\xEF\xBB\xBF\xE4\xB8\xAD\xE6\x96\x87",
       {"split", "--bytes", "3"},
       "",
       {"\xE4\xB8\xAD", "\xE6\x96\x87"}},
      {"a typed marker",
       "65001",
       "a\xE4\xB8\xAD"
       "b",
       {"split", "--marker", "中"},
       "",
       {"a",
        "\xE4\xB8\xAD"
        "b"}},
      {"a lone surrogate", "65001", "\xED\xA0\x80", {"codes"}, "239 191 189 ", {}},
  };
  for (const auto& row : rows) {
    fs::remove_all(work_);
    fs::create_directory(work_);
    Write("b.txt", row.file);
    RunOptions options;
    // The fixture's default is a UTF-8 locale, so this line is what puts the tool in the situation
    // under test.
    options.locale = "C";
    options.codepage_env = row.codepage_env;
    std::vector<std::string> args = row.args;
    args.push_back(P("b.txt"));
    const Result r = Run(args, options);
    EXPECT_EQ(r.status, 0) << row.name << ": " << r.err;
    EXPECT_EQ(r.out, row.out) << row.name;
    for (std::size_t n = 0; n < row.pieces.size(); ++n)
      EXPECT_EQ(Read("b.txt_" + std::to_string(n + 1) + ".txt"), row.pieces[n]) << row.name;
  }
}

TEST_F(CliTest, ReplaceConvertsSearchAndReplacementToTheWorkingCodePage) {
  // GBK text 中文 (D6 D0 CE C4); 文 typed in UTF-8 becomes CE C4.
  Write("g.txt", "\xD6\xD0\xCE\xC4");
  Result r = Run({"--codepage", "936", "replace", "--search", "文", "--with", "字", P("g.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  // 字 is D7 D6 in GBK. The output stays in the file's code page, and 中 before the match keeps its
  // bytes.
  EXPECT_EQ(r.out, "\xD6\xD0\xD7\xD6");
}

TEST_F(CliTest, ArgumentsTheLocaleCannotDecodeOrTheCodePageCannotHold) {
  // GBK bytes typed in a UTF-8 locale do not decode: they are taken as
  // they are, as bytes read from a file would be.
  Write("q.txt",
        "a??b\xD6\xD0"
        "c");
  Result raw =
      Run({"--codepage", "936", "replace", "--search", "\xD6\xD0", "--with", "X", P("q.txt")});
  EXPECT_EQ(raw.status, 0) << raw.err;
  // Both question marks are still there: the undecodable argument matched as the bytes D6 D0, not
  // as a substitute character.
  EXPECT_EQ(raw.out, "a??bXc");

  // 中 has no place in code page 1252; searching for its "?" stand-in
  // would replace the question marks instead.
  Result refused =
      Run({"--codepage", "1252", "replace", "--search", "中", "--with", "X", P("q.txt")});
  // The code page was given on the command line, so the arguments alone decide and this is a usage
  // error. The same problem found through a detected code page ends with 1.
  EXPECT_EQ(refused.status, kUsage);
  EXPECT_NE(refused.err.find("cannot be written in code page 1252"), std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");
}

}  // namespace
