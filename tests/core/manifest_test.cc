/*
 * Formats and parses checksum manifests, writes them beside split files, and merges the pieces
 * back under their control. The first tests work on manifest text alone, through FormatManifest
 * and ParseManifest; the later ones split a file with SplitBinaryWithManifest and give the result
 * to MergeVerified. VerifiedMergeTest makes a new split before each of its tests, and its table
 * tests spoil that split row by row, then restore the manifest and the pieces for the next row.
 * The batch size changed by the streaming test outlives a test, so it has to be put back.
 */
#include "core/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/text_file.h"
#include "test_util.h"

namespace kelvra {
namespace {

using testing::Exists;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Well-formed SHA-256 sums, 64 lower-case hex digits, that belong to no data used here. They serve
// where just the form of a line matters.
const std::string kSumA(64, 'a');
const std::string kSumB = std::string(63, '0') + "f";

// The same seed gives the same bytes, so two inputs that must differ need different seeds.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order; sorting lets two listings be compared with ==.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ManifestTest, FormatAndParseRoundTrip) {
  // XXH128 sums have 32 hex digits, half the length of SHA-256.
  const std::string fast_a(32, 'a'), fast_b = std::string(31, '0') + "9";
  // A size of -1 means that none is known, while 0 is a real size. The second row has both, so the
  // text must keep them apart, and its piece name holds a backslash, a line feed and a carriage
  // return that must come back unchanged.
  const Manifest rows[] = {
      {HashKind::kSha256,
       {{"b.bin_1.bin", kSumA, 10}, {"b.bin_2.bin", kSumB, 3}},
       {"b.bin", kSumA, 13}},
      {HashKind::kSha256, {{"we\\ird\nname\r", kSumB, 0}}, {"a b", kSumA, -1}},
      {HashKind::kSha256, {}, {"only", kSumB, 7}},
      // The fast form keeps no sizes.
      {HashKind::kXxh128,
       {{"b.bin_1.bin", fast_a, -1}, {"b.bin_2.bin", fast_b, -1}},
       {"b.bin", fast_b, -1}},
  };
  for (const Manifest& row : rows) {
    const std::string text = FormatManifest(row);
    const ManifestParse parse = ParseManifest(text);
    ASSERT_TRUE(parse.ok) << text << parse.error;
    EXPECT_EQ(parse.manifest.kind, row.kind) << text;
    // Has to be an ASSERT: the loop below indexes the parsed pieces by the row's count.
    ASSERT_EQ(parse.manifest.pieces.size(), row.pieces.size()) << text;
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      EXPECT_EQ(parse.manifest.pieces[i].name, row.pieces[i].name) << text;
      EXPECT_EQ(parse.manifest.pieces[i].sum, row.pieces[i].sum) << text;
      EXPECT_EQ(parse.manifest.pieces[i].size, row.pieces[i].size) << text;
    }
    EXPECT_EQ(parse.manifest.whole.name, row.whole.name) << text;
    EXPECT_EQ(parse.manifest.whole.sum, row.whole.sum) << text;
    EXPECT_EQ(parse.manifest.whole.size, row.whole.size) << text;
  }
}

