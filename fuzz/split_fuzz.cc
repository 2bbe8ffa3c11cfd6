// The splits on a file against simple models: the byte path cuts
// size / chunk pieces with the remainder in the last; the text path walks
// the loaded text piece by piece and never ends a piece inside a
// character; the marker split cuts in front of every non-overlapping
// occurrence found by a naive search. Every run also checks that the
// folder holds the input and its pieces and nothing else.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/split.h"
#include "core/text_file.h"
#include "core/text_source.h"
#include "fuzz/fuzz_util.h"

namespace {

using kelvra::CodePage;
using kelvra::Status;

// The calls into the core, so an interface change touches only these.
Status SizeSplitUnderTest(const std::string& path, std::int64_t size, std::int64_t chunk,
                          const CodePage& code_page, const kelvra::ReaderOptions& reading) {
  return kelvra::SplitBySize(path, size, chunk, code_page, {}, reading).status;
}
Status MarkerSplitUnderTest(const std::string& path, const std::string& marker,
                            const CodePage& code_page, const kelvra::ReaderOptions& reading) {
  return kelvra::SplitByString(path, marker, code_page, {}, reading).status;
}
// The whole-text reading the streamed one must agree with.
std::string ModelLoad(const std::string& path, const CodePage& code_page) {
  return kelvra::DecodeText(kelvra::ReadRawText(path), code_page);
}

struct Expected {
  Status status;
  std::vector<std::string> pieces;
};

Expected ModelBytes(const std::string& content, std::size_t chunk) {
  if (content.size() <= chunk) return {Status::kNotLargerThanChunk, {}};
  Expected e{Status::kDone, {}};
  const std::size_t count = content.size() / chunk;
  for (std::size_t i = 0; i < count; ++i) {
    e.pieces.push_back(content.substr(i * chunk, i + 1 < count ? chunk : std::string::npos));
  }
  return e;
}

// Where the character that covers byte `end - 1` ends, walking characters
// from `begin`.
std::size_t CharacterEnd(const std::string& text, std::size_t begin, std::size_t end,
                         const CodePage& code_page) {
  if (end >= text.size() || end == begin) return end;
  if (code_page.has_inner_bytes()) {
    std::size_t i = begin;
    while (i < end) {
      const std::size_t n = kelvra::fuzz::ModelCharacter(text, i, code_page);
      i = n == 0 ? text.size() : i + n;
    }
    return std::min(i, text.size());
  }
  if (code_page.is_utf8()) {
    // Only a sequence the piece cuts is finished: find the first byte of the
    // sequence the last byte belongs to, within the piece.
    for (std::size_t back = 0; back < 3 && back < end - begin; ++back) {
      const auto b = static_cast<unsigned char>(text[end - 1 - back]);
      if ((b & 0xC0) == 0x80) continue;
      const std::size_t length = b >= 0xF8 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      std::size_t missing = length > back + 1 ? length - back - 1 : 0;
      while (missing-- > 0 && end < text.size() &&
             (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
      break;
    }
  }
  return end;
}

Expected ModelText(const std::string& content, const std::string& text, std::size_t chunk,
                   const CodePage& code_page) {
  if (content.size() <= chunk) return {Status::kNotLargerThanChunk, {}};
  Expected e{Status::kDone, {}};
  std::size_t begin = 0;
  do {
    const std::size_t end =
        CharacterEnd(text, begin, std::min(text.size(), begin + chunk), code_page);
    e.pieces.push_back(text.substr(begin, end - begin));
    begin = end;
  } while (begin < text.size());
  return e;
}

// Hits only where a character begins, read from the end of the hit before.
Expected ModelMarker(const std::string& text, const std::string& marker,
                     const CodePage& code_page) {
  std::vector<std::size_t> hits;
  std::size_t from = 0;
  for (std::size_t p = 0; !marker.empty() && p + marker.size() <= text.size();) {
    if (text.compare(p, marker.size(), marker) == 0 &&
        kelvra::fuzz::ModelStartsCharacter(text, from, p, code_page)) {
      from = p + marker.size();
      hits.push_back(p);
      p += marker.size();
    } else {
      ++p;
    }
  }
  if (hits.empty()) return {Status::kMarkerNotFound, {}};
  Expected e{Status::kDone, {}};
  std::size_t start = 0;
  for (std::size_t hit : hits) {
    e.pieces.push_back(text.substr(start, hit - start));
    start = hit;
  }
  e.pieces.push_back(text.substr(start));
  return e;
}

}  // namespace

// Input: code page selector, mode (bit 0: text name, bit 1: marker split),
// chunk byte, marker length byte, the marker, then the file's content.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const CodePage& code_page = kelvra::fuzz::PickCodePage(data[0]);
  const bool text_name = data[1] & 1;
  const bool by_marker = data[1] & 2;
  // The text is read in blocks of 1 to 8 bytes, so every edge of the input
  // falls on a block boundary somewhere.
  kelvra::ReaderOptions reading;
  reading.block_size = 1 + (data[1] >> 2) % 8u;
  const std::size_t marker_size = std::min<std::size_t>(data[3] % 8, size - 4);
  const std::string marker(reinterpret_cast<const char*>(data) + 4, marker_size);
  const std::string content(reinterpret_cast<const char*>(data) + 4 + marker_size,
                            size - 4 - marker_size);
  // At most a few dozen pieces per run, so the run stays quick.
  const std::size_t chunk = content.size() / 32 + 1 + data[2] % 16;

  kelvra::fuzz::EmptyScratchFolder();
  const std::string path =
      kelvra::fuzz::ScratchFolder() + (text_name || by_marker ? "/in.txt" : "/in.bin");
  kelvra::fuzz::WriteFile(path, content);

  Expected expected;
  Status status;
  if (by_marker) {
    expected = ModelMarker(ModelLoad(path, code_page), marker, code_page);
    status = MarkerSplitUnderTest(path, marker, code_page, reading);
  } else if (text_name) {
    expected = ModelText(content, ModelLoad(path, code_page), chunk, code_page);
    status = SizeSplitUnderTest(path, static_cast<std::int64_t>(content.size()),
                                static_cast<std::int64_t>(chunk), code_page, reading);
  } else {
    expected = ModelBytes(content, chunk);
    status = SizeSplitUnderTest(path, static_cast<std::int64_t>(content.size()),
                                static_cast<std::int64_t>(chunk), code_page, reading);
  }
  if (status != expected.status) kelvra::fuzz::Mismatch("split status");
  for (std::size_t i = 0; i < expected.pieces.size(); ++i) {
    const std::string piece = kelvra::PieceName(path, static_cast<std::int64_t>(i + 1));
    if (!std::filesystem::exists(piece)) kelvra::fuzz::Mismatch("a piece is missing");
    if (kelvra::fuzz::ReadFile(piece) != expected.pieces[i]) kelvra::fuzz::Mismatch("piece bytes");
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(kelvra::fuzz::ScratchFolder())) {
    ++entries;
  }
  if (entries != expected.pieces.size() + 1) kelvra::fuzz::Mismatch("extra files in the folder");
  if (kelvra::fuzz::ReadFile(path) != content) kelvra::fuzz::Mismatch("the input changed");
  return 0;
}
