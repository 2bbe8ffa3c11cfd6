// End-to-end tests of the jobs for novels and logs: convert, split
// --chapters, replace on several files with a preview or a backup.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_fixture.h"

namespace {

namespace fs = std::filesystem;

using kelvra_cli_test::Result;

class NovelCliTest : public kelvra_cli_test::CliTest {
 protected:
  // Runs the tool and ends it with SIGKILL after `delay`.
  Result RunKilledAfter(const std::vector<std::string>& args,
                        std::chrono::microseconds delay) const {
    kelvra_cli_test::RunOptions options;
    options.while_running = [delay](pid_t pid) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    };
    return Run(args, options);
  }
};

// One file the target cannot hold is named and left alone; the others
// are converted in place.
TEST_F(NovelCliTest, ConvertSeveralFilesOneRefused) {
  Write("gbk.txt", "\xD6\xD0\xCE\xC4\n");        // 中文 in GBK
  Write("emoji.txt", "ok\n\xF0\x9F\x98\x80\n");  // 😀: not in 936
  Write("big5.txt", "\xA4\xA4\xA4\xE5\n");       // 中文 in Big5
  Result r = Run({"convert", "--to", "936", P("emoji.txt"), P("big5.txt")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Read("emoji.txt"), "ok\n\xF0\x9F\x98\x80\n");
  EXPECT_NE(r.err.find(P("emoji.txt") + ": \"😀\" (U+1F600) on line 2, byte 3"), std::string::npos)
      << r.err;

  r = Run({"--codepage", "936", "convert", P("gbk.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("gbk.txt"), "中文\n");
  r = Run({"convert", "--lossy", "--to", "936", "-o", P("out.txt"), P("emoji.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.txt"), "ok\n?\n");
  EXPECT_EQ(Run({"convert", "--to", "99999", P("gbk.txt")}).status, 64);
  EXPECT_EQ(Run({"convert", "--mark", "--to", "936", P("gbk.txt")}).status, 64);
}

// What convert says of each file, to the byte, and the status it ends with.
TEST_F(NovelCliTest, ConvertSaysWhatItDidOrMet) {
  Write("gbk.txt", "\xD6\xD0\xCE\xC4\n");        // 中文 in GBK
  Write("emoji.txt", "ok\n\xF0\x9F\x98\x80\n");  // 😀: not in 936
  Write("bad.txt", "a\n\xFF\xFE\n");             // not UTF-8
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } rows[] = {
      {"done",
       {"--codepage", "936", "convert", "-o", P("a.txt"), P("gbk.txt")},
       0,
       P("gbk.txt") + ": 936 GBK to 65001 UTF-8\n"},
      {"lossy",
       {"convert", "--lossy", "--to", "936", "-o", P("b.txt"), P("emoji.txt")},
       0,
       P("emoji.txt") + ": 65001 UTF-8 to 936 GBK, 1 written as \"?\"\n"},
      {"unwritable",
       {"convert", "--to", "936", "-o", P("c.txt"), P("emoji.txt")},
       1,
       P("emoji.txt") + ": \"😀\" (U+1F600) on line 2, byte 3 cannot be written in code page 936\n"},
      {"undecodable",
       {"--codepage", "65001", "convert", "-o", P("d.txt"), P("bad.txt")},
       1,
       P("bad.txt") + ": bytes FF on line 2, byte 2 do not decode in code page 65001\n"},
  };
  for (const auto& row : rows) {
    const Result r = Run(row.args);
    EXPECT_EQ(r.status, row.status) << row.name;
    EXPECT_EQ(r.err, row.err) << row.name;
  }
}

TEST_F(NovelCliTest, ChaptersContentsAndDryRun) {
  Write("novel.txt", "序\n第一章 风起\n甲\n第二章 云涌\n乙\n");
  Result r = Run({"split", "--chapters", "--dry-run", P("novel.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\t(preface)\t1\n2\t第一章 风起\t2\n3\t第二章 云涌\t4\n");
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"novel.txt"});

  r = Run({"split", "--chapters", "--every", "2", P("novel.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\t(preface)\t1\n2\t第一章 风起\t2\n");
  EXPECT_EQ(Read("novel.txt_2.txt"), "第一章 风起\n甲\n第二章 云涌\n乙\n");
  EXPECT_EQ(Run({"split", "--chapters", "--heading", "(", P("novel.txt")}).status, 64);
}

// The preview prints what the replace then does; several files get a
// count each, and --backup keeps the originals.
TEST_F(NovelCliTest, ReplacePreviewThenBackup) {
  Write("a.txt", "a colour\nnone\r\nmy colour, your colour\n");
  Write("b.txt", "\xD1\xD5\xC9\xAB colour\n");  // 颜色 in GBK
  Result r = Run(
      {"replace", "--search", "colour", "--with", "color", "--dry-run", P("a.txt"), P("b.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string a = P("a.txt"), b = P("b.txt");
  EXPECT_EQ(r.out, a + ":1: - a colour\n" + a + ":1: + a color\n" + a +
                       ":3: - my colour, your colour\n" + a + ":3: + my color, your color\n" + a +
                       ": 3 changes\n" + b + ":1: - 颜色 colour\n" + b + ":1: + 颜色 color\n" + b +
                       ": 1 change\n");
  EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"a.txt", "b.txt"}));

  r = Run({"replace", "--search", "colour", "--with", "color", "--backup", P("a.txt"),
           P("missing.txt"), P("b.txt")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, a + ": 3 changes\n" + b + ": 1 change\n");
  EXPECT_EQ(Read("a.txt"), "a color\nnone\r\nmy color, your color\n");
  EXPECT_EQ(Read("a.txt~"), "a colour\nnone\r\nmy colour, your colour\n");
  EXPECT_EQ(Read("b.txt"), "\xD1\xD5\xC9\xAB color\n");
  EXPECT_EQ(Read("b.txt~"), "\xD1\xD5\xC9\xAB colour\n");

  // Files with a byte-order mark keep it, and UTF-16 stays UTF-16.
  using namespace std::string_literals;
  Write("u16.txt", "\xFF\xFE\x2D\x4E \0c\0o\0l\0o\0u\0r\0\n\0"s);  // 中 colour
  Write("u8.txt", "\xEF\xBB\xBF\xE4\xB8\xAD colour\n");
  r = Run({"replace", "--search", "colour", "--with", "color", P("u16.txt"), P("u8.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("u16.txt"), "\xFF\xFE\x2D\x4E \0c\0o\0l\0o\0r\0\n\0"s);
  EXPECT_EQ(Read("u8.txt"), "\xEF\xBB\xBF\xE4\xB8\xAD color\n");

  // A text that is not ASCII goes into the file's code page from its first
  // line, even when the file shows that page only past the first block.
  const std::string ascii(600000, 'a');
  Write("late.txt", ascii + "\xD6\xD0\n");  // 中 in GBK, 586 KiB in
  Write("late2.txt", ascii + "\xD6\xD0\n");
  r = Run({"replace", "--search", "a", "--with", "é", P("late.txt"), P("late2.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string gbk;
  for (std::size_t i = 0; i < ascii.size(); ++i) gbk += "\xA8\xA6";  // é in GBK
  EXPECT_TRUE(Read("late.txt") == gbk + "\xD6\xD0\n");
  EXPECT_TRUE(Read("late2.txt") == gbk + "\xD6\xD0\n");
}

// Killed at any moment, the job leaves the file as it was, and a backup
// only whole.
TEST_F(NovelCliTest, BackupWholeWhenKilled) {
  std::string text;
  for (int i = 0; text.size() < (24u << 20); ++i) text += "line " + std::to_string(i) + " hello\n";
  Write("big.txt", text);
  for (int delay : {0, 2000, 5000, 10000, 20000, 40000, 80000}) {
    SCOPED_TRACE(delay);
    fs::remove(work_ / "big.txt.bak");
    RunKilledAfter(
        {"replace", "--search", "hello", "--with", "HELLO", "--backup=.bak", P("big.txt")},
        std::chrono::microseconds(delay));
    const std::string now = Read("big.txt");
    if (now != text) {  // the job finished: the result is whole too
      EXPECT_EQ(now.size(), text.size());
      EXPECT_EQ(now.find("hello"), std::string::npos);
      Write("big.txt", text);
    }
    if (fs::exists(work_ / "big.txt.bak")) {
      EXPECT_TRUE(Read("big.txt.bak") == text);
    }
    for (const std::string& name : WorkFiles()) {
      EXPECT_TRUE(name == "big.txt" || name == "big.txt.bak") << name;
    }
  }
}

}  // namespace
