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
  std::vector<char> block(std::size_t{1} << 20);
  std::vector<UChar> target(block.size() * 2 + 8);
  std::uint64_t base = 0;
  for (;;) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) ThrowReadError();
    const bool last = got < block.size();
    const char* source = block.data();
    const char* const source_end = block.data() + got;
    while (true) {
      UChar* out = target.data();
      status = U_ZERO_ERROR;
      ucnv_toUnicode(converter, &out, target.data() + target.size(), &source, source_end, nullptr,
                     last, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) continue;
      if (U_FAILURE(status)) {
        char bad[32];
        int8_t length = sizeof bad;
        UErrorCode ignored = U_ZERO_ERROR;
        ucnv_getInvalidChars(converter, bad, &length, &ignored);
        const auto consumed = static_cast<std::uint64_t>(source - block.data());
        return base + consumed - static_cast<std::uint64_t>(U_SUCCESS(ignored) ? length : 0);
      }
      break;
    }
    base += got;
    if (last) return std::nullopt;
  }
}

}  // namespace kelvra
