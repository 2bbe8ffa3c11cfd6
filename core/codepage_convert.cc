// Converting between a code page and UTF-16: plain, escaped (every byte
// comes back unchanged) and typed text, through ICU's converters.
#include "core/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/codepage_icu.h"
#include "core/utf8.h"

namespace kelvra {
namespace codepage_internal {
namespace {

// ICU's own substitution skips default-ignorable characters (U+200B,
// U+FEFF, U+2060, ...) that the code page lacks, so they would vanish from
// the text. Every character that cannot be written becomes the substitute.
//
// UTF-8 can write every character, so there the callback only ever meets a
// lone surrogate (an encoded one in a UTF-8 file, say): a sequence that does
// not decode, which reads as U+FFFD. `context` is set for UTF-8.
void SubstituteEverything(const void* context, UConverterFromUnicodeArgs* args,
                          const UChar* /*code_units*/, int32_t /*length*/, UChar32 code_point,
                          UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *status = U_ZERO_ERROR;
  if (context && code_point >= 0xD800 && code_point <= 0xDFFF) {
    ucnv_cbFromUWriteBytes(args, "\xEF\xBF\xBD", 3, 0, status);
    return;
  }
  ucnv_cbFromUWriteSub(args, 0, status);
}

constexpr char kUtf8Context = 0;

}  // namespace

Converter OpenConverter(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

Converter OpenFor(const std::string& icu_name, bool fallback) {
  Converter converter = OpenConverter(icu_name);
  if (!converter) throw CodePageError("Cannot open converter " + icu_name);
  ucnv_setFallback(converter.get(), fallback);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setSubstChars(converter.get(), "?", 1, &status);
  status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter.get(), SubstituteEverything,
                        icu_name == "UTF-8" ? &kUtf8Context : nullptr, nullptr, nullptr, &status);
  return converter;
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
    ucnv_toUnicode(converter, &target, target_end, &source, source_end, nullptr, true, &status);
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

}  // namespace codepage_internal

namespace {

using codepage_internal::Converter;
using codepage_internal::Decode;
using codepage_internal::OpenConverter;
using codepage_internal::OpenFor;

constexpr char16_t kEscapeBase = 0xDC00;

// Stops the conversion at the first character that cannot be written. Not
// ICU's own stop callback: ICU skips default-ignorable characters silently
// when its own callbacks are installed.
void StopAtUnwritable(const void* /*context*/, UConverterFromUnicodeArgs* /*args*/,
                      const UChar* /*code_units*/, int32_t /*length*/, UChar32 /*code_point*/,
                      UConverterCallbackReason /*reason*/, UErrorCode* /*status*/) {}

// Replaces every byte that does not decode by the escape code point of that
// byte, so it can be written back unchanged.
void EscapeUndecodable(const void* /*context*/, UConverterToUnicodeArgs* args,
                       const char* code_units, int32_t length, UConverterCallbackReason reason,
                       UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *status = U_ZERO_ERROR;
  for (int32_t i = 0; i < length; ++i) {
    UChar escaped = static_cast<UChar>(kEscapeBase + static_cast<unsigned char>(code_units[i]));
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
    ucnv_fromUnicode(converter, &target, target_end, &source, source_end, nullptr, true, &status);
    used = static_cast<std::size_t>(target - out.data());
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // Room for what is left, not a share of all written so far: a text
      // cut into short runs by escapes comes here once per run, and growing
      // by the whole output each time filled it with zeros again and again.
      const auto left = static_cast<std::size_t>(source_end - source);
      out.resize(out.size() + left * static_cast<std::size_t>(ucnv_getMaxCharSize(converter)) + 64);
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

bool IsEscape(char16_t unit) { return unit >= kEscapeBase && unit <= kEscapeBase + 0xFF; }

// `decoded` (from `bytes`, the unit at i from byte offsets[i]) with every
// character whose bytes `encoder` would not give back as they were
// replaced by the escapes of those bytes.
std::u16string EscapeOneWay(std::u16string_view decoded, const std::vector<int32_t>& offsets,
                            std::string_view bytes, UConverter* encoder, const AsciiMap* to_icu) {
  const std::size_t used = decoded.size();
  std::u16string fixed;
  fixed.reserve(used);
  std::string again;
  for (std::size_t i = 0; i < used; ++i) {
    char16_t unit = decoded[i];
    if (IsEscape(unit)) {
      fixed.push_back(unit);
      continue;
    }
    std::size_t length = (IsHighSurrogate(unit) && i + 1 < used) ? 2 : 1;
    std::size_t from = static_cast<std::size_t>(offsets[i]);
    std::size_t to =
        i + length < used ? static_cast<std::size_t>(offsets[i + length]) : bytes.size();
    std::u16string_view character(decoded.data() + i, length);
    again.clear();
    Encode(encoder, character, again, to_icu);
    if (again == bytes.substr(from, to - from)) {
      fixed.append(character);
    } else {
      for (std::size_t k = from; k < to; ++k)
        fixed.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[k])));
    }
    i += length - 1;
  }
  return fixed;
}

// Texts from this size on are converted a piece per core: ICU converts
// GBK at about 100 MB/s, so a 50 MiB novel otherwise takes a second and a
// half to show and as long again to convert back.
constexpr std::size_t kPieceUnits = 4u << 20;

// Runs job(0) to job(count - 1), each on a thread of its own but the first,
// which runs on the caller's; rethrows the first failure.
template <typename Job>
void OnThreads(std::size_t count, const Job& job) {
  std::vector<std::exception_ptr> errors(count);
  const auto run = [&](std::size_t i) {
    try {
      job(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < count; ++i) threads.emplace_back(run, i);
  if (count > 0) run(0);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

// `convert` over `text`, in pieces on up to eight threads, the results
// joined in order into the room `allocate` gives for them all. Every piece
// but the first begins right after a line feed: in every ASCII-based code
// page here (and in UTF-16) no character goes on past the byte or unit
// 0x0A, so each piece converts alone exactly as it does within the whole
// text. The joining is spread over the threads too: touching a novel's
// worth of fresh memory costs as much as converting it.
template <typename Out, typename Unit, typename Convert>
void InPieces(std::basic_string_view<Unit> text, const Convert& convert,
              const std::function<Out*(std::size_t)>& allocate) {
  const std::size_t cores = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  const std::size_t parts = std::min(cores, text.size() / kPieceUnits);
  std::vector<std::size_t> cuts{0};
  for (std::size_t k = 1; k < parts; ++k) {
    const std::size_t line_feed =
        text.find(static_cast<Unit>('\n'), std::max(cuts.back(), text.size() / parts * k));
    if (line_feed == text.npos) break;
    cuts.push_back(line_feed + 1);
  }
  cuts.push_back(text.size());

  const std::size_t count = cuts.size() - 1;
  std::vector<std::basic_string<Out>> pieces(count);
  OnThreads(count, [&](std::size_t i) {
    pieces[i] = convert(text.substr(cuts[i], cuts[i + 1] - cuts[i]));
  });
  std::vector<std::size_t> starts{0};
  for (const auto& piece : pieces) starts.push_back(starts.back() + piece.size());
  Out* out = allocate(starts.back());
  OnThreads(count, [&](std::size_t i) {
    std::copy(pieces[i].begin(), pieces[i].end(), out + starts[i]);
    std::basic_string<Out>().swap(pieces[i]);
  });
}

}  // namespace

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

std::u16string CodePage::ToUtf16Escaped(std::string_view bytes, bool escape_nul) const {
  std::u16string out;
  ToUtf16EscapedInto(bytes, escape_nul, [&](std::size_t size) {
    out.resize(size);
    return out.data();
  });
  return out;
}

void CodePage::ToUtf16EscapedInto(std::string_view bytes, bool escape_nul,
                                  const std::function<char16_t*(std::size_t)>& allocate) const {
  const auto convert = [&](std::string_view piece) {
    return ToUtf16EscapedWhole(piece, escape_nul);
  };
  if (ascii_compatible_) {
    InPieces<char16_t>(bytes, convert, allocate);
  } else {
    const std::u16string whole = convert(bytes);
    std::copy(whole.begin(), whole.end(), allocate(whole.size()));
  }
}

std::u16string CodePage::ToUtf16EscapedWhole(std::string_view bytes, bool escape_nul) const {
  // Every byte gives at most one code unit (a four-byte UTF-8 character
  // gives two), so one pass fills a buffer of this size. `offsets`, when
  // given, receives the byte each unit came from.
  const auto decode = [&](std::vector<int32_t>* offsets) {
    Converter converter = OpenFor(icu_name_, false);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter.get(), EscapeUndecodable, nullptr, nullptr, nullptr, &status);
    std::u16string out(bytes.size() + 16, u'\0');
    if (offsets) offsets->resize(out.size());
    const char* source = bytes.data();
    UChar* target = reinterpret_cast<UChar*>(out.data());
    ucnv_toUnicode(converter.get(), &target, target + out.size(), &source,
                   bytes.data() + bytes.size(), offsets ? offsets->data() : nullptr, true, &status);
    if (U_FAILURE(status)) throw CodePageError("Conversion failed");
    out.resize(static_cast<std::size_t>(target - reinterpret_cast<UChar*>(out.data())));
    FixDecoded(ToByte(), out.data(), out.size());
    return out;
  };
  std::u16string out = decode(nullptr);
  // Some byte sequences decode to a character that encodes back to other
  // bytes (duplicate mappings such as the two copies of the IBM extensions
  // in code page 932). Those are escaped too, so the bytes come back as
  // they were. Rare: only then are the offsets needed to find them.
  if (FromUtf16EscapedWhole(out) != bytes) {
    std::vector<int32_t> offsets;
    out = decode(&offsets);
    Converter encoder = OpenFor(icu_name_, false);
    out = EscapeOneWay(out, offsets, bytes, encoder.get(), ToIcu());
  }
  if (escape_nul) {
    for (char16_t& unit : out)
      if (unit == 0) unit = kEscapeBase;
  }
  return out;
}

std::string CodePage::FromUtf16Escaped(std::u16string_view text) const {
  std::string out;
  FromUtf16EscapedInto(text, [&](std::size_t size) {
    out.resize(size);
    return out.data();
  });
  return out;
}

void CodePage::FromUtf16EscapedInto(std::u16string_view text,
                                    const std::function<char*(std::size_t)>& allocate) const {
  const auto convert = [&](std::u16string_view piece) { return FromUtf16EscapedWhole(piece); };
  if (ascii_compatible_) {
    InPieces<char>(text, convert, allocate);
  } else {
    const std::string whole = convert(text);
    std::copy(whole.begin(), whole.end(), allocate(whole.size()));
  }
}

std::string CodePage::FromUtf16EscapedWhole(std::u16string_view text) const {
  Converter converter = OpenFor(icu_name_, true);
  std::string out;
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (!IsEscape(unit)) continue;
    // A low surrogate right after a high one is half of a real character.
    bool paired = i > 0 && IsHighSurrogate(text[i - 1]);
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
  ucnv_setFromUCallBack(converter.get(), StopAtUnwritable, nullptr, nullptr, nullptr, &status);
  out.clear();
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const char16_t unit = typed[i];
    if (!IsEscape(unit)) continue;
    if (i > 0 && IsHighSurrogate(typed[i - 1])) continue;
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

}  // namespace kelvra