TEST(ManifestTest, ReadsManifestsOfOtherMakersAndRefusesOtherText) {
  // What sha256sum itself writes: no size comments, binary-mode stars,
  // capitals, CR LF lines; the last line is then the whole input.
  const ManifestParse plain = ParseManifest("# made by hand\r\n" + kSumA + " *x_1\r\n\n" +
                                            std::string(64, 'F') + "  x\r\n");
  ASSERT_TRUE(plain.ok) << plain.error;
  // Two sum lines give one piece, since the last one was taken as the whole input.
  ASSERT_EQ(plain.manifest.pieces.size(), 1u);
  EXPECT_EQ(plain.manifest.pieces[0].name, "x_1");
  EXPECT_EQ(plain.manifest.pieces[0].size, -1);
  EXPECT_EQ(plain.manifest.whole.name, "x");
  // The capitals come back in lower case, so sums can be compared as plain strings.
  EXPECT_EQ(plain.manifest.whole.sum, std::string(64, 'f'));

  // Each text should fail for the reason in its name, so the rest of it is kept well formed: "not
  // hex" still has 64 characters, for example. The NUL is added as a string of length 1, because a
  // literal would end at it.
  const struct {
    const char* name;
    std::string text;
  } bad[] = {
      {"empty", ""},
      {"comments only", "# size 3\n"},
      {"short sum", std::string(63, 'a') + "  x\n"},
      {"not hex", std::string(63, 'a') + "g  x\n"},
      {"one space", kSumA + " x\n"},
      {"no name", kSumA + "  \n"},
      {"bad escape", "\\" + kSumA + "  a\\tb\n"},
      {"two whole lines", "# whole 1\n" + kSumA + "  x\n# whole 1\n" + kSumA + "  y\n"},
      {"kinds mixed", kSumA + "  x\n" + std::string(32, 'a') + "  y\n"},
      // Names that leave the manifest's folder are refused unread.
      {"absolute name", "# size 100\n" + kSumA + "  /dev/zero\n" + kSumB + "  x\n"},
      {"a folder in the name", kSumA + "  ../x\n" + kSumB + "  x\n"},
      {"a name in a subfolder", kSumA + "  sub/x_1\n" + kSumB + "  x\n"},
      {"the folder itself", kSumA + "  ..\n" + kSumB + "  x\n"},
      {"a whole line elsewhere", kSumA + "  x_1\n" + kSumB + "  /etc/passwd\n"},
      {"a NUL byte in the name", kSumA + "  x" + std::string(1, '\0') + "/y\n" + kSumB + "  x\n"},
      {"a line longer than any name",
       kSumA + "  " + std::string(ManifestReader::kMaxLine, 'n') + "\n"},
  };
  for (const auto& row : bad) EXPECT_FALSE(ParseManifest(row.text).ok) << row.name;

  // A long remark is no reason to refuse a manifest.
  const ManifestParse remark =
      ParseManifest("# " + std::string(3 * ManifestReader::kMaxLine, 'r') + "\n" + kSumA + "  x\n");
  EXPECT_TRUE(remark.ok) << remark.error;
}

// Each kind escapes a name as its reader reads it back: sha256sum every
// backslash, xxh128sum (0.8.1 reads no escaped line) only a line break.
TEST(ManifestTest, NamesAreEscapedAsEachReaderReadsThem) {
  const std::string fast(32, 'c');
  // Once a name holds a line break, both kinds put a backslash before the sum and double the
  // backslashes in the name. The kinds differ for "x\y", which has no break: SHA-256 escapes it
  // and XXH128 writes it as it is.
  const struct {
    HashKind kind;
    std::string name;
    std::string line;  // the whole line as written
  } rows[] = {
      {HashKind::kSha256, "a\nb\\c", "\\" + kSumA + "  a\\nb\\\\c\n"},
      {HashKind::kSha256, "x\\y", "\\" + kSumA + "  x\\\\y\n"},
      {HashKind::kXxh128, "a\nb\\c\r", "\\" + fast + "  a\\nb\\\\c\\r\n"},
      {HashKind::kXxh128, "x\\y", fast + "  x\\y\n"},
  };
  for (const auto& row : rows) {
    const std::string sum = row.kind == HashKind::kSha256 ? kSumA : fast;
    const std::string text = FormatManifest({row.kind, {}, {row.name, sum, -1}});
    // Finds the sum and steps back one character when a leading backslash is expected. Comparing
    // up to the end of the text also shows that the whole line comes last.
    EXPECT_EQ(text.substr(text.find(sum) - (row.line[0] == '\\' ? 1 : 0)), row.line) << row.name;
    const ManifestParse parse = ParseManifest(text);
    ASSERT_TRUE(parse.ok) << parse.error;
    EXPECT_EQ(parse.manifest.whole.name, row.name);
  }
}

