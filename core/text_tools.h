// Pure transformations of working text: replace, byte values, ASCII case.
#ifndef KELVRA_CORE_TEXT_TOOLS_H_
#define KELVRA_CORE_TEXT_TOOLS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/codepage.h"

namespace kelvra {

// Replaces every occurrence of `search` in `text` by `replacement`, left to
// right, non-overlapping; the inserted replacement is never searched again.
// Under a double-byte code page a position that is the trail byte of a
// double-byte character is not an occurrence (the run of lead bytes before
// it, counted back no further than the end of the previous occurrence, has
// odd length). REQUIRES: search is not empty.
std::string ReplaceAll(std::string_view text, std::string_view search,
                       std::string_view replacement,
                       const CodePage& code_page);

// ReplaceAll over a text that arrives in blocks: the same result, written
// to `sink` as it is produced. Feed the blocks in order, then call Finish.
// Holds back at most the search text's length less one byte, and carries the
// run of lead bytes that decides the trail-byte rule across blocks.
class StreamReplacer {
 public:
  using Sink = std::function<void(std::string_view)>;

  // REQUIRES: search is not empty.
  StreamReplacer(std::string search, std::string replacement,
                 const CodePage& code_page, Sink sink);
  void Feed(std::string_view block);
  void Finish();
  // New texts and code page from here on. Only meant for the moment the
  // code page of a text that has been pure ASCII so far becomes known.
  void Rekey(std::string search, std::string replacement, const CodePage& code_page);
  // Occurrences replaced so far.
  std::uint64_t hits() const { return hits_; }

 private:
  void Process(std::string_view text, bool at_end);
  void Emit(std::string_view bytes);
  void Flush();

  std::string search_;
  std::string replacement_;
  const CodePage* code_page_;
  Sink sink_;
  std::string window_;   // bytes that may still begin a hit
  std::string out_;      // short pieces of output gathered for the sink
  std::size_t run_ = 0;  // lead bytes directly before window_, since the last hit
  std::uint64_t hits_ = 0;
};

// Each byte's unsigned decimal value followed by one space ("%d ").
std::string FormatByteValues(std::string_view text);

// a-z to A-Z (resp. A-Z to a-z), byte by byte; every other byte unchanged.
std::string ToUpperAscii(std::string_view text);
std::string ToLowerAscii(std::string_view text);

}  // namespace kelvra

#endif  // KELVRA_CORE_TEXT_TOOLS_H_
