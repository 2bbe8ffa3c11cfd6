#include "core/split.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/checksum.h"
#include "core/file_io.h"
#include "core/needle.h"
#include "core/search.h"
#include "core/text_file.h"

namespace kelvra {
namespace {

constexpr std::array<std::string_view, 7> kTextExtensions = {
    ".txt", ".css", ".xml", ".html", ".shtml", ".js", ".htm"};

// The byte path copies a piece in blocks of this size, so a caller sees
// progress (and can stop) within pieces of gigabytes. Large enough that the
// per-call cost of the kernel copy is lost in the noise.
constexpr std::uint64_t kCopyBlock = std::uint64_t{4} << 20;

void RequirePositiveChunk(std::int64_t chunk) {
  if (chunk < 1) throw std::invalid_argument("split chunk size must be at least 1");
}

// Writes the pieces of the fixed-size text split as the text streams past.
//
// A piece ends after `chunk` bytes, or a little later so that it never ends
// inside a character: the rest of the character its last bytes begin, by
// the code page's rule (CodePage::ExtendCut). The rule looks back only
// within the piece, so the bytes of a character the piece ends inside are
// all the state it needs.
class TextPieces {
 public:
  // After every piece, `report` is asked whether to go on, with the text
  // offset of the piece's end within the block being fed.
  TextPieces(const std::string& path, FileId input, std::uint64_t chunk,
             std::function<bool(std::size_t)> report)
      : path_(path), input_(input), chunk_(chunk), report_(std::move(report)) {}

  // Returns false when a stop was asked for and more text would need
  // another piece: the split ends before that piece.
  bool Feed(std::string_view block, const CodePage& code_page) {
    std::string joined;
    std::size_t i = 0;
    if (deciding_) {
      // The bytes held back at the last block's end come first.
      joined = ahead_ + std::string(block);
      ahead_.clear();
      block = joined;
      deciding_ = false;
      if (!EndCut(block, i, code_page)) return true;
    }
    while (i < block.size()) {
      if (!piece_) {
        if (stop_) return false;
        Open();
      }
      const std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>(chunk_ - in_piece_, block.size() - i));
      Append(block.substr(i, take), code_page);
      i += take;
      if (in_piece_ == chunk_ && !EndCut(block, i, code_page)) return true;
    }
    return true;
  }

  void Stop() { stop_ = true; }

  // Ends the last piece; an empty text still gives one empty piece.
  std::int64_t Finish() {
    if (deciding_) piece_->Write(ahead_);  // the text ends inside the character
    deciding_ = false;
    if (!piece_ && pieces_ == 0) Open();
    if (piece_) Close(0);
    return pieces_;
  }

  std::int64_t pieces() const { return pieces_; }
  bool between_pieces() const { return !piece_ && !deciding_; }

 private:
  void Open() {
    // A piece name that leads to the input must not replace it.
    piece_.emplace(PieceName(path_, pieces_ + 1), OutputFile::Mode::kReplace,
                   std::span<const FileId>(&input_, 1));
    in_piece_ = 0;
    head_.clear();
  }

  void Close(std::size_t at) {
    piece_->Commit();
    piece_.reset();
    ++pieces_;
    if (!report_(at)) stop_ = true;
  }

  void Append(std::string_view bytes, const CodePage& code_page) {
    piece_->Write(bytes);
    in_piece_ += bytes.size();
    if (code_page.form() != CodePage::Form::kSingleByte)
      head_ = CharacterStarts(code_page, bytes, head_).Head(bytes.size());
  }

  // The piece has its `chunk` bytes, up to block[i]: ends it there, or
  // behind the rest of the character its last bytes begin, as read from
  // the block on. Returns false when the block ends before that is known:
  // its last bytes are held back for the next one.
  bool EndCut(std::string_view block, std::size_t& i, const CodePage& code_page) {
    if (!head_.empty()) {
      std::string look = head_;
      look.append(block.substr(i, 3));
      std::size_t end = 0;
      while (end < head_.size()) {
        const Sequence next = code_page.CharacterAt(std::string_view(look).substr(end));
        if (next.error != SequenceError::kNone) {
          ahead_.assign(block.substr(i));
          i = block.size();
          deciding_ = true;
          return false;
        }
        end += static_cast<std::size_t>(next.length);
      }
      const std::size_t take = end - head_.size();
      piece_->Write(block.substr(i, take));
      i += take;
    }
    Close(i);
    return true;
  }