// Both kinds of sum, each fed its own way (XXH3 reads the input itself
// beside the kernel copy): sizes that are no multiple of a page or of a
// copy block, a one-piece input, an empty one.
TEST(SplitManifestTest, SumsAreThoseOfThePiecesWritten) {
  // The one-piece and empty inputs must end in kDone with a manifest as well; the split by lines
  // refuses such inputs.
  const struct {
    const char* name;
    std::size_t size;
    std::int64_t chunk;
  } rows[] = {
      {"pieces of several copy blocks", (9u << 20) + 5, (4 << 20) + 1},
      {"odd small pieces", 10007, 4097},
      {"one piece", 5000, 5000},
      {"empty", 0, 1},
  };
  for (HashKind kind : {HashKind::kSha256, HashKind::kXxh128}) {
    for (const auto& row : rows) {
      TempDir dir;
      const std::string input = dir.Path("b.bin");
      const std::string bytes = RandomBytes(row.size, 3);
      WriteBytes(input, bytes);
      const Outcome outcome =
          SplitBinaryWithManifest(input, static_cast<std::int64_t>(row.size), row.chunk, kind);
      ASSERT_EQ(outcome.status, Status::kDone) << row.name;
      const ManifestParse parse = ParseManifest(ReadBytes(ManifestPath(input, kind)));
      ASSERT_TRUE(parse.ok) << row.name << parse.error;
      // The count is checked first, as the loop takes it as the bound for indexing the manifest.
      ASSERT_EQ(parse.manifest.pieces.size(), static_cast<std::size_t>(outcome.count)) << row.name;
      std::string joined;
      for (std::int64_t i = 0; i < outcome.count; ++i) {
        const std::string piece = ReadBytes(PieceName(input, i + 1));
        // The sum is taken again from the piece as read back from disk, so it covers what was
        // written and not just what passed through the split. Pieces count from 1, the manifest's
        // list from 0.
        EXPECT_EQ(parse.manifest.pieces[static_cast<std::size_t>(i)].sum, HashHex(kind, piece))
            << row.name << ", piece " << i + 1;
        joined += piece;
      }
      // Right sums alone would not show pieces cut at wrong places or out of order; the joined
      // bytes do.
      EXPECT_EQ(joined, bytes) << row.name;
      EXPECT_EQ(parse.manifest.whole.sum, HashHex(kind, bytes)) << row.name;
    }
  }
}

// A byte split of 10 000 bytes into pieces of 3 000 (the last 4 000) with
// its manifest, and what sha256sum would find in it.
class VerifiedMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = dir_.Path("b.bin");
    WriteBytes(input_, RandomBytes(10000, 1));
    // 10000 is 3 times 3000 with 1000 left over, and the last piece takes the rest. A failure here
    // keeps the test body from running.
    ASSERT_EQ(SplitBinaryWithManifest(input_, 10000, 3000).status, Status::kDone);
  }
  std::string Piece(int n) const { return PieceName(input_, n); }

  // The fixture is built anew for each test, so damage done in one test does not reach another.
  TempDir dir_;
  std::string input_;
};

TEST_F(VerifiedMergeTest, ManifestRoundTrip) {
  const ManifestParse parse = ParseManifest(ReadBytes(ManifestPath(input_)));
  ASSERT_TRUE(parse.ok) << parse.error;
  // Takes the sums from the files themselves, in this order: indices 0 to 2 are the pieces and 3
  // is the input.
  const std::vector<FileSum> sums = SumFiles({Piece(1), Piece(2), Piece(3), input_});
  ASSERT_EQ(parse.manifest.pieces.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The manifest holds bare file names, not paths.
    EXPECT_EQ(parse.manifest.pieces[i].name, "b.bin_" + std::to_string(i + 1) + ".bin");
    EXPECT_EQ(parse.manifest.pieces[i].sum, sums[i].sum);
    EXPECT_EQ(parse.manifest.pieces[i].size, i < 2 ? 3000 : 4000);
  }
  EXPECT_EQ(parse.manifest.whole.name, "b.bin");
  EXPECT_EQ(parse.manifest.whole.sum, sums[3].sum);
  EXPECT_EQ(parse.manifest.whole.size, 10000);

  const std::string output = dir_.Path("out");
  const VerifyOutcome outcome = MergeVerified(ManifestPath(input_), output);
  EXPECT_EQ(outcome.status, Status::kDone);
  // The count covers the pieces, not the whole line.
  EXPECT_EQ(outcome.count, 3);
  EXPECT_EQ(ReadBytes(output), ReadBytes(input_));

  // The read-back form writes the same manifest for the same pieces.
  const std::string before = ReadBytes(ManifestPath(input_));
  // Removed first, so the manifest compared below must have been written by the next call.
  std::filesystem::remove(ManifestPath(input_));
  WriteManifestAfterSplit(input_, 3);
  EXPECT_EQ(ReadBytes(ManifestPath(input_)), before);
}

