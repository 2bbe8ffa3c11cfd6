// Where every split writes its pieces: the one owner of how a piece is
// named, put in place, hashed, reported and taken back.
//
// A splitter only decides where to cut; it hands the sink bytes and cuts,
// and the sink:
// - names piece N after the input (PieceName) and writes it to a temporary
//   file that takes the name only once the piece is whole (OutputFile), so
//   no piece is ever cut short on disk;
// - replaces a piece name as a name: a symbolic link, a FIFO or a device
//   found there is replaced by the new piece, never followed or opened (in
//   a sticky folder another user's entry is refused by the kernel); a name
//   that leads to an input is refused with the create error, the input
//   untouched;
// - with `hold_first`, keeps piece 1 back until piece 2 begins, so a text
//   that turns out to need one piece leaves nothing (Refuse); a failure to
//   write piece 1 meanwhile is held back too, until a cut shows that the
//   piece is needed, so a refusal due without any output is never hidden
//   behind a full disk;
// - hashes each piece when given PieceSums (checksum.h);
// - reports progress and, on a stop, removes every piece it has put in
//   place (Stop), so a stopped split leaves no partial set behind;
// - after a failure at piece N, rethrows the FileError with the note that
//   pieces 1 to N-1 are whole and stay.
#ifndef KELVRA_CORE_PIECES_H_
#define KELVRA_CORE_PIECES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_io.h"
#include "core/outcome.h"
#include "core/progress.h"

namespace kelvra {

class PieceSums;

class PieceSink {
 public:
  struct Options {
    bool hold_first = false;    // see above
    PieceSums* sums = nullptr;  // hash every piece (the caller Finish()es it)
  };

  // `path` is the input the pieces are named after; `inputs` the files the
  // split reads (a piece name leading to one is refused).
  PieceSink(std::string path, std::vector<FileId> inputs, Progress progress, Options options);
  PieceSink(std::string path, std::vector<FileId> inputs, Progress progress);
  // Pieces not yet in place are dropped; pieces in place stay.
  ~PieceSink();
  PieceSink(const PieceSink&) = delete;
  PieceSink& operator=(const PieceSink&) = delete;

  // Appends to the current piece, beginning the next one when none is open.
  void Write(std::string_view bytes);
  // Appends `n` bytes of `input` from its current position (`offset` from
  // its start), in the kernel where it can. With sums that read files
  // themselves the bytes never pass through this process.
  void CopyFrom(const std::shared_ptr<InputFile>& input, std::uint64_t offset, std::uint64_t n);
  // Appends the whole content of `scratch`.
  void Append(const ScratchFile& scratch);
  // Ends the current piece (an empty one when none is open); the next byte
  // begins the next piece.
  void Cut();

  bool open() const { return open_; }
  // Bytes in the current piece.
  std::uint64_t piece_bytes() const { return piece_bytes_; }
  // Pieces begun so far, the open one included.
  std::int64_t begun() const { return begun_; }

  // Reports progress; false means a stop was asked for (the caller then
  // returns Stop()).
  bool Report(std::uint64_t done, std::uint64_t total) const;

  // Ends the open piece (an empty first piece when none was begun at all)
  // and puts every piece in place. kDone with the number of pieces.
  Outcome Finish(int code_page);
  // Drops what is not in place and removes what is: kStopped, the count
  // telling how many pieces were removed.
  Outcome Stop(int code_page);
  // A refusal decided before any piece was put in place: drops everything.
  Outcome Refuse(Status status, int code_page);

  // Rethrows a failure met while the pieces were being written (the
  // sink's own or the input's), telling which pieces are whole and stay.
  [[noreturn]] void Fail(const FileError& error) const;

 private:
  void Open();
  void EndCurrent();
  void CommitHeld();
  void Put(std::unique_ptr<OutputFile> piece);
  // Runs `write` on the current piece; a failure of a held piece 1 is held.
  template <typename WriteTo>
  void Guarded(WriteTo&& write);
  bool dry() const { return held_error_.has_value(); }

  std::string path_;
  std::vector<FileId> inputs_;
  Progress progress_;
  Options options_;
  std::unique_ptr<OutputFile> current_;
  std::unique_ptr<OutputFile> held_;     // piece 1, whole, not yet in place
  std::optional<FileError> held_error_;  // piece 1 could not be written
  std::int64_t placed_ = 0;              // pieces 1..placed_ are in place
  std::int64_t begun_ = 0;
  bool open_ = false;
  std::uint64_t piece_bytes_ = 0;
};

}  // namespace kelvra

#endif  // KELVRA_CORE_PIECES_H_
