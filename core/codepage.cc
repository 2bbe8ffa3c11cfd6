#include "core/codepage.h"

#include <langinfo.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace kelvra {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter OpenConverter(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// Turns a code page number into the ICU converter that implements it.
std::string IcuNameFor(int number) {
  if (number == CodePage::kUtf8) return "UTF-8";
  if (number <= 0) return {};
  const std::string digits = std::to_string(number);
  for (const char* prefix : {"windows-", "cp", "ibm-"}) {
    std::string name = prefix + digits;
    Converter converter = OpenConverter(name);
    if (!converter) continue;
    // Working text is 8-bit and at most double-byte (or UTF-8): UTF-16,
    // UTF-32 and four-byte code pages such as GB18030 do not qualify.
    if (ucnv_getMinCharSize(converter.get()) != 1 ||
        ucnv_getMaxCharSize(converter.get()) > 2)
      return {};
    return name;
  }
  return {};
}

Converter OpenFor(const std::string& icu_name, bool fallback) {
  Converter converter = OpenConverter(icu_name);
  if (!converter) throw CodePageError("Cannot open converter " + icu_name);
  ucnv_setFallback(converter.get(), fallback);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setSubstChars(converter.get(), "?", 1, &status);
  return converter;
}

// Replaces every byte that does not decode by the escape code point of that
// byte, so it can be written back unchanged.
void EscapeUndecodable(const void* /*context*/, UConverterToUnicodeArgs* args,
                       const char* code_units, int32_t length,
                       UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *status = U_ZERO_ERROR;
  for (int32_t i = 0; i < length; ++i) {
    UChar escaped = static_cast<UChar>(
        kEscapeBase + static_cast<unsigned char>(code_units[i]));
    ucnv_cbToUWriteUChars(args, &escaped, 1, 0, status);
    if (U_FAILURE(*status)) return;
  }
}

std::u16string Decode(UConverter* converter, std::string_view bytes) {
  std::u16string out;
  out.resize(bytes.size() + 16);
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  std::size_t used = 0;
  for (;;) {
    UChar* target = reinterpret_cast<UChar*>(out.data()) + used;
    UChar* target_end = reinterpret_cast<UChar*>(out.data()) + out.size();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, target_end, &source, source_end,
                   nullptr, true, &status);
    used = static_cast<std::size_t>(target - reinterpret_cast<UChar*>(out.data()));
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() * 2);
      continue;
    }
    if (U_FAILURE(status)) throw CodePageError("Conversion failed");
    break;
  }
  out.resize(used);
  return out;
}

void Encode(UConverter* converter, std::u16string_view text, std::string& out) {
  const UChar* source = reinterpret_cast<const UChar*>(text.data());
  const UChar* source_end = source + text.size();
  std::size_t used = out.size();
  out.resize(used + text.size() + 16);
  for (;;) {
    char* target = out.data() + used;
    char* target_end = out.data() + out.size();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &target, target_end, &source, source_end,
                     nullptr, true, &status);
    used = static_cast<std::size_t>(target - out.data());
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() + out.size() / 2 + 64);
      continue;
    }
    if (U_FAILURE(status)) throw CodePageError("Conversion failed");
    break;
  }
  out.resize(used);
}

bool IsEscape(char16_t unit) {
  return unit >= kEscapeBase && unit <= kEscapeBase + 0xFF;
}

}  // namespace

CodePage::CodePage(int number) : number_(number), icu_name_(IcuNameFor(number)) {
  if (icu_name_.empty())
    throw CodePageError("Unsupported code page " + std::to_string(number));
  Converter converter = OpenFor(icu_name_, false);
  if (!is_utf8() && ucnv_getMaxCharSize(converter.get()) == 2) {
    UBool starters[256] = {};
    UErrorCode status = U_ZERO_ERROR;
    ucnv_getStarters(converter.get(), starters, &status);
    if (U_SUCCESS(status)) {
      for (int b = 0; b < 256; ++b) {
        lead_bytes_[b] = starters[b];
        double_byte_ = double_byte_ || starters[b];
      }
    }
  }
  std::string ascii(128, '\0');
  for (int b = 0; b < 128; ++b) ascii[b] = static_cast<char>(b);
  std::u16string decoded = Decode(converter.get(), ascii);
  ascii_compatible_ = decoded.size() == 128;
  for (int b = 0; ascii_compatible_ && b < 128; ++b)
    ascii_compatible_ = decoded[b] == static_cast<char16_t>(b);
}

std::string CodePage::FromUtf16(std::u16string_view text) const {
  Converter converter = OpenFor(icu_name_, true);
  std::string out;
  Encode(converter.get(), text, out);
  return out;
}

std::u16string CodePage::ToUtf16(std::string_view bytes) const {
  Converter converter = OpenFor(icu_name_, false);
  return Decode(converter.get(), bytes);
}