TEST_F(VerifiedMergeTest, EveryDamageIsNamedAndLeavesNoOutput) {
  // Same size and same cut but other bytes, so a piece borrowed from this split has the right
  // length and can be told by its sum alone.
  const std::string other = dir_.Path("other.bin");
  WriteBytes(other, RandomBytes(10000, 2));
  ASSERT_EQ(SplitBinary(other, 10000, 3000).status, Status::kDone);
  const auto flip = [](const std::string& path, std::size_t at) {
    std::string bytes = ReadBytes(path);
    // Changes one bit and leaves the size alone, so the size check cannot catch it.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    WriteBytes(path, bytes);
  };
  const struct Row {
    const char* name;
    std::function<void()> damage;
    Status status;
    std::string named;
  } rows[] = {
      {"missing piece", [&] { std::filesystem::remove(Piece(2)); }, Status::kMissing, Piece(2)},
      {"truncated piece", [&] { std::filesystem::resize_file(Piece(3), 3999); }, Status::kWrongSize,
       Piece(3)},
      {"flipped byte", [&] { flip(Piece(2), 1234); }, Status::kWrongSum, Piece(2)},
      {"piece from another split",
       [&] {
         // The piece is already there, and copy_file would fail on it without this option.
         std::filesystem::copy_file(PieceName(other, 2), Piece(2),
                                    std::filesystem::copy_options::overwrite_existing);
       },
       Status::kWrongSum, Piece(2)},
      {"wrong sum before a missing piece",
       [&] {
         // Two faults at once: the one that comes first in the manifest must be named. Piece 1 is
         // wrong and piece 3 is missing, so the result is kWrongSum for piece 1.
         flip(Piece(1), 0);
         std::filesystem::remove(Piece(3));
       },
       Status::kWrongSum, Piece(1)},
      {"missing piece before a wrong sum",
       [&] {
         // The same with the order turned round: piece 2 is missing before piece 3 is wrong.
         std::filesystem::remove(Piece(2));
         flip(Piece(3), 9);
       },
       Status::kMissing, Piece(2)},
      {"whole line that the pieces do not give",
       [&] {
         std::string text = ReadBytes(ManifestPath(input_));
         // The line break in the search text keeps it from matching piece names such as
         // "b.bin_1.bin". The 64 digits of the sum stand right before the two spaces, so this is
         // the first digit.
         const std::size_t at = text.rfind("  b.bin\n") - 64;
         // Swaps one hex digit for another, so the manifest still parses and just the comparison
         // with the joined pieces fails.
         text[at] = text[at] == '0' ? '1' : '0';
         WriteBytes(ManifestPath(input_), text);
       },
       Status::kWrongWhole, "b.bin"},
  };
  for (const Row& row : rows) {
    const std::string pristine = ReadBytes(ManifestPath(input_));
    const std::string output = dir_.Path("out");
    // An output from before must survive a failed merge, which shows that the result is not
    // written straight over it.
    WriteBytes(output, "earlier");
    row.damage();
    // Listed after the damage and before the merge, so any difference comes from the merge.
    const std::vector<std::string> files = FilesIn(dir_.path());
    const VerifyOutcome outcome = MergeVerified(ManifestPath(input_), output);
    EXPECT_EQ(outcome.status, row.status) << row.name;
    // A bad piece is named by its path, the whole by its bare name from the manifest.
    EXPECT_EQ(outcome.file, row.named) << row.name;
    EXPECT_EQ(ReadBytes(output), "earlier") << row.name;
    EXPECT_EQ(FilesIn(dir_.path()), files) << row.name << ": a temporary file stayed";
    // Back to a whole split for the next row.
    WriteBytes(ManifestPath(input_), pristine);
    // The input itself is never damaged, so splitting it again brings back missing, shortened and
    // changed pieces alike.
    ASSERT_EQ(SplitBinary(input_, 10000, 3000).status, Status::kDone);
  }
}

