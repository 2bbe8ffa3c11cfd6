// Measuring a text in a code page without converting it: for followers of
// an edit (the window's converters) that must know, per keystroke, where a
// character's bytes lie and whether the text is held exactly.
#include <unicode/ucnv.h>
#include <unicode/uset.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/codepage.h"
#include "core/codepage_icu.h"

namespace kelvra {
namespace {

// For every BMP unit that is a character of its own, the bytes it encodes
// to when it maps exactly both ways, 0 when it does not; the same for every
// supplementary character (only GB18030 maps them all).
struct ExactLengths {
  std::array<std::uint8_t, 0x10000> of{};
  std::uint8_t pair = 0;
};

struct SetCloser {
  void operator()(USet* set) const { uset_close(set); }
};

std::shared_ptr<const ExactLengths> BuildLengths(const std::string& icu_name,
                                                 bool ascii_compatible) {
  auto lengths = std::make_shared<ExactLengths>();
  codepage_internal::Converter converter = codepage_internal::OpenFor(icu_name, false);
  codepage_internal::Converter decoder = codepage_internal::OpenFor(icu_name, false);
  std::unique_ptr<USet, SetCloser> exact(uset_openEmpty());
  UErrorCode status = U_ZERO_ERROR;
  ucnv_getUnicodeSet(converter.get(), exact.get(), UCNV_ROUNDTRIP_SET, &status);
  if (U_FAILURE(status)) return lengths;  // nothing known exact: followers convert
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x80 && ascii_compatible) {
      // Through the exchange of controls CodePage undoes (see
      // codepage_convert.cc), ASCII is itself both ways.
      lengths->of[c] = 1;
      continue;
    }
    const UChar unit = static_cast<UChar>(c);
    char bytes[8];
    status = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(converter.get(), bytes, sizeof bytes, &unit, 1, &status);
    if (U_FAILURE(status) || n <= 0 || n > 4) continue;
    if (!uset_contains(exact.get(), static_cast<UChar32>(c))) {
      // ICU's set leaves out mappings made by rule rather than by table
      // (GB18030's four-byte BMP characters): tried both ways instead.
      UChar back[4];
      status = U_ZERO_ERROR;
      const int32_t m = ucnv_toUChars(decoder.get(), back, 4, bytes, n, &status);
      if (U_FAILURE(status) || m != 1 || back[0] != unit) continue;
    }
    lengths->of[c] = static_cast<std::uint8_t>(n);
  }
  if (uset_containsRange(exact.get(), 0x10000, 0x10FFFF)) lengths->pair = 4;
  return lengths;
}

// Built once per converter and kept: a table takes a few milliseconds to
// make and 64 KiB to keep.
std::shared_ptr<const ExactLengths> LengthsFor(const std::string& icu_name, bool ascii_compatible) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const ExactLengths>> made;
  std::lock_guard lock(mutex);
  auto& slot = made[icu_name];
  if (!slot) slot = BuildLengths(icu_name, ascii_compatible);
  return slot;
}

std::uint8_t Utf8Length(char16_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : 3; }

}  // namespace

CodePage::Measure CodePage::MeasureText(std::u16string_view text) const {
  std::shared_ptr<const ExactLengths> table;
  if (!is_utf8()) table = LengthsFor(icu_name_, ascii_compatible_);
  Measure measure;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(text[i + 1])) {
      const std::uint8_t length = table ? table->pair : 4;
      if (length == 0) ++measure.inexact;
      measure.bytes += length;
      ++i;
    } else if (IsLowSurrogate(c) && c <= 0xDCFF) {
      ++measure.escapes;
      measure.bytes += 1;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      ++measure.inexact;
    } else {
      const std::uint8_t length = table ? table->of[c] : Utf8Length(c);
      if (length == 0) ++measure.inexact;
      measure.bytes += length;
    }
  }
  return measure;
}

}  // namespace kelvra