  std::string path_;
  FileId input_;
  std::uint64_t chunk_;
  std::optional<OutputFile> piece_;
  std::uint64_t in_piece_ = 0;
  std::string head_;  // an unfinished character the piece ends with
  std::function<bool(std::size_t)> report_;
  bool stop_ = false;
  // A cut waits for the bytes that tell where its character ends, held
  // back in ahead_ (fewer than four).
  bool deciding_ = false;
  std::string ahead_;
  std::int64_t pieces_ = 0;
};

SplitOutcome SplitTextStream(const std::string& path, std::uint64_t chunk,
                             const TextSettings& settings,
                             const Progress& progress) {
  TextReader reader(path, settings);
  std::uint64_t before = 0;  // input consumed before the current block
  std::size_t block_size = 0;
  TextPieces pieces(path, reader.file_id(), chunk, [&](std::size_t at) {
    // Where in the input the piece ends, as far as blocks tell it.
    const std::uint64_t read = reader.consumed() - before;
    const std::uint64_t done =
        block_size == 0 ? reader.consumed() : before + read * at / block_size;
    return ReportProgress(progress, done, std::max(reader.size(), done));
  });
  const auto stopped = [&] {
    return SplitOutcome{SplitStatus::kStopped, pieces.pieces(), reader.format().code_page};
  };
  for (;;) {
    before = reader.consumed();
    const TextBlock block = reader.Next();
    if (block.empty()) break;
    block_size = block.text.size();
    if (!pieces.Feed(block.text, *block.code_page)) return stopped();
    // Long pieces are checked between blocks too; the piece being written
    // is dropped, as only whole pieces are ever renamed into place.
    if (!pieces.between_pieces() &&
        !ReportProgress(progress, reader.consumed(), reader.size()))
      return stopped();
  }
  block_size = 0;
  const std::int64_t count = pieces.Finish();
  return {SplitStatus::kDone, count, reader.format().code_page};
}

// Cuts in front of every non-overlapping occurrence of the marker, as the
// text streams past. The text seen but not yet written is at most the
// marker's length less one byte, kept to find a marker split by a block's
// end. Piece 1 is written to its temporary file from the start and renamed
// into place only when the marker turns up: a text without it leaves
// nothing.
SplitOutcome SplitAtMarker(const std::string& path, Needle marker,
                           const TextSettings& settings,
                           const Progress& progress) {
  TextReader reader(path, settings);
  if (marker.empty()) return {SplitStatus::kMarkerNotFound, 0, reader.format().code_page};
  // A piece name that leads to the input must not replace it.
  const FileId input = reader.file_id();
  const std::span<const FileId> inputs(&input, 1);
  std::optional<OutputFile> piece(std::in_place, PieceName(path, 1),
                                  OutputFile::Mode::kReplace, inputs);
  std::int64_t pieces = 0;  // renamed into place
  // The text seen but not yet written: fewer bytes than the marker (one
  // more in GB18030, see CodePage::look_ahead), any of
  // which may begin a hit that the next block completes.
  std::string window;
  std::string seam;           // the window and the next block's head
  std::uint64_t written = 0;  // text written to pieces
  const auto outcome = [&](SplitStatus status) {
    return SplitOutcome{status, pieces, reader.format().code_page};
  };
  // Cuts in front of every hit of `needle` in `text` that begins at or
  // after `from` and before `limit`, writing the text from `begin` up to
  // each hit. Returns false when a stop was asked for.
  // A match that begins inside a character (a trail byte that equals the
  // marker's first byte, say) is no hit: `starts` tells, where characters
  // can hold other characters' bytes at all.
  bool inner = false;
  const auto cut_hits = [&](std::string_view text, const std::string& needle,
                            std::size_t& begin, std::size_t& from, std::size_t limit,
                            CharacterStarts& starts) {
    while (from < limit) {
      const std::size_t hit = FindBytes(text.substr(from), needle);
      if (hit == std::string_view::npos || from + hit >= limit) break;
      const std::size_t at = from + hit;
      if (inner && !starts.StartsAt(at)) {
        if (!starts.decided()) {
          // The next block tells: the window keeps the bytes from here.
          from = at;
          break;
        }
        from = at + 1;
        continue;
      }
      piece->Write(text.substr(begin, at - begin));
      piece->Commit();
      ++pieces;
      written += at - begin;
      begin = at;
      from = at + needle.size();
      starts.Restart(from);
      if (!ReportProgress(progress, written, std::max<std::uint64_t>(reader.size(), written)))
        return false;
      piece.emplace(PieceName(path, pieces + 1), OutputFile::Mode::kReplace, inputs);
    }
    return true;
  };
  const auto write = [&](std::string_view text) {
    piece->Write(text);
    written += text.size();
  };
  std::string head;  // a character begun before the window (CharacterStarts)
  for (TextBlock next; !(next = reader.Next()).empty();) {
    std::string_view block = next.text;
    const CodePage& code_page = *next.code_page;
    inner = code_page.has_inner_bytes();
    if (!inner) head.clear();
    const std::string& needle = marker.In(code_page);
    // Bytes that may still begin a hit, and after a match the bytes that
    // tell whether it begins a character.
    const std::size_t keep = needle.empty() ? 0 : needle.size() - 1 + code_page.look_ahead();
    std::size_t begin = 0;
    std::size_t from = 0;
    if (needle.empty()) {
      write(window);
      window.clear();
      write(block);
      continue;
    }
    if (block.size() < keep) {
      // A block shorter than the marker (tiny blocks, or the last bytes):
      // it joins the window.
      window.append(block);
      block = window;
    } else if (!window.empty()) {
      // Hits that begin in the window end within the block's first bytes;
      // only those are looked for across the seam, the block itself is
      // searched where it lies.
      seam.assign(window);
      seam.append(block.substr(0, keep));
      CharacterStarts seam_starts(code_page, seam, head);
      if (!cut_hits(seam, needle, begin, from, window.size(), seam_starts))
        return outcome(SplitStatus::kStopped);
      if (inner) head = seam_starts.Head(window.size());
      if (begin < window.size()) write(std::string_view(seam).substr(begin, window.size() - begin));
      from = from > window.size() ? from - window.size() : 0;
      begin = 0;
    }
    CharacterStarts starts(code_page, block, head);
    if (from > 0) starts.Restart(from);
    if (!cut_hits(block, needle, begin, from, block.size(), starts))
      return outcome(SplitStatus::kStopped);
    // Bytes that can no longer begin a hit belong to the current piece:
    // those before `from`, and those the whole marker has been looked for at.
    const std::size_t checked = block.size() > keep ? block.size() - keep : 0;
    const std::size_t flush = std::min(block.size(), std::max(from, checked));
    if (flush > begin) write(block.substr(begin, flush - begin));
    if (inner) head = starts.Head(std::max(flush, begin));
    // `block` may be the window itself: keep the rest through a copy.
    std::string rest(block.substr(std::max(flush, begin)));
    window.swap(rest);
    // Between blocks a stop drops the piece being written.
    if (!ReportProgress(progress, reader.consumed(), reader.size())) {
      return outcome(SplitStatus::kStopped);
    }
  }
  if (pieces == 0) {
    return outcome(marker.encodable() ? SplitStatus::kMarkerNotFound
                                      : SplitStatus::kNotEncodable);
  }
  piece->Write(window);
  piece->Commit();
  ++pieces;
  written += window.size();
  ReportProgress(progress, written, std::max<std::uint64_t>(reader.size(), written));
  return outcome(SplitStatus::kDone);
}

}  // namespace