std::u16string CodePage::ToUtf16Escaped(std::string_view bytes,
                                        bool escape_nul) const {
  Converter converter = OpenFor(icu_name_, false);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter.get(), EscapeUndecodable, nullptr, nullptr,
                      nullptr, &status);
  // Every byte gives at most one code unit (a four-byte UTF-8 character
  // gives two), so one pass fills a buffer of this size.
  std::u16string out(bytes.size() + 16, u'\0');
  std::vector<int32_t> offsets(out.size());
  const char* source = bytes.data();
  UChar* target = reinterpret_cast<UChar*>(out.data());
  ucnv_toUnicode(converter.get(), &target, target + out.size(), &source,
                 bytes.data() + bytes.size(), offsets.data(), true, &status);
  if (U_FAILURE(status)) throw CodePageError("Conversion failed");
  const std::size_t used =
      static_cast<std::size_t>(target - reinterpret_cast<UChar*>(out.data()));
  out.resize(used);

  // Some byte sequences decode to a character that encodes back to other
  // bytes (duplicate mappings such as the two copies of the IBM extensions
  // in code page 932). Those are escaped too, so the bytes come back as
  // they were.
  if (FromUtf16Escaped(out) != bytes) {
    Converter encoder = OpenFor(icu_name_, false);
    std::u16string fixed;
    fixed.reserve(used);
    std::string again;
    for (std::size_t i = 0; i < used; ++i) {
      char16_t unit = out[i];
      if (IsEscape(unit)) {
        fixed.push_back(unit);
        continue;
      }
      std::size_t length =
          (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < used) ? 2 : 1;
      std::size_t from = static_cast<std::size_t>(offsets[i]);
      std::size_t to = i + length < used
                           ? static_cast<std::size_t>(offsets[i + length])
                           : bytes.size();
      std::u16string_view character(out.data() + i, length);
      again.clear();
      Encode(encoder.get(), character, again);
      if (again == bytes.substr(from, to - from)) {
        fixed.append(character);
      } else {
        for (std::size_t k = from; k < to; ++k)
          fixed.push_back(static_cast<char16_t>(
              kEscapeBase + static_cast<unsigned char>(bytes[k])));
      }
      i += length - 1;
    }
    out = std::move(fixed);
  }
  if (escape_nul) {
    for (char16_t& unit : out)
      if (unit == 0) unit = kEscapeBase;
  }
  return out;
}

std::string CodePage::FromUtf16Escaped(std::u16string_view text) const {
  Converter converter = OpenFor(icu_name_, true);
  std::string out;
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (!IsEscape(unit)) continue;
    // A low surrogate right after a high one is half of a real character.
    bool paired = i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF;
    if (paired) continue;
    Encode(converter.get(), text.substr(run_start, i - run_start), out);
    out.push_back(static_cast<char>(unit - kEscapeBase));
    run_start = i + 1;
  }
  Encode(converter.get(), text.substr(run_start), out);
  return out;
}

int CodePageForCharset(std::string_view charset) {
  std::string name;
  for (char c : charset) {
    if (c == '-' || c == '_') continue;
    name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (name == "UTF8") return CodePage::kUtf8;
  if (name == "GBK" || name == "GB2312" || name == "GB18030" || name == "EUCCN" ||
      name == "CP936")
    return 936;
  if (name == "BIG5" || name == "BIG5HKSCS" || name == "CP950") return 950;
  if (name == "EUCKR" || name == "CP949") return 949;
  if (name == "SHIFTJIS" || name == "SJIS" || name == "EUCJP" || name == "CP932")
    return 932;
  return 1252;
}

int WorkingCodePageNumber() {
  if (const char* setting = std::getenv("KELVRA_CODEPAGE")) {
    std::string value = setting;
    char* end = nullptr;
    long number = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || number <= 0 || number > 65535)
      throw CodePageError("KELVRA_CODEPAGE: \"" + value +
                          "\" is not a code page number");
    CodePage check(static_cast<int>(number));  // throws when unsupported
    return check.number();
  }
  return CodePageForCharset(nl_langinfo(CODESET));
}

}  // namespace kelvra

namespace kelvra {

bool CodePage::EncodeTyped(std::u16string_view typed, std::string& out) const {
  // Escaped bytes pass as they are; the characters must come back whole.
  std::u16string characters;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const bool paired = i > 0 && typed[i - 1] >= 0xD800 && typed[i - 1] <= 0xDBFF;
    if (!IsEscape(typed[i]) || paired) characters.push_back(typed[i]);
  }
  if (ToUtf16Escaped(FromUtf16Escaped(characters), false) != characters) return false;
  out = FromUtf16Escaped(typed);
  return true;
}

}  // namespace kelvra
