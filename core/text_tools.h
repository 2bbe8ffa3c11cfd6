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
// Under a code page whose characters can hold other characters' bytes, a
// position inside a character is not an occurrence (CharacterStarts, read
// from the end of the previous occurrence on). REQUIRES: search is not
// empty.
std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement,
                       const CodePage& code_page);

// ReplaceAll over a text that arrives in blocks: the same result, written
// to `sink` as it is produced. Feed the blocks in order, then call Finish.
// Holds back at most the search text's length less one byte, and carries a
// character cut at the kept bytes across blocks.
class StreamReplacer {
 public:
  using Sink = std::function<void(std::string_view)>;

  // REQUIRES: search is not empty.
  StreamReplacer(std::string search, std::string replacement, const CodePage& code_page, Sink sink);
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
  std::string window_;  // bytes that may still begin a hit
  std::string out_;     // short pieces of output gathered for the sink
  std::string head_;    // a character begun before window_ (CharacterStarts)
  std::uint64_t hits_ = 0;
};

// Each byte's unsigned decimal value followed by one space ("%d ").
std::string FormatByteValues(std::string_view text);

// a-z to A-Z (resp. A-Z to a-z) where the letter is a character of its
// own; every other byte unchanged. A trail byte of a double-byte character
// that equals a letter is part of that character and stays. `head` (may be
// null) carries a character cut by the end of `text` into the next call,
// for a text converted in slices.
std::string ToUpperAscii(std::string_view text, const CodePage& code_page,
                         std::string* head = nullptr);
std::string ToLowerAscii(std::string_view text, const CodePage& code_page,
                         std::string* head = nullptr);

}  // namespace kelvra

#endif  // KELVRA_CORE_TEXT_TOOLS_H_