bool HasTextExtension(std::string_view path) {
  const std::string extension = PathExtension(path);
  return std::find(kTextExtensions.begin(), kTextExtensions.end(), extension) !=
         kTextExtensions.end();
}

SplitOutcome SplitBySize(const std::string& path, std::int64_t file_size,
                         std::int64_t chunk, const CodePage& code_page,
                         const Progress& progress, const ReaderOptions& reading) {
  return SplitBySize(path, file_size, chunk, TextSettings::Forced(code_page, reading), progress);
}

SplitOutcome SplitBySize(const std::string& path, std::int64_t file_size,
                         std::int64_t chunk, const TextSettings& settings,
                         const Progress& progress) {
  RequirePositiveChunk(chunk);
  if (file_size <= chunk) return {SplitStatus::kNotLargerThanChunk, 0};
  if (!HasTextExtension(path)) return SplitBinary(path, file_size, chunk, progress);
  // The text, not the file size, decides how many pieces there are, since
  // decoding can make the text shorter or longer than the file.
  return SplitTextStream(path, static_cast<std::uint64_t>(chunk), settings, progress);
}

SplitOutcome SplitBinary(const std::string& path, std::int64_t file_size,
                         std::int64_t chunk, const Progress& progress,
                         PieceSums* sums) {
  RequirePositiveChunk(chunk);
  // Shared with the hashers, which read it beside the copy.
  const auto shared_input = std::make_shared<InputFile>(path);
  InputFile& input = *shared_input;
  // A piece name that leads to the input (a link left by someone) must not
  // replace it.
  const FileId inputs[] = {input.id()};
  const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(file_size, 0));
  const auto step = static_cast<std::uint64_t>(chunk);
  const std::uint64_t count = std::max<std::uint64_t>(total / step, 1);
  std::uint64_t done = 0;
  for (std::uint64_t number = 1; number <= count; ++number) {
    const std::uint64_t size = number < count ? step : total - done;
    // A piece cut short by a read error or a stop is never renamed into
    // place: the output file discards it when it goes out of scope.
    OutputFile piece(PieceName(path, static_cast<std::int64_t>(number)),
                     OutputFile::Mode::kReplace, inputs);
    for (std::uint64_t copied = 0; copied < size;) {
      std::uint64_t block = std::min(kCopyBlock, size - copied);
      if (sums && sums->reads_files() && input.is_regular()) {
        // Copied in the kernel; the hashers read the same bytes themselves.
        sums->SubmitFrom(shared_input, done, static_cast<std::size_t>(block));
        piece.CopyFrom(input, block);
      } else if (sums) {
        // The bytes have to pass through our memory to be hashed; the
        // hashers read the buffer while it is written.
        const std::span<char> buffer = sums->Acquire();
        block = std::min<std::uint64_t>(block, buffer.size());
        input.ReadExactly(buffer.data(), static_cast<std::size_t>(block));
        sums->Submit(static_cast<std::size_t>(block));
        piece.Write({buffer.data(), static_cast<std::size_t>(block)});
      } else {
        piece.CopyFrom(input, block);
      }
      copied += block;
      done += block;
      if (copied < size && !ReportProgress(progress, done, total)) {
        return {SplitStatus::kStopped, static_cast<std::int64_t>(number - 1)};
      }
    }
    piece.Commit();
    if (sums) sums->EndPiece();
    if (!ReportProgress(progress, done, total) && number < count) {
      return {SplitStatus::kStopped, static_cast<std::int64_t>(number)};
    }
  }
  return {SplitStatus::kDone, static_cast<std::int64_t>(count)};
}

SplitOutcome SplitByString(const std::string& path, std::string_view marker,
                           const CodePage& code_page, const Progress& progress,
                           const ReaderOptions& reading) {
  return SplitAtMarker(path, Needle::Bytes(marker), TextSettings::Forced(code_page, reading),
                       progress);
}

SplitOutcome SplitByString(const std::string& path, std::u16string_view marker,
                           const TextSettings& settings, const Progress& progress) {
  return SplitAtMarker(path, Needle::Typed(marker), settings, progress);
}

}  // namespace kelvra
