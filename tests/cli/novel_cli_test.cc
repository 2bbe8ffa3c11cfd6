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

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class NovelCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelvra-novel-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    work_ = root_ / "work";
    fs::create_directory(work_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string P(const std::string& name) const { return (work_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(work_ / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const { return ReadFile(work_ / name); }
  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Starts the tool in a UTF-8 locale; `kill_after` (when set) ends it
  // with SIGKILL after that long.
  Result Run(const std::vector<std::string>& args,
             std::chrono::microseconds kill_after = std::chrono::microseconds(-1)) const {
    const fs::path out = root_ / "stdout", err = root_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv_strings = {KELVRA_CLI_PATH};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = {"LC_ALL=C.UTF-8"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name))
        env_strings.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    Result result;
    const int error =
        posix_spawn(&pid, KELVRA_CLI_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0);
    if (error != 0) return result;
    if (kill_after.count() >= 0) {
      std::this_thread::sleep_for(kill_after);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
  }

  fs::path root_, work_;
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
    Run({"replace", "--search", "hello", "--with", "HELLO", "--backup=.bak", P("big.txt")},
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