// Names, kinds of file and manifests that a verified merge must not
// follow: each is refused before anything is read from it, and without
// waiting (a FIFO) or reading forever (a device).
TEST_F(VerifiedMergeTest, TouchesNothingOutsideTheFolderAndOnlyRegularFiles) {
  const std::string outside = TempDir().path();  // gone: a name that does not exist
  // The same path as Piece(2), which the helper below has removed by the time the FIFO is made.
  const std::string fifo = dir_.Path("b.bin_2.bin");
  const auto replace_piece_2 = [&](const std::function<void()>& make) {
    // The old piece has to go first: creating a link or a FIFO fails when the name is taken.
    std::filesystem::remove(Piece(2));
    make();
  };
  const struct Row {
    const char* name;
    std::function<void()> setup;
    Status status;  // kDone: a FileError naming `error` is expected
    std::string error;
  } rows[] = {
      {"an absolute name with a size",
       [&] {
         WriteBytes(ManifestPath(input_),
                    "# size 100\n" + kSumA + "  /dev/zero\n" + kSumB + "  b.bin\n");
       },
       Status::kBadManifest,
       {}},
      {"a name in another folder",
       [&] {
         WriteBytes(ManifestPath(input_), kSumA + "  ../" +
                                              std::filesystem::path(outside).filename().string() +
                                              "\n" + kSumB + "  b.bin\n");
       },
       Status::kBadManifest,
       {}},
      {"a piece that links outside",
       [&] {
         replace_piece_2([&] { std::filesystem::create_symlink("/etc/hostname", Piece(2)); });
       },
       Status::kDone, "Not a regular file"},
      {"a piece that is a FIFO",
       [&] { replace_piece_2([&] { ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); }); }, Status::kDone,
       "Not a regular file"},
      {"a piece that is a device",
       [&] { replace_piece_2([&] { std::filesystem::create_symlink("/dev/zero", Piece(2)); }); },
       Status::kDone, "Not a regular file"},
  };
  for (const Row& row : rows) {
    const std::string pristine = ReadBytes(ManifestPath(input_));
    const std::string output = dir_.Path("out");
    row.setup();
    // There are two ways to refuse: a bad name in the manifest is reported in the outcome, while a
    // listed piece of the wrong kind throws FileError.
    if (row.status != Status::kDone) {
      const VerifyOutcome outcome = MergeVerified(ManifestPath(input_), output);
      EXPECT_EQ(outcome.status, row.status) << row.name;
      EXPECT_NE(outcome.detail.find("the manifest's own folder"), std::string::npos)
          << row.name << ": " << outcome.detail;
    } else {
      try {
        MergeVerified(ManifestPath(input_), output);
        ADD_FAILURE() << row.name << ": no error";
      } catch (const FileError& e) {
        // The message must give the path of piece 2, a closing quote and a full stop, then the
        // reason.
        EXPECT_NE(std::string(e.what()).find(Piece(2) + "\". " + row.error), std::string::npos)
            << row.name << ": " << e.what();
      }
    }
    EXPECT_FALSE(Exists(output)) << row.name;
    WriteBytes(ManifestPath(input_), pristine);
    // Piece 2 may be a link or a FIFO here. Removing it deletes the link and not its target, and
    // lets the split write a regular file under that name.
    std::filesystem::remove(Piece(2));
    ASSERT_EQ(SplitBinary(input_, 10000, 3000).status, Status::kDone);
  }

  // A manifest that is no regular file is no list of pieces: /dev/zero
  // would be read without end.
  const std::string fifo_list = dir_.Path("fifo.sha256");
  // Nobody writes to this FIFO, so a plain open for reading would wait forever and hang the test.
  ASSERT_EQ(::mkfifo(fifo_list.c_str(), 0600), 0);
  for (const std::string& manifest : {std::string("/dev/zero"), fifo_list}) {
    const VerifyOutcome outcome = MergeVerified(manifest, dir_.Path("out"));
    EXPECT_EQ(outcome.status, Status::kBadManifest) << manifest;
    EXPECT_EQ(outcome.detail, "not a regular file") << manifest;
  }
}

