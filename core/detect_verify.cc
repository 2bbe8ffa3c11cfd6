// Whether a whole stream decodes in a code page (FirstUndecodable, for
// `kelvra-cli detect --verify`): detection reads a sample only.
#include "core/detect.h"

#include <unicode/ucnv.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/detect_scores.h"
#include "core/file_io.h"

namespace kelvra {
namespace {

const char* IcuNameOf(int number) {
  switch (number) {
    case 65001:
      return "UTF-8";
    case 1200:
      return "UTF-16LE";
    case 936:
      return "windows-936";
    case 54936:
      return "GB18030";
    case 950:
      return "windows-950";
    case 932:
      return "windows-932";
    case 20932:
      return "EUC-JP";
    case 949:
      return "windows-949";
    default:
      break;
  }
  for (const detection::SinglePage& page : detection::SinglePages())
    if (page.number == number) return page.icu_name;
  return nullptr;
}

// Whether ICU gives `c` for bytes a legacy page leaves undefined in its
// published table: rather than refuse them, it reads them as C1 controls
// (1252's 0x81, 0x8D, 0x8F, 0x90, 0x9D; 1251's 0x98; EUC-JP's 0x80-0x9F)
// or private-use characters (GBK's and Big5's 0xFF, their user-defined
// areas). Neither is text: the file does not decode there.
bool Fallback(UChar c) { return (c >= 0x80 && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF); }

// The offset in the stream of the first Fallback among `from`...`to`, the
// output of one decoding call that began at stream offset `start` with
// `held` bytes of a character begun before it (offset -1 in `offsets`).
std::optional<std::uint64_t> FirstFallback(const UChar* from, const UChar* to,
                                           const int32_t* offsets, std::uint64_t start,
                                           std::uint64_t held) {
  for (const UChar* c = from; c < to; ++c) {
    if (!Fallback(*c)) continue;
    const int32_t at = offsets[c - from];
    return at >= 0 ? start + static_cast<std::uint64_t>(at) : start - held;
  }
  return std::nullopt;
}

// The offset of the bytes a decoding call stopped at: `consumed` bytes
// into the block that starts at stream offset `base`, less the bytes ICU
// holds as the invalid sequence.
std::uint64_t InvalidAt(UConverter* converter, std::uint64_t base, std::uint64_t consumed) {
  char bad[32];
  int8_t length = sizeof bad;
  UErrorCode ignored = U_ZERO_ERROR;
  ucnv_getInvalidChars(converter, bad, &length, &ignored);
  return base + consumed - static_cast<std::uint64_t>(U_SUCCESS(ignored) ? length : 0);
}

}  // namespace

std::optional<std::uint64_t> FirstUndecodable(std::istream& in, int code_page) {
  const char* name = IcuNameOf(code_page);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = name ? ucnv_open(name, &status) : nullptr;
  if (!converter || U_FAILURE(status)) {
    if (converter) ucnv_close(converter);
    throw CodePageError("Unsupported code page " + std::to_string(code_page));
  }
  std::unique_ptr<UConverter, void (*)(UConverter*)> owner(converter, ucnv_close);
  status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // UTF-8 and UTF-16 define every character they decode, C1 controls and
  // private use among them.
  const bool legacy = code_page != CodePage::kUtf8 && code_page != 1200;
  std::vector<char> block(std::size_t{1} << 20);
  std::vector<UChar> target(block.size() * 2 + 8);
  std::vector<int32_t> offsets(target.size());
  std::uint64_t base = 0;
  for (;;) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) ThrowReadError();
    const bool last = got < block.size();
    const char* source = block.data();
    const char* const source_end = block.data() + got;
    while (true) {
      const std::uint64_t start = base + static_cast<std::uint64_t>(source - block.data());
      UErrorCode pending = U_ZERO_ERROR;
      const int32_t held = ucnv_toUCountPending(converter, &pending);
      UChar* out = target.data();
      status = U_ZERO_ERROR;
      ucnv_toUnicode(converter, &out, target.data() + target.size(), &source, source_end,
                     offsets.data(), last, &status);
      if (legacy) {
        const auto at = FirstFallback(target.data(), out, offsets.data(), start,
                                      U_SUCCESS(pending) && held > 0 ? held : 0);
        if (at) return at;
      }
      if (status == U_BUFFER_OVERFLOW_ERROR) continue;
      if (U_FAILURE(status))
        return InvalidAt(converter, base, static_cast<std::uint64_t>(source - block.data()));
      break;
    }
    base += got;
    if (last) return std::nullopt;
  }
}

}  // namespace kelvra
