// Conversion tables built from ICU's round-trip mappings.
#include "core/convert_tables.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <map>
#include <mutex>
#include <string>

#include "core/codepage.h"
#include "core/codepage_icu.h"
#include "core/convert.h"

namespace kelvra::convert_internal {
namespace {

using codepage_internal::Converter;
using codepage_internal::OpenConverter;

// Stops at the first character without a mapping. ICU's own stop callback
// would skip default-ignorable characters silently.
void StopAtUnwritable(const void*, UConverterFromUnicodeArgs*, const UChar*, int32_t, UChar32,
                      UConverterCallbackReason, UErrorCode*) {}

// The units `n` bytes decode to, written at `out` (room for four); 0 when
// they do not decode whole.
int DecodeBytes(UConverter* c, const char* bytes, int n, UChar* out) {
  ucnv_resetToUnicode(c);
  UErrorCode error = U_ZERO_ERROR;
  const char* source = bytes;
  UChar* target = out;
  ucnv_toUnicode(c, &target, out + 4, &source, bytes + n, nullptr, true, &error);
  if (U_FAILURE(error) || source != bytes + n) return 0;
  return static_cast<int>(target - out);
}

// ICU decodes 932's controls 1A, 1C and 7F as a permutation of
// themselves where Windows keeps every byte below 0x80: any code page
// whose bytes 00-7F decode to 00-7F is taken as ASCII there.
bool DecodesAsAscii(UConverter* c) {
  std::array<bool, 128> seen{};
  bool ascii = true;
  UChar units[4];
  for (int b = 0; b < 0x80 && ascii; ++b) {
    char byte = static_cast<char>(b);
    ascii = DecodeBytes(c, &byte, 1, units) == 1 && units[0] < 0x80 && !seen[units[0]];
    if (ascii) seen[units[0]] = true;
  }
  return ascii;
}

// What each byte, and each pair after a lead byte, decodes to.
void FillDecoding(UConverter* c, const CodePage& code_page, Tables& tables) {
  const bool ascii = tables.ascii;
  UChar units[4];
  for (int b = 0; b < 256; ++b) {
    tables.single[b] = kNoChar;
    if (code_page.IsLeadByte(static_cast<unsigned char>(b))) {
      tables.lead[b] = true;
      continue;
    }
    if (ascii && b < 0x80) {
      tables.single[b] = static_cast<char32_t>(b);
      continue;
    }
    char byte = static_cast<char>(b);
    if (DecodeBytes(c, &byte, 1, units) == 1) tables.single[b] = units[0];
  }
  if (code_page.is_double_byte()) {
    tables.pairs.assign(65536, 0);
    for (int l = 0; l < 256; ++l) {
      if (!tables.lead[l]) continue;
      for (int t = 0; t < 256; ++t) {
        const char pair[2] = {static_cast<char>(l), static_cast<char>(t)};
        // A pair that decodes to two units (outside the BMP) is left out.
        if (DecodeBytes(c, pair, 2, units) == 1 && units[0] != 0)
          tables.pairs[l << 8 | t] = units[0];
      }
    }
  }
}

// The bytes of each BMP unit, kept only where they decode back to it.
void FillEncoding(UConverter* c, Tables& tables) {
  const bool ascii = tables.ascii;
  tables.encode.assign(65536, 0);
  for (char32_t unit = 0; unit < 0x10000; ++unit) {
    if (unit >= 0xD800 && unit < 0xE000) continue;
    if (ascii && unit < 0x80) {
      tables.encode[unit] = static_cast<std::uint16_t>(0x100 | unit);
      continue;
    }
    ucnv_resetFromUnicode(c);
    const UChar source_unit = static_cast<UChar>(unit);
    const UChar* source = &source_unit;
    char out[8];
    char* target = out;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_fromUnicode(c, &target, out + sizeof out, &source, &source_unit + 1, nullptr, true,
                     &error);
    const auto n = target - out;
    if (U_FAILURE(error) || n < 1 || n > 2) continue;
    const auto b0 = static_cast<unsigned char>(out[0]);
    if (n == 1) {
      // A byte below 0x80 reads back as ASCII: not this character.
      if (ascii && b0 < 0x80) continue;
      if (tables.single[b0] != unit) continue;
      tables.encode[unit] = static_cast<std::uint16_t>(0x100 | b0);
    } else {
      const auto b1 = static_cast<unsigned char>(out[1]);
      if (!tables.lead[b0] || tables.pairs[b0 << 8 | b1] != unit) continue;
      tables.encode[unit] = static_cast<std::uint16_t>(b0 << 8 | b1);
    }
  }
}

std::shared_ptr<const Tables> BuildTables(int number) {
  const CodePage code_page(number);  // throws when unsupported
  Converter converter = OpenConverter(code_page.icu_name());
  if (!converter) throw CodePageError("Cannot open converter " + code_page.icu_name());
  UConverter* c = converter.get();
  ucnv_setFallback(c, false);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(c, StopAtUnwritable, nullptr, nullptr, nullptr, &status);

  auto tables = std::make_shared<Tables>();
  tables->ascii = DecodesAsAscii(c);
  FillDecoding(c, code_page, *tables);
  FillEncoding(c, *tables);
  return tables;
}

}  // namespace

std::shared_ptr<const Tables> TablesFor(int number) {
  static std::mutex mutex;
  static std::map<int, std::shared_ptr<const Tables>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = cache.find(number);
  if (found != cache.end()) return found->second;
  auto tables = BuildTables(number);
  cache.emplace(number, tables);
  return tables;
}

Kind KindOf(int number) {
  if (number == CodePage::kUtf8) return Kind::kUtf8;
  if (number == kCodePageUtf16Le) return Kind::kUtf16Le;
  if (number == kCodePageUtf16Be) return Kind::kUtf16Be;
  return Kind::kTable;
}

}  // namespace kelvra::convert_internal
