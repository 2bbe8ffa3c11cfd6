// End-to-end tests of the checked joins and the line splits: the built
// kelvra-cli (and sha256sum, the manifest's other reader) run on small
// files in a fresh folder.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// POSIX leaves the declaration of this to the program. Run hands it to posix_spawnp so that the
// child gets the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The tests compare this line and kNotLarger with the whole of standard error, so one extra
// warning from a split fails them. kMergeDone can follow other lines.
const std::string kSplitDone = "切割完毕！！收工！！！\n";
const std::string kNotLarger = "文件大小小于或等于分割数\n";
const std::string kMergeDone = "OK!!完工！！！\n";

// The status stays -1 when the program could not be started, which matches none of the statuses
// the tests expect.
struct Result {
  int status = -1;
  std::string err;
};

// Gives each test a new folder and runs programs inside it, so that what one test leaves cannot
// reach another.
class ProofCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelvra-proof-XXXXXX").string();
    // mkdtemp writes the folder's real name over the X's, so it needs the string's own writable
    // buffer; dir_ is taken from it only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The full path of a file in the test's folder. A bare name reaches the same file from a child,
  // but tests pass this one where the expected message holds the full path.
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a program is run on it. Binary mode keeps "\r\n" and NUL bytes as given.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // A file that is missing reads as an empty string, so absence has to be tested with Exists.
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool Exists(const std::string& name) const { return fs::exists(dir_ / name); }

  // Runs `program` with `args`, standard error captured, in the test's folder.
  Result Run(const std::string& program, const std::vector<std::string>& args) const {
    const fs::path err = dir_ / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is dropped: these tests judge by the status, standard error and the files
    // left in the folder.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> strings = {program};
    strings.insert(strings.end(), args.begin(), args.end());
    // The pointers lead into `strings`, which must not grow or change from here until the spawn.
    // The list starts with the program's name and ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    // The child inherits the working folder, so the test moves there just for the spawn and goes
    // back at once. The folder belongs to the whole process, so Run must not be used from several
    // threads. A relative program path with a slash would be looked up from dir_.
    const fs::path here = fs::current_path();
    fs::current_path(dir_);
    pid_t pid = 0;
    // The result is an error number, not -1 with errno. A name without a slash, such as sha256sum,
    // is searched for in PATH.
    const int spawned =
        posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    fs::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    Result result;
    EXPECT_EQ(spawned, 0) << program;
    if (spawned != 0) return result;
    int status = 0;
    // A signal can interrupt the wait with -1 before the child has ended; the wait is then taken
    // up again.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // A child ended by a signal gets 128 plus its number, as in a shell: SIGSEGV, 11, gives 139. A
    // crash is thus never taken for an expected 0, 1 or 64.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(err, std::ios::binary);
    result.err.assign(std::istreambuf_iterator<char>(in), {});
    // The capture file lies in the test's own folder; removing it keeps it out of later listings
    // of dir_.
    fs::remove(err);
    return result;
  }
  Result Kelvra(const std::vector<std::string>& args) const { return Run(KELVRA_CLI_PATH, args); }

  fs::path dir_;
};

TEST_F(ProofCliTest, ChecksumManifestIsReadBySha256sumAndByTheVerifiedMerge) {
  const struct {
    std::string option, manifest, reader;
  } kinds[] = {{"--checksum", ".sha256", "sha256sum"}, {"--fast-checksum", ".xxh128", "xxh128sum"}};
  // The byte path hashes while it copies; the text path reads its pieces
  // back. Names with a backslash or a line break are escaped where each
  // reader needs it.
  for (const auto& kind : kinds) {
    for (const std::string file : {"data.bin", "novel.txt", "back\\slash.bin", "line\nbreak.bin"}) {
      // A plain count of 9 bytes cuts after byte 18, between the "\r" and the "\n". The name at
      // the end makes the content differ from the previous round's, so an old "joined" cannot pass
      // for a new one.
      const std::string content =
          "line one\nline two\r\n\xE4\xB8\xAD\xE6\x96\x87 and more\n" + file;
      Write(file, content);
      Result split = Kelvra({"--codepage", "65001", "split", "--bytes", "9", kind.option, file});
      ASSERT_EQ(split.status, 0) << file << split.err;
      EXPECT_EQ(split.err, kSplitDone) << file;
      // xxh128sum 0.8.1 (Debian's) reads no escaped line, and a line break
      // cannot stand unescaped: such a name is for later versions.
      if (kind.reader == "sha256sum" || file.find('\n') == std::string::npos) {
        // The reader looks up the names in the manifest from its working folder, which Run has
        // made the test's folder. With --strict a malformed line also fails the check.
        Result check = Run(kind.reader, {"-c", "--strict", "--quiet", file + kind.manifest});
        EXPECT_EQ(check.status, 0) << file << ": " << check.err;
      }

      Result merge =
          Kelvra({"merge", "--plain", "--verify", P(file + kind.manifest), "-o", P("joined")});
      EXPECT_EQ(merge.status, 0) << file << merge.err;
      EXPECT_NE(merge.err.find(kMergeDone), std::string::npos) << merge.err;
      EXPECT_EQ(Read("joined"), content) << file;
    }
  }
}

