#include "core/split.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>

#include "core/checksum.h"
#include "core/file_io.h"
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

bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Where the piece that starts at `begin` and would end at `end` really ends,
// so that it never ends inside a character. `begin` always starts a
// character; the extra bytes are the rest of the character split at `end`.
std::size_t WholeCharacterEnd(std::string_view text, std::size_t begin,
                              std::size_t end, const CodePage& code_page) {
  if (end == begin || end >= text.size()) return end;
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  if (code_page.is_double_byte()) {
    // Trail bytes can lie in the lead-byte range, so the last byte alone does
    // not tell whether it starts a character. An unbroken run of lead-range
    // bytes before it pairs up from the left; odd means the last byte is the
    // second half of a pair. The walk stays inside this piece, so the whole
    // split is still one pass over the text.
    const std::size_t last = end - 1;
    std::size_t run = 0;
    while (last - run > begin && code_page.IsLeadByte(byte(last - run - 1))) ++run;
    if (run % 2 == 0 && code_page.IsLeadByte(byte(last))) ++end;
  } else if (code_page.is_utf8()) {
    // A UTF-8 character has at most three bytes after its first.
    const std::size_t limit = std::min(text.size(), end + 3);
    while (end < limit && IsUtf8Continuation(byte(end))) ++end;
  }
  return end;
}

}  // namespace

bool HasTextExtension(std::string_view path) {
  const std::string extension = PathExtension(path);
  return std::find(kTextExtensions.begin(), kTextExtensions.end(), extension) !=
         kTextExtensions.end();
}

SplitOutcome SplitBySize(const std::string& path, std::int64_t file_size,
                         std::int64_t chunk, const CodePage& code_page,
                         const Progress& progress) {
  RequirePositiveChunk(chunk);
  if (file_size <= chunk) return {SplitStatus::kNotLargerThanChunk, 0};
  if (!HasTextExtension(path)) return SplitBinary(path, file_size, chunk, progress);

  // The pieces are written straight out of the loaded text: no piece buffer,
  // no second copy. The text, not the file size, decides how many pieces
  // there are, since decoding can make the text shorter or longer than the
  // file.
  const std::string loaded = LoadText(path, code_page);
  const std::string_view text = loaded;
  const auto step = static_cast<std::uint64_t>(chunk);
  std::size_t begin = 0;
  std::int64_t pieces = 0;
  do {
    const std::size_t left = text.size() - begin;
    const auto cut = begin + static_cast<std::size_t>(std::min<std::uint64_t>(step, left));
    const std::size_t end = WholeCharacterEnd(text, begin, cut, code_page);
    SaveText(PieceName(path, ++pieces), text.substr(begin, end - begin));
    begin = end;
    if (!ReportProgress(progress, begin, text.size()) && begin < text.size()) {
      return {SplitStatus::kStopped, pieces};
    }
  } while (begin < text.size());
  return {SplitStatus::kDone, pieces};
}

SplitOutcome SplitBinary(const std::string& path, std::int64_t file_size,
                         std::int64_t chunk, const Progress& progress,
                         PieceSums* sums) {
  RequirePositiveChunk(chunk);
  InputFile input(path);
  const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(file_size, 0));
  const auto step = static_cast<std::uint64_t>(chunk);
  const std::uint64_t count = std::max<std::uint64_t>(total / step, 1);
  std::uint64_t done = 0;
  for (std::uint64_t number = 1; number <= count; ++number) {
    const std::uint64_t size = number < count ? step : total - done;
    // A piece cut short by a read error or a stop is never renamed into
    // place: the output file discards it when it goes out of scope.
    OutputFile piece(PieceName(path, static_cast<std::int64_t>(number)));
    for (std::uint64_t copied = 0; copied < size;) {
      std::uint64_t block = std::min(kCopyBlock, size - copied);
      if (sums) {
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
                           const CodePage& code_page, const Progress& progress) {
  const std::string loaded = LoadText(path, code_page);
  const std::string_view text = loaded;
  std::int64_t hit = FindFrom(marker, text, 1);
  if (hit == 0) return {SplitStatus::kMarkerNotFound, 0};

  // Positions are 1-based, as FindFrom gives them. Each search starts past
  // the marker that opens the current piece, so overlapping occurrences are
  // skipped and the pass never goes back.
  const auto marker_size = static_cast<std::int64_t>(marker.size());
  std::int64_t start = 1;
  std::int64_t pieces = 0;
  while (hit != 0) {
    SaveText(PieceName(path, ++pieces),
             text.substr(static_cast<std::size_t>(start - 1),
                         static_cast<std::size_t>(hit - start)));
    start = hit;
    if (!ReportProgress(progress, static_cast<std::uint64_t>(start - 1), text.size())) {
      return {SplitStatus::kStopped, pieces};
    }
    hit = FindFrom(marker, text, start + marker_size);
  }
  SaveText(PieceName(path, ++pieces), text.substr(static_cast<std::size_t>(start - 1)));
  ReportProgress(progress, text.size(), text.size());
  return {SplitStatus::kDone, pieces};
}

}  // namespace kelvra
