/*
 * Streams bytes into numbered output files and commits each one as it ends. Write, CopyFrom and
 * Append open a piece on demand, Cut ends it, and Finish, Stop or Refuse ends the job. begun_
 * numbers the pieces as they start while placed_ counts those committed, so the two differ while a
 * piece is open or held. Under hold_first, piece 1 or the error it met waits until a second piece
 * or Finish shows that it is needed.
 */
#include "core/pieces.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/checksum.h"
#include "core/text_file.h"

namespace kelvra {

PieceSink::PieceSink(std::string path, std::vector<FileId> inputs, Progress progress,
                     Options options)
    : path_(std::move(path)),
      inputs_(std::move(inputs)),
      progress_(std::move(progress)),
      options_(options) {}

PieceSink::PieceSink(std::string path, std::vector<FileId> inputs, Progress progress)
    : PieceSink(std::move(path), std::move(inputs), std::move(progress), Options{}) {}

PieceSink::~PieceSink() = default;

void PieceSink::Open() {
  if (begun_ == 1 && options_.hold_first) {
    // A second piece begins: piece 1 is needed after all.
    if (held_error_) throw *held_error_;
    CommitHeld();
  }
  // Raised before the file is named, so names start at 1. It moves even when dry() means no file
  // is made.
  ++begun_;
  piece_bytes_ = 0;
  open_ = true;
  if (dry()) return;
  try {
    current_ = std::make_unique<OutputFile>(PieceName(path_, begun_),
                                            OutputFile::Mode::kReplaceName, inputs_);
  } catch (const FileError& error) {
    if (!(options_.hold_first && begun_ == 1)) throw;
    held_error_ = error;
  }
}

template <typename WriteTo>
void PieceSink::Guarded(WriteTo&& write) {
  if (dry()) return;
  try {
    write(*current_);
  } catch (const FileError& error) {
    // Piece 1 held back may never be needed: its failure waits for a cut.
    if (!(options_.hold_first && begun_ == 1)) throw;
    // The unfinished file is dropped at once and only the error is kept, for Open or Finish to
    // throw.
    held_error_ = error;
    current_.reset();
  }
}

void PieceSink::Write(std::string_view bytes) {
  if (!open_) Open();
  Guarded([&](OutputFile& piece) {
    if (options_.sums) {
      // Split to fit the hash buffers: 10 bytes with buffers of 4 go out as 4, 4 and 2. The piece
      // is written from the buffer after Submit, so its bytes must not change before that write
      // returns.
      for (std::string_view rest = bytes; !rest.empty();) {
        const std::span<char> buffer = options_.sums->Acquire();
        const std::size_t n = std::min(buffer.size(), rest.size());
        std::memcpy(buffer.data(), rest.data(), n);
        options_.sums->Submit(n);
        piece.Write({buffer.data(), n});
        rest.remove_prefix(n);
      }
    } else {
      piece.Write(bytes);
    }
  });
  piece_bytes_ += bytes.size();
}

// Only the hashers are given `offset`; the copy is told just `n`, so `input` must already stand at
// `offset`.
void PieceSink::CopyFrom(const std::shared_ptr<InputFile>& input, std::uint64_t offset,
                         std::uint64_t n) {
  if (!open_) Open();
  Guarded([&](OutputFile& piece) {
    PieceSums* sums = options_.sums;
    if (sums && sums->reads_files() && input->is_regular()) {
      // Copied in the kernel; the hashers read the same bytes themselves.
      sums->SubmitFrom(input, offset, static_cast<std::size_t>(n));
      piece.CopyFrom(*input, n);
    } else if (sums) {
      // The bytes pass through our memory to be hashed; the hashers read
      // the buffer while it is written.
      for (std::uint64_t left = n; left > 0;) {
        const std::span<char> buffer = sums->Acquire();
        const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        input->ReadExactly(buffer.data(), block);
        sums->Submit(block);
        piece.Write({buffer.data(), block});
        left -= block;
      }
    } else {
      piece.CopyFrom(*input, n);
    }
  });
  piece_bytes_ += n;
}

void PieceSink::Append(const ScratchFile& scratch) {
  if (!open_) Open();
  Guarded([&](OutputFile& piece) { scratch.CopyTo(piece); });
  piece_bytes_ += scratch.size();
}

// With no piece open this makes an empty one, so two cuts in a row leave an empty piece.
void PieceSink::Cut() {
  if (!open_) Open();
  EndCurrent();
}

// Does nothing when no piece is open, so Finish right after a Cut adds no empty last piece.
void PieceSink::EndCurrent() {
  if (!open_) return;
  open_ = false;
  if (options_.sums) options_.sums->EndPiece();
  if (dry()) return;
  if (options_.hold_first && begun_ == 1) {
    held_ = std::move(current_);
    return;
  }
  Put(std::move(current_));
}

void PieceSink::CommitHeld() {
  if (held_) Put(std::move(held_));
}

// Counts only after Commit returns: Stop and Fail rely on placed_ covering no piece whose commit
// threw.
void PieceSink::Put(std::unique_ptr<OutputFile> piece) {
  piece->Commit();
  ++placed_;
}

bool PieceSink::Report(std::uint64_t done, std::uint64_t total) const {
  // Keeps the total from falling below the bytes done: 120 of 100 is reported as 120 of 120.
  return ReportProgress(progress_, done, std::max(done, total));
}

Outcome PieceSink::Finish(int code_page) {
  if (begun_ == 0) Open();  // an empty text still gives one piece
  EndCurrent();
  if (held_error_) throw *held_error_;
  CommitHeld();
  return {Status::kDone, placed_, code_page, {}};
}

Outcome PieceSink::Stop(int code_page) {
  current_.reset();
  held_.reset();
  open_ = false;
  // Pieces of a split that did not finish would join to a shorter file
  // without a word: none of them stays.
  const std::int64_t removed = placed_;
  // With three pieces placed this unlinks 3, 2 and 1, and the outcome still reports 3.
  for (std::int64_t number = placed_; number >= 1; --number) {
    ::unlink(PieceName(path_, number).c_str());
  }
  placed_ = 0;
  return {Status::kStopped, removed, code_page, {}};
}

// Drops a held piece 1 uncommitted, and its delayed error is never thrown. Unlinks nothing and
// reports a count of 0, so it belongs before any piece is placed.
Outcome PieceSink::Refuse(Status status, int code_page) {
  current_.reset();
  held_.reset();
  open_ = false;
  return {status, 0, code_page, {}};
}

// Unlike Stop, keeps the placed pieces and names them in the message.
void PieceSink::Fail(const FileError& error) const {
  if (placed_ == 0) throw error;
  const std::string stay =
      placed_ == 1 ? std::string(" (piece 1 is whole and stays)")
                   : " (pieces 1 to " + std::to_string(placed_) + " are whole and stay)";
  throw FileError(error.what() + stay);
}

}  // namespace kelvra
