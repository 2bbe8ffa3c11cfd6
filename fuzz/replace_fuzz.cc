// ReplaceAll against the naive rule: at every position of the rest, compare
// the search bytes; under a double-byte code page skip a position whose
// run of lead bytes back to the start of the rest has odd length, and under
// GB18030 and EUC-JP one inside a character read from the rest's start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text_tools.h"
#include "fuzz/fuzz_util.h"

namespace {

using kelvra::CodePage;

// The one call into the core.
std::string ReplaceUnderTest(std::string_view text, std::string_view search,
                             std::string_view replacement, const CodePage& code_page) {
  return kelvra::ReplaceAll(text, search, replacement, code_page);
}

bool IsTrailByte(std::string_view rest, std::size_t position, const CodePage& code_page) {
  // GB18030 and EUC-JP characters are read from the rest's start.
  if (code_page.number() == 54936 || code_page.number() == 20932)
    return !kelvra::fuzz::ModelStartsCharacter(rest, 0, position, code_page);
  if (!code_page.is_double_byte()) return false;
  std::size_t run = 0;
  while (run < position &&
         code_page.IsLeadByte(static_cast<unsigned char>(rest[position - run - 1]))) {
    ++run;
  }
  return run % 2 == 1;
}

std::string Model(std::string_view text, std::string_view search, std::string_view replacement,
                  const CodePage& code_page) {
  std::string result;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t found = std::string_view::npos;
    for (std::size_t p = 0; p + search.size() <= rest.size(); ++p) {
      if (rest.substr(p, search.size()) == search && !IsTrailByte(rest, p, code_page)) {
        found = p;
        break;
      }
    }
    if (found == std::string_view::npos) {
      result.append(rest);
      break;
    }
    result.append(rest.substr(0, found));
    result.append(replacement);
    rest.remove_prefix(found + search.size());
  }
  return result;
}

}  // namespace

// Input: a code page selector byte, then text, search and replacement
// separated by 0xFF 0x00 (absent separators leave the later parts empty).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const CodePage& code_page = kelvra::fuzz::PickCodePage(data[0]);
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t cut = i < 2 ? input.find(std::string_view("\xFF\0", 2)) : input.npos;
    parts[i] = input.substr(0, cut);
    input = cut == input.npos ? std::string_view() : input.substr(cut + 2);
  }
  if (parts[1].empty()) return 0;  // REQUIRES: a search text
  const std::string got = ReplaceUnderTest(parts[0], parts[1], parts[2], code_page);
  if (got != Model(parts[0], parts[1], parts[2], code_page)) kelvra::fuzz::Mismatch("ReplaceAll");
  return 0;
}