// The 200 bytes make four pieces of 50. Piece 3 is changed but keeps its size, 49 + 1, so only the
// checksum can tell; piece 4 is removed as well, yet the message must name piece 3 alone.
TEST_F(ProofCliTest, VerifiedMergeNamesTheFirstBadPieceAndLeavesNothing) {
  Write("d.bin", std::string(100, 'x') + std::string(100, 'y'));
  ASSERT_EQ(Kelvra({"split", "--bytes", "50", "--checksum", "d.bin"}).status, 0);
  Write("d.bin_3.bin", std::string(49, 'y') + "Y");
  fs::remove(P("d.bin_4.bin"));
  Result r = Kelvra({"merge", "--plain", "--verify", P("d.bin.sha256"), "-o", P("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Piece has the wrong checksum: " + P("d.bin_3.bin") + "\n");
  EXPECT_FALSE(Exists("out"));

  // Every file named in these rows is still there from the split above, so a missing input cannot
  // be the reason for the status 64.
  const struct {
    const char* name;
    std::vector<std::string> args;
  } usage[] = {
      {"FILEs beside --verify",
       {"merge", "--plain", "--verify", "d.bin.sha256", "-o", "out", "d.bin_1.bin"}},
      {"--verify without --plain", {"merge", "--verify", "d.bin.sha256", "-o", "out"}},
      {"--series with two FILEs", {"merge", "--series", "-o", "out", "d.bin_1.bin", "d.bin_2.bin"}},
      {"--series with a FILE that is no piece", {"merge", "--series", "-o", "out", "d.bin"}},
      {"--whole-lines without --bytes", {"split", "--lines", "3", "--whole-lines", "d.bin"}},
  };
  for (const auto& row : usage) {
    EXPECT_EQ(Kelvra(row.args).status, 64) << row.name;
    EXPECT_FALSE(Exists("out")) << row.name;
  }
}

// A manifest that names files outside its folder, or is no file at all,
// is refused at once: nothing is read, nothing hangs.
TEST_F(ProofCliTest, VerifiedMergeRefusesManifestsThatLeaveTheirFolder) {
  const std::string sum(64, 'a');
  Write("abs.sha256", "# size 100\n" + sum + "  /dev/zero\n" + sum + "  x\n");
  Write("up.sha256", sum + "  ../etc/passwd\n" + sum + "  x\n");
  const struct {
    const char* manifest;
    std::string err;
  } rows[] = {
      {"abs.sha256", "(line 2: not the name of a file in the manifest's own folder)"},
      {"up.sha256", "(line 1: not the name of a file in the manifest's own folder)"},
      {"/dev/zero", "Not a checksum manifest: /dev/zero (not a regular file)"},
  };
  for (const auto& row : rows) {
    Result r = Kelvra({"merge", "--plain", "--verify", row.manifest, "-o", P("out")});
    EXPECT_EQ(r.status, 1) << row.manifest;
    EXPECT_NE(r.err.find(row.err), std::string::npos) << row.manifest << ": " << r.err;
    EXPECT_FALSE(Exists("out")) << row.manifest;
  }
}

// A file split into five pieces, then into three: pieces 4 and 5 are left
// from the first split. A manifest beside the series says where it ends;
// without one, the pieces' times show it.
TEST_F(ProofCliTest, SeriesMergeStopsWhereTheLastSplitEnded) {
  // Five parts of these 500 bytes are 100 each, while three parts must be larger. That is why an
  // old manifest meets the wrong size already at piece 1.
  std::string content;
  for (int i = 0; i < 500; ++i) content += static_cast<char>('a' + i % 26);
  const auto age = [&](const std::string& name) {
    // The first entry is the access time, the second the modification time. Both go to a moment in
    // 2001, so the order of the files does not hang on how fast two splits follow each other.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, P(name).c_str(), old, 0), 0) << name;
  };
  const struct {
    const char* name;
    std::string first, second;  // the two splits' sum options ("" for none)
    int status;
    std::vector<std::string> said;  // lines of standard error, in part
    bool joined;                    // the output is the input (else absent)
  } rows[] = {
      {"re-split with sums",
       "--checksum",
       "--fast-checksum",
       0,
       {"checked against " + P("f.bin.xxh128"),
        "Pieces 4 to 5 are not in " + P("f.bin.xxh128") + ": left out", "Verified: 3 pieces"},
       true},
      {"re-split without sums",
       "",
       "",
       0,
       {"Warning: " + P("f.bin_4.bin") +
        " is older than a piece before it: pieces from 4 on may be "
        "left from an earlier split"},
       false},
      {"a manifest the re-split did not renew",
       "--checksum",
       "",
       1,
       {"checked against " + P("f.bin.sha256"), "Piece has the wrong size: " + P("f.bin_1.bin")},
       false},
  };
  for (const auto& row : rows) {
    // Pieces or manifests of the row before would change where this row's series ends.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    Write("f.bin", content);
    std::vector<std::string> first = {"split", "--parts", "5", "f.bin"};
    // Position 3 lies just before the file: split --parts 5 --checksum f.bin.
    if (!row.first.empty()) first.insert(first.begin() + 3, row.first);
    ASSERT_EQ(Kelvra(first).status, 0) << row.name;
    // Everything the first split made is aged, its manifest too. The second split then renews
    // pieces 1 to 3, and 4 and 5 stay old.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename() != "f.bin") age(entry.path().filename().string());
    }
    std::vector<std::string> second = {"split", "--parts", "3", "f.bin"};
    if (!row.second.empty()) second.insert(second.begin() + 3, row.second);
    ASSERT_EQ(Kelvra(second).status, 0) << row.name;

    Result r = Kelvra({"merge", "--series", "-o", P("out"), P("f.bin_1.bin")});
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.err;
    for (const std::string& line : row.said) {
      EXPECT_NE(r.err.find(line), std::string::npos) << row.name << ": " << r.err;
    }
    // The row with status 0 and `joined` false ends in a warning; nothing is checked about its
    // output.
    if (row.joined) {
      EXPECT_EQ(Read("out"), content) << row.name;
    } else if (row.status != 0) {
      EXPECT_FALSE(Exists("out")) << row.name;
    }
  }
}

// With eleven pieces, sorting by name would put 10 and 11 before 2; the contents "1;" to "11;"
// show the order used.
TEST_F(ProofCliTest, SeriesMergeJoinsInNumericOrderAndRefusesGaps) {
  std::string expected;
  for (int n = 1; n <= 11; ++n) {
    Write("p.log_" + std::to_string(n) + ".log", std::to_string(n) + ";");
    expected += std::to_string(n) + ";";
  }
  Result r = Kelvra({"merge", "--series", "-o", P("out"), P("p.log_1.log")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out"), expected);
  EXPECT_EQ(r.err, "Series " + P("p.log_N.log") + ": ends at 11 (" + P("p.log_12.log") +
                       " does not exist)\n" + kMergeDone);

  fs::remove(P("out"));
  // Two neighbours and a single piece are taken out. The series must still be seen to end at 11,
  // not at the first gap, and all three numbers must be reported.
  fs::remove(P("p.log_4.log"));
  fs::remove(P("p.log_5.log"));
  fs::remove(P("p.log_9.log"));
  r = Kelvra({"merge", "--series", "-o", P("out"), P("p.log_1.log")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ends at 11"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Missing from the series: 4, 5, 9; nothing written"), std::string::npos)
      << r.err;
  EXPECT_FALSE(Exists("out"));
}

TEST_F(ProofCliTest, LineSplitsKeepLinesWhole) {
  // In "whole lines" the limit is 4 bytes: "aa\n" has 3 and the next line does not fit, "bbbbbb\n"
  // has 7 and gets a piece to itself, and "c\nd\n" fills 4 exactly. The UTF-16 text is given its
  // length, 10, because it holds NUL bytes, and its literal is broken after \xFE so that the "a"
  // is not read as another hex digit.
  const struct {
    const char* name;
    std::string content;
    std::vector<std::string> mode;
    std::string err;
    std::vector<std::string> pieces;
  } rows[] = {
      {"lines", "a\nb\r\nc\rd", {"--lines", "2"}, kSplitDone, {"a\nb\r\n", "c\rd"}},
      {"whole lines",
       "aa\nbbbbbb\nc\nd\n",
       {"--bytes", "4", "--whole-lines"},
       kSplitDone,
       {"aa\n", "bbbbbb\n", "c\nd\n"}},
      {"one piece would hold all", "a\nb\n", {"--lines", "2"}, kNotLarger, {}},
      {"UTF-16 with a mark, decoded",
       std::string("\xFF\xFE"
                   "a\0\n\0b\0\n\0",
                   10),
       {"--lines", "1"},
       kSplitDone,
       {"a\n", "b\n"}},
  };
  for (const auto& row : rows) {
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    Write("t.txt", row.content);
    std::vector<std::string> args = {"--codepage", "65001", "split"};
    args.insert(args.end(), row.mode.begin(), row.mode.end());
    args.push_back("t.txt");
    Result r = Kelvra(args);
    // A row without pieces is a refused split, which ends with status 1.
    EXPECT_EQ(r.status, row.pieces.empty() ? 1 : 0) << row.name;
    EXPECT_EQ(r.err, row.err) << row.name;
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      EXPECT_EQ(Read("t.txt_" + std::to_string(i + 1) + ".txt"), row.pieces[i])
          << row.name << ", piece " << i + 1;
    }
    // No piece may follow the last one expected; for a refused split this checks that not even
    // piece 1 was written.
    EXPECT_FALSE(Exists("t.txt_" + std::to_string(row.pieces.size() + 1) + ".txt")) << row.name;
  }
}

}  // namespace
