// The ICU converters behind CodePage, shared by codepage.cc (opening a code
// page), codepage_convert.cc (converting with it) and the conversion tables
// (convert_tables.cc). Only core sources include it: no ICU type appears in
// codepage.h.
#ifndef KELVRA_CORE_CODEPAGE_ICU_H_
#define KELVRA_CORE_CODEPAGE_ICU_H_

#include <unicode/ucnv.h>

#include <memory>
#include <string>
#include <string_view>

namespace kelvra::codepage_internal {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// The converter ICU knows by `name`, or null.
Converter OpenConverter(const std::string& name);

// The converter for a code page's ICU name, with or without best-fit
// fallbacks, writing "?" for every character it cannot write. Throws
// CodePageError when ICU cannot open it.
Converter OpenFor(const std::string& icu_name, bool fallback);

// `bytes` decoded by `converter` as it is set up. Throws CodePageError when
// the conversion fails.
std::u16string Decode(UConverter* converter, std::string_view bytes);

}  // namespace kelvra::codepage_internal

#endif  // KELVRA_CORE_CODEPAGE_ICU_H_
