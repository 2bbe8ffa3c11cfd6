#include "core/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <array>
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

// ICU's own substitution skips default-ignorable characters (U+200B,
// U+FEFF, U+2060, ...) that the code page lacks, so they would vanish from
// the text. Every character that cannot be written becomes the substitute.
void SubstituteEverything(const void* /*context*/, UConverterFromUnicodeArgs* args,
                          const UChar* /*code_units*/, int32_t /*length*/,
                          UChar32 /*code_point*/, UConverterCallbackReason reason,
                          UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *status = U_ZERO_ERROR;
  ucnv_cbFromUWriteSub(args, 0, status);
}

// Stops the conversion at the first character that cannot be written. Not
// ICU's own stop callback: ICU skips default-ignorable characters silently
// when its own callbacks are installed.
void StopAtUnwritable(const void* /*context*/, UConverterFromUnicodeArgs* /*args*/,
                      const UChar* /*code_units*/, int32_t /*length*/,
                      UChar32 /*code_point*/, UConverterCallbackReason /*reason*/,
                      UErrorCode* /*status*/) {}

Converter OpenFor(const std::string& icu_name, bool fallback) {
  Converter converter = OpenConverter(icu_name);
  if (!converter) throw CodePageError("Cannot open converter " + icu_name);
  ucnv_setFallback(converter.get(), fallback);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setSubstChars(converter.get(), "?", 1, &status);
  status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter.get(), SubstituteEverything, nullptr, nullptr, nullptr,
                        &status);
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

// ICU's tables for 932 (all of its aliases) exchange the controls 0x1A,
// 0x1C and 0x7F as IBM's code page does; Windows maps every byte below 0x80
// to itself. Where ICU decodes the bytes 0x00-0x7F to a permutation of
// themselves, the permutation is undone on the way in and redone on the
// way out. No such byte is ever part of a double-byte character in these
// code pages (trail bytes start at 0x40 and skip 0x7F), so the exchange is
// safe on whole texts.
using AsciiMap = std::array<char16_t, 128>;

// `to_byte` is null where nothing needs undoing.
void FixDecoded(const AsciiMap* to_byte, char16_t* units, std::size_t count) {
  if (!to_byte) return;
  for (std::size_t i = 0; i < count; ++i)
    if (units[i] < 0x80) units[i] = (*to_byte)[units[i]];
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

// Appends `text` in the converter's code page to `out`. Returns false, with
// `out` unspecified, when the converter stops at a character (a converter
// whose callback stops); with the substituting callback it always succeeds.
bool Encode(UConverter* converter, std::u16string_view text, std::string& out,
            const AsciiMap* to_icu) {
  std::u16string scratch;
  if (to_icu) {
    scratch.assign(text);
    for (char16_t& unit : scratch)
      if (unit < 0x80) unit = (*to_icu)[unit];
    text = scratch;
  }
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
    if (status == U_INVALID_CHAR_FOUND || status == U_ILLEGAL_CHAR_FOUND ||
        status == U_TRUNCATED_CHAR_FOUND)
      return false;
    if (U_FAILURE(status)) throw CodePageError("Conversion failed");
    break;
  }
  out.resize(used);
  return true;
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
  // A permutation of 0x00-0x7F is ICU's IBM control exchange: undone.
  std::array<bool, 128> seen{};
  bool permutation = decoded.size() == 128;
  for (std::size_t b = 0; permutation && b < 128; ++b) {
    permutation = decoded[b] < 0x80 && !seen[decoded[b]];
    if (permutation) seen[decoded[b]] = true;
  }
  if (permutation) {
    for (std::size_t b = 0; b < 128; ++b) {
      ascii_to_icu_[b] = decoded[b];
      ascii_to_byte_[decoded[b]] = static_cast<char16_t>(b);
      ascii_fixed_ = ascii_fixed_ || decoded[b] != b;
    }
  }
  ascii_compatible_ = permutation;
}

std::string CodePage::FromUtf16(std::u16string_view text) const {
  Converter converter = OpenFor(icu_name_, true);
  std::string out;
  Encode(converter.get(), text, out, ToIcu());
  return out;
}

std::u16string CodePage::ToUtf16(std::string_view bytes) const {
  Converter converter = OpenFor(icu_name_, false);
  std::u16string out = Decode(converter.get(), bytes);
  FixDecoded(ToByte(), out.data(), out.size());
  return out;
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
  FixDecoded(ToByte(), out.data(), used);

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
      Encode(encoder.get(), character, again, ToIcu());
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
    Encode(converter.get(), text.substr(run_start, i - run_start), out, ToIcu());
    out.push_back(static_cast<char>(unit - kEscapeBase));
    run_start = i + 1;
  }
  Encode(converter.get(), text.substr(run_start), out, ToIcu());
  return out;
}

bool CodePage::EncodeTyped(std::u16string_view typed, std::string& out) const {
  // Only exact mappings, and a stop at the first character without one: a
  // best fit or a "?" would make a search look for something else.
  Converter converter = OpenConverter(icu_name_);
  if (!converter) throw CodePageError("Cannot open converter " + icu_name_);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter.get(), StopAtUnwritable, nullptr, nullptr, nullptr,
                        &status);
  out.clear();
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const char16_t unit = typed[i];
    if (!IsEscape(unit)) continue;
    if (i > 0 && typed[i - 1] >= 0xD800 && typed[i - 1] <= 0xDBFF) continue;
    if (!Encode(converter.get(), typed.substr(run_start, i - run_start), out, ToIcu()))
      return false;
    out.push_back(static_cast<char>(unit - kEscapeBase));
    run_start = i + 1;
  }
  return Encode(converter.get(), typed.substr(run_start), out, ToIcu());
}

std::u16string CodePage::EscapeBytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (const char byte : bytes)
    out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(byte)));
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

int CodePageSetting(const std::string& value) {
  char* end = nullptr;
  long number = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || number <= 0 || number > 65535)
    throw CodePageError("KELVRA_CODEPAGE: \"" + value + "\" is not a code page number");
  CodePage check(static_cast<int>(number));  // throws when unsupported
  return check.number();
}

}  // namespace kelvra
