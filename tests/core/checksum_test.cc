#include "core/checksum.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "test_util.h"

namespace kelvra {
namespace {

using testing::TempDir;
using testing::WriteBytes;

TEST(HasherTest, KnownSums) {
  // As sha256sum and xxh128sum print them.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HashHex(HashKind::kXxh128, ""), "99aa06d3014798d86001c324468d497f");
  EXPECT_EQ(HashHex(HashKind::kXxh128, "abc"), "06b05ab6733a618578af5f94892f3950");
  for (HashKind kind : {HashKind::kSha256, HashKind::kXxh128}) {
    Hasher hasher(kind);  // in parts, and again after a finish
    hasher.Update("a");
    hasher.Update("bc");
    EXPECT_EQ(hasher.FinishHex(), HashHex(kind, "abc"));
    hasher.Update(std::string("\0x", 2));
    EXPECT_EQ(hasher.FinishHex(), HashHex(kind, std::string("\0x", 2)));
  }
}

// The pieces are fed in blocks of every size up to the buffer's, pieces
// empty and larger than all the buffers together included: each piece's
// sum and the whole sum must be those of the bytes, whatever the threads'
// timing, whether small blocks are hashed on the caller's thread or not,
// and whether the sums are kept or handed to a sink with their sizes.
TEST(PieceSumsTest, SumsEachPieceAndTheWholeStream) {
  struct Row {
    const char* name;
    std::vector<std::size_t> pieces;  // sizes
    std::size_t block;
  };
  const std::size_t big = PieceSums::kBlockSize;
  const Row rows[] = {
      {"one byte blocks", {1, 5, 3}, 1},
      {"empty pieces", {0, 4, 0, 0}, 3},
      {"no pieces", {}, 8},
      {"pieces larger than every buffer", {9 * big + 17, big, 5}, big},
      {"odd blocks", {3 * big, 2}, big / 3 + 1},
      {"small pieces between large ones", {2 * big, 1, 2, 0, 9000, big + 3, 7, 20000}, big},
  };
  std::mt19937 random(7);
  for (const Row& row : rows) {
    std::vector<std::string> data;
    std::string whole;
    for (std::size_t size : row.pieces) {
      std::string piece(size, '\0');
      for (char& c : piece) c = static_cast<char>(random());
      whole += piece;
      data.push_back(piece);
    }
    for (const auto& [kind, with_sink] : {std::pair{HashKind::kSha256, false},
                                          {HashKind::kSha256, true},
                                          {HashKind::kXxh128, false},
                                          {HashKind::kXxh128, true}}) {
      std::vector<std::pair<std::string, std::uint64_t>> sunk;
      auto made = with_sink ? std::make_unique<PieceSums>(
                                  kind, [&](std::string_view sum,
                                            std::uint64_t size) { sunk.emplace_back(sum, size); })
                            : std::make_unique<PieceSums>(kind);
      PieceSums& sums = *made;
      for (const std::string& piece : data) {
        for (std::size_t at = 0; at < piece.size();) {
          std::span<char> buffer = sums.Acquire();
          const std::size_t n = std::min({row.block, buffer.size(), piece.size() - at});
          std::copy_n(piece.data() + at, n, buffer.data());
          sums.Submit(n);
          at += n;
        }
        sums.EndPiece();
      }
      sums.Finish();
      const std::string name = row.name + std::string(with_sink ? ", sink" : "");
      ASSERT_EQ((with_sink ? sunk.size() : sums.piece_sums().size()), data.size()) << name;
      EXPECT_TRUE(!with_sink || sums.piece_sums().empty()) << name;
      for (std::size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(with_sink ? sunk[i].first : sums.piece_sums()[i], HashHex(kind, data[i]))
            << name << ", piece " << i;
        if (with_sink) {
          EXPECT_EQ(sunk[i].second, data[i].size()) << name << ", piece " << i;
        }
      }
      EXPECT_EQ(sums.whole_sum(), HashHex(kind, whole)) << name;
    }
  }
}

// A sink that cannot take a sum (a manifest on a full disk) ends the
// stream with its error, and is not called again.
TEST(PieceSumsTest, ASinkThatFailsEndsTheStream) {
  for (HashKind kind : {HashKind::kSha256, HashKind::kXxh128}) {
    int calls = 0;
    PieceSums sums(kind, [&](std::string_view, std::uint64_t) {
      if (++calls == 2) throw FileError("Stream write error");
    });
    try {
      for (int piece = 0; piece < 50; ++piece) {
        for (int block = 0; block < 3; ++block) {
          std::span<char> buffer = sums.Acquire();
          std::fill_n(buffer.data(), 100, 'p');
          sums.Submit(100);
        }
        sums.EndPiece();
      }
      sums.Finish();
      ADD_FAILURE() << HashName(kind) << ": no error";
    } catch (const FileError& e) {
      EXPECT_STREQ(e.what(), "Stream write error") << HashName(kind);
    }
    EXPECT_EQ(calls, 2) << HashName(kind);
  }
}

// Hashers that read the input themselves see it after the copy did: an
// input that changes meanwhile must fail the sums, never give sums of
// bytes other than those copied.
TEST(PieceSumsTest, AFileThatChangesWhileItIsHashedIsAReadError) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
  } rows[] = {
      {"nothing", [](const std::string&) {}},
      {"shorter", [](const std::string& path) { std::filesystem::resize_file(path, 100); }},
      {"rewritten in place",
       [](const std::string& path) {
         std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
         out.write("changed", 7);
       }},
  };
  const std::string bytes(3 * PieceSums::kBlockSize + 11, 'k');
  for (HashKind kind : {HashKind::kSha256, HashKind::kXxh128}) {
    for (const auto& row : rows) {
      TempDir dir;
      const std::string path = dir.Path("in");
      WriteBytes(path, bytes);
      // Long ago, so that any write gives it another time.
      const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
      const auto file = std::make_shared<InputFile>(path);
      PieceSums sums(kind);
      sums.SubmitFrom(file, 0, 5);
      sums.EndPiece();
      sums.SubmitFrom(file, 5, bytes.size() - 5);
      sums.EndPiece();
      row.change(path);
      if (std::string(row.name) == "nothing") {
        sums.Finish();
        EXPECT_EQ(sums.piece_sums()[1], HashHex(kind, bytes.substr(5))) << row.name;
        EXPECT_EQ(sums.whole_sum(), HashHex(kind, bytes)) << row.name;
        continue;
      }
      try {
        sums.Finish();
        ADD_FAILURE() << row.name << ": no error";
      } catch (const FileError& e) {
        EXPECT_STREQ(e.what(), "Stream read error") << row.name;
      }
    }
  }
}

TEST(SumFilesTest, SumsEveryFileInOrderAndNamesTheFirstUnreadable) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 9; ++i) {
    paths.push_back(dir.Path("f" + std::to_string(i)));
    WriteBytes(paths.back(),
               std::string(static_cast<std::size_t>(i) * 300001, static_cast<char>('a' + i)));
  }
  for (unsigned threads : {1u, 4u, 16u}) {
    const std::vector<FileSum> sums = SumFiles(paths, HashKind::kSha256, threads);
    ASSERT_EQ(sums.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(sums[i].sum, Sha256Hex(testing::ReadBytes(paths[i]))) << i;
      EXPECT_EQ(sums[i].size, i * 300001) << i;
    }
  }
  std::vector<std::string> broken = paths;
  broken[6] = dir.Path("gone-6");
  broken[2] = dir.Path("gone-2");
  try {
    SumFiles(broken, HashKind::kSha256, 4);
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("gone-2"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(SumFiles(paths, HashKind::kSha256, 2, [](std::uint64_t, std::uint64_t) {
                return false;
              }).empty());
}

}  // namespace
}  // namespace kelvra