// More pieces than one batch, and a manifest longer than one read: each
// is read a part at a time, so the seams must not show.
TEST(VerifiedMergeStreamTest, ManyPiecesAcrossBatchesAndReads) {
  // 1100 pieces at 100 a batch make 11 batches.
  SetManifestBatchForTests(100);
  // A destructor does the restoring because a failed ASSERT returns from the test early; without
  // it, later tests would run with the small batch.
  struct Restore {
    ~Restore() { SetManifestBatchForTests(16384); }
  } restore;
  TempDir dir;
  const std::string input = dir.Path("many.bin");
  const std::string bytes = RandomBytes(1100, 5);
  WriteBytes(input, bytes);
  for (HashKind kind : {HashKind::kSha256, HashKind::kXxh128}) {
    // One byte a piece, so piece n holds bytes[n - 1]. In the second round this call also replaces
    // the two pieces spoiled at the end of the first.
    ASSERT_EQ(SplitBinaryWithManifest(input, 1100, 1, kind).count, 1100);
    const std::string manifest = ManifestPath(input, kind);
    if (kind == HashKind::kSha256) {
      // Makes sure the list is longer than 64 KiB. A SHA-256 line takes at least 64 + 2 + 14 + 1 =
      // 81 bytes, and 1100 of them make 89100. XXH128 lines are 32 bytes shorter and stay outside
      // this check.
      ASSERT_GT(ReadBytes(manifest).size(), std::size_t{64} << 10);
    }
    // Read back a batch at a time, the pieces give the same manifest.
    const std::string written = ReadBytes(manifest);
    WriteManifestAfterSplit(input, 1100, kind);
    EXPECT_EQ(ReadBytes(manifest), written);

    const std::string output = dir.Path("out");
    const VerifyOutcome done = MergeVerified(manifest, output);
    EXPECT_EQ(done.status, Status::kDone);
    EXPECT_EQ(done.count, 1100);
    EXPECT_EQ(ReadBytes(output), bytes);
    // Otherwise the check at the end of the loop would find this file and not one left by the
    // failed merge.
    std::filesystem::remove(output);

    // Piece 1050 keeps its size of one byte but gets a wrong value, and piece 1080 is removed
    // after it. The earlier fault has to be reported, even with both among the last hundred
    // pieces.
    WriteBytes(PieceName(input, 1050), std::string(1, static_cast<char>(bytes[1049] ^ 1)));
    std::filesystem::remove(PieceName(input, 1080));
    const VerifyOutcome bad = MergeVerified(manifest, output);
    EXPECT_EQ(bad.status, Status::kWrongSum);
    EXPECT_EQ(bad.file, PieceName(input, 1050));
    EXPECT_FALSE(Exists(output));
  }
}

// The third output is piece 1 spelled with "/./" in its path, so comparing the path strings would
// not recognise it.
TEST_F(VerifiedMergeTest, RefusesAnOutputThatIsAPieceOrTheManifest) {
  for (const std::string& output :
       {Piece(2), ManifestPath(input_), dir_.path() + "/./b.bin_1.bin"}) {
    const std::string before = ReadBytes(output);
    EXPECT_EQ(MergeVerified(ManifestPath(input_), output).status, Status::kOutputIsInput) << output;
    // Refusing is not enough: the file must not have been opened for writing first, as that could
    // have emptied it.
    EXPECT_EQ(ReadBytes(output), before) << output;
  }
  WriteBytes(dir_.Path("bad.sha256"), "not a manifest\n");
  const VerifyOutcome bad = MergeVerified(dir_.Path("bad.sha256"), dir_.Path("out"));
  EXPECT_EQ(bad.status, Status::kBadManifest);
  EXPECT_FALSE(Exists(dir_.Path("out")));
}

}  // namespace
}  // namespace kelvra
