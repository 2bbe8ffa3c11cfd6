// Opening a code page by its number, and the numbers that character set
// names and the KELVRA_CODEPAGE setting stand for (conversions are in
// codepage_convert.cc, the character rules in codepage_characters.cc).
#include "core/codepage.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>

#include "core/codepage_icu.h"

namespace kelvra {
namespace {

using codepage_internal::Converter;
using codepage_internal::Decode;
using codepage_internal::OpenConverter;
using codepage_internal::OpenFor;

// Turns a code page number into the ICU converter that implements it.
std::string IcuNameFor(int number) {
  if (number == CodePage::kUtf8) return "UTF-8";
  // Multi-byte code pages whose characters run past two bytes: the
  // character rules below know them.
  if (number == 54936) return "gb18030";
  if (number == 20932 || number == 51932) return "EUC-JP";
  if (number <= 0) return {};
  const std::string digits = std::to_string(number);
  for (const char* prefix : {"windows-", "cp", "ibm-"}) {
    std::string name = prefix + digits;
    Converter converter = OpenConverter(name);
    if (!converter) continue;
    // Working text is 8-bit and at most double-byte (or one of the pages
    // above): UTF-16, UTF-32 and other wider code pages do not qualify.
    if (ucnv_getMinCharSize(converter.get()) != 1 || ucnv_getMaxCharSize(converter.get()) > 2)
      return {};
    return name;
  }
  return {};
}

// The bytes a double-byte converter's characters may begin with; none
// where ICU cannot tell.
std::array<bool, 256> StartersOf(UConverter* converter) {
  std::array<bool, 256> lead{};
  UBool starters[256] = {};
  UErrorCode status = U_ZERO_ERROR;
  ucnv_getStarters(converter, starters, &status);
  if (U_SUCCESS(status)) {
    for (int b = 0; b < 256; ++b) lead[b] = starters[b];
  }
  return lead;
}

// The bytes 0x00-0x7F as the converter decodes them.
std::u16string DecodeAscii(UConverter* converter) {
  std::string ascii(128, '\0');
  for (int b = 0; b < 128; ++b) ascii[b] = static_cast<char>(b);
  return Decode(converter, ascii);
}

}  // namespace

CodePage::CodePage(int number) : number_(number), icu_name_(IcuNameFor(number)) {
  if (icu_name_.empty()) throw CodePageError("Unsupported code page " + std::to_string(number));
  Converter converter = OpenFor(icu_name_, false);
  if (is_utf8()) {
    form_ = Form::kUtf8;
  } else if (icu_name_ == "gb18030") {
    form_ = Form::kGb18030;
    for (int b = 0x81; b <= 0xFE; ++b) lead_bytes_[b] = true;
  } else if (icu_name_ == "EUC-JP") {
    form_ = Form::kEucJp;
    lead_bytes_[0x8E] = lead_bytes_[0x8F] = true;
    for (int b = 0xA1; b <= 0xFE; ++b) lead_bytes_[b] = true;
  } else if (ucnv_getMaxCharSize(converter.get()) == 2) {
    lead_bytes_ = StartersOf(converter.get());
    double_byte_ = std::find(lead_bytes_.begin(), lead_bytes_.end(), true) != lead_bytes_.end();
    if (double_byte_) form_ = Form::kDoubleByte;
  }
  FindLeadRanges();
  for (int b = 0; b < 256; ++b) {
    // A GB18030 digit may be the second or fourth byte of a character.
    const bool digit = form_ == Form::kGb18030 && b >= 0x30 && b <= 0x39;
    ends_[b] = form_ == Form::kUtf8 ? b < 0x80 : !lead_bytes_[b] && !digit;
  }
  MapAscii(DecodeAscii(converter.get()));
}

// A permutation of 0x00-0x7F is ICU's IBM control exchange: undone.
void CodePage::MapAscii(std::u16string_view decoded) {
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

int CodePageForCharset(std::string_view charset) {
  std::string name;
  for (char c : charset) {
    if (c == '-' || c == '_') continue;
    name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (name == "UTF8") return CodePage::kUtf8;
  // The C and POSIX locales name plain ASCII. Their users run cron jobs,
  // containers and services, not 1980s terminals: their texts and files
  // are UTF-8, as Python takes them to be.
  if (name == "ANSIX3.41968" || name == "ASCII" || name == "USASCII") return CodePage::kUtf8;
  if (name == "GB18030") return 54936;
  if (name == "GBK" || name == "GB2312" || name == "EUCCN" || name == "CP936") return 936;
  if (name == "BIG5" || name == "BIG5HKSCS" || name == "CP950") return 950;
  if (name == "EUCKR" || name == "CP949") return 949;
  if (name == "EUCJP") return 20932;
  if (name == "SHIFTJIS" || name == "SJIS" || name == "CP932") return 932;
  if (name == "KOI8R") return 20866;
  if (name == "KOI8U") return 21866;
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
