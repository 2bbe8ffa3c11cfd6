// Checksums of files and of streams cut into pieces: SHA-256 (OpenSSL's
// libcrypto), or XXH3-128 (libxxhash) where speed matters more than
// resistance to deliberate forgery. This component only feeds the
// libraries. Sums are lower-case hexadecimal text, as sha256sum and
// xxh128sum print them.
//
// PieceSums hashes a stream that is cut into consecutive pieces while the
// caller copies it: every block the caller reads goes once through a buffer
// of PieceSums, is hashed for its piece and for the whole stream, and is
// written by the caller from the same buffer, so no byte is read twice.
// SHA-256 sums are taken on two threads of their own, beside the copy;
// XXH3 sums (faster than the copy) on the caller's thread, or on two
// threads when they read a file themselves (below). Memory is a fixed
// number of blocks.
//
// Where the sums are faster than a copy (XXH3, reads_files()), a caller
// that copies a regular file does better to copy it in the kernel
// (copy_file_range), never holding its bytes, and to hand the hashers the
// file and the range instead: each hashing thread reads that range itself,
// in blocks small enough to stay in its cache between the read and the
// sum, beside the copy. Not so for SHA-256: there the whole stream's sum is
// the slowest part of the job, and it is fastest fed from the buffer the
// caller has just filled, the reads staying on the caller's thread.
#ifndef KELVRA_CORE_CHECKSUM_H_
#define KELVRA_CORE_CHECKSUM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"

namespace kelvra {

class InputFile;

enum class HashKind {
  kSha256,  // 64 hex digits
  kXxh128,  // 32 hex digits (XXH3-128, canonical byte order)
};

// "sha256" or "xxh128": the manifest's extension without the dot.
std::string_view HashName(HashKind kind);
// The number of hexadecimal digits of a sum.
std::size_t HashDigits(HashKind kind);

// The sum of `bytes`, in hexadecimal.
std::string HashHex(HashKind kind, std::string_view bytes);
inline std::string Sha256Hex(std::string_view bytes) { return HashHex(HashKind::kSha256, bytes); }

// An incremental sum.
class Hasher {
 public:
  explicit Hasher(HashKind kind = HashKind::kSha256);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void Update(std::string_view bytes);
  // The sum of everything added since construction or the last Finish();
  // starts over afterwards.
  std::string FinishHex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Sums of one stream cut into pieces, computed while the stream is copied.
//
// Usage, from one thread:
//   for each piece: for each block { auto b = sums.Acquire();
//                                    fill b.first(n); sums.Submit(n);
//                                    write b.first(n); }
//                   sums.EndPiece();
//   sums.Finish();  then piece_sums() and whole_sum()
// The span from Acquire() stays the caller's to read until its next call
// to Acquire() or Finish(); the hashing threads only read it. Blocks of a
// file go in with SubmitFrom() instead of Acquire() and Submit(); one
// PieceSums takes either kind of block, not both.
class PieceSums {
 public:
  // The largest buffer Acquire() gives.
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  // Pieces ended whose sum is not taken yet: EndPiece() waits beyond this
  // many, so a stream of a million empty pieces queues no more.
  static constexpr std::size_t kMaxPendingPieces = 4096;

  // Where each piece's sum goes, with the piece's size, as soon as it is
  // known, in piece order. With a sink, piece_sums() stays empty: the sums
  // of any number of pieces take no memory here. The sink runs on a
  // hashing thread (XXH3 fed from buffers: on the caller's, inside
  // EndPiece()), one call at a time. Should it throw, no later sink call is
  // made and Finish() (or EndPiece()) throws that exception.
  using PieceSink = std::function<void(std::string_view sum, std::uint64_t size)>;

  explicit PieceSums(HashKind kind = HashKind::kSha256);
  PieceSums(HashKind kind, PieceSink sink);
  // Waits for the hashing threads (what they were given is still hashed).
  ~PieceSums();
  PieceSums(const PieceSums&) = delete;
  PieceSums& operator=(const PieceSums&) = delete;

  // A free buffer of at most kBlockSize bytes (its size is the span's);
  // waits while every buffer is in use.
  std::span<char> Acquire();
  // Hands the first `n` bytes of the buffer last acquired to the hashers.
  // REQUIRES: n <= the buffer's size.
  void Submit(std::size_t n);
  // Hands the `n` bytes of `file` at `offset` to the hashers as the next
  // block; they read the bytes themselves (InputFile::ReadAt). Waits while
  // the slower hasher is more than kFileLead bytes behind, so the bytes are
  // still in the page cache when it reads them: a file is read from its
  // disk once. The file is kept until Finish(), which throws "Stream read
  // error" (FileError) when a hasher found it shorter, or when it changed
  // meanwhile (InputFile::Unchanged): the sums may then not be those of the
  // bytes the caller copied. REQUIRES: a regular file.
  static constexpr std::size_t kFileLead = std::size_t{64} << 20;
  void SubmitFrom(const std::shared_ptr<InputFile>& file, std::uint64_t offset, std::size_t n);
  // True when blocks of a regular file are best handed over with
  // SubmitFrom() (see above); Acquire() and Submit() work for every kind.
  bool reads_files() const;
  // Ends the current piece; the next block begins the next one. A piece
  // without blocks is the empty piece.
  void EndPiece();
  // Waits until everything submitted is hashed. REQUIRES: no block after
  // the last EndPiece() (such bytes count for the whole sum only).
  void Finish();

  // After Finish(): one sum per ended piece, in order, and the whole sum.
  const std::vector<std::string>& piece_sums() const;
  const std::string& whole_sum() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

struct FileSum {
  std::string sum;
  std::uint64_t size = 0;  // bytes hashed
};

// The sum and size of each file, in order, read in parallel by up to
// `threads` threads (each file by one of them, front to back). Progress
// counts bytes over the files' sizes; a stop request ends the work and
// gives an empty result. Throws FileError for a file that cannot be opened
// or read (the first in the list order when several fail).
std::vector<FileSum> SumFiles(const std::vector<std::string>& paths,
                              HashKind kind = HashKind::kSha256, unsigned threads = 4,
                              const Progress& progress = {});

// The same with each file opened by `open`, which may refuse one by
// throwing FileError (a file that must be regular, say).
using OpenForSum = std::function<std::unique_ptr<InputFile>(const std::string& path)>;
std::vector<FileSum> SumFiles(const std::vector<std::string>& paths, HashKind kind,
                              unsigned threads, const Progress& progress, const OpenForSum& open);

}  // namespace kelvra

#endif  // KELVRA_CORE_CHECKSUM_H_
