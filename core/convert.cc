#include "core/convert.h"

#include <emmintrin.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "core/codepage.h"
#include "core/file_io.h"
#include "core/text_file.h"

namespace kelvra {
namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 20;
constexpr char32_t kNoChar = 0xFFFFFFFF;

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// The ICU converter behind a working code page, as CodePage finds it.
Converter OpenIcu(int number) {
  const std::string digits = std::to_string(number);
  for (const char* prefix : {"windows-", "cp", "ibm-"}) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open((prefix + digits).c_str(), &status));
    if (U_SUCCESS(status)) {
      ucnv_setFallback(converter.get(), false);
      return converter;
    }
  }
  throw CodePageError("Cannot open converter for code page " + digits);
}

// Stops at the first character without a mapping. ICU's own stop callback
// would skip default-ignorable characters silently.
void StopAtUnwritable(const void*, UConverterFromUnicodeArgs*, const UChar*, int32_t, UChar32,
                      UConverterCallbackReason, UErrorCode*) {}

// The round-trip mappings of one single- or double-byte code page.
struct Tables {
  std::array<char32_t, 256> single{};  // kNoChar: no character
  std::array<bool, 256> lead{};
  std::vector<char16_t> pairs;  // lead << 8 | trail; 0: no character
  // Per BMP unit: 0 none; 0x100 | byte one byte; otherwise two bytes.
  std::vector<std::uint16_t> encode;
  bool ascii = false;  // bytes 00-7F are ASCII both ways
};

std::shared_ptr<const Tables> BuildTables(int number) {
  const CodePage code_page(number);  // throws when unsupported
  Converter converter = OpenIcu(number);
  UConverter* c = converter.get();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(c, StopAtUnwritable, nullptr, nullptr, nullptr, &status);

  auto decode = [c](const char* bytes, int n, UChar* out) -> int {
    ucnv_resetToUnicode(c);
    UErrorCode error = U_ZERO_ERROR;
    const char* source = bytes;
    UChar* target = out;
    ucnv_toUnicode(c, &target, out + 4, &source, bytes + n, nullptr, true, &error);
    if (U_FAILURE(error) || source != bytes + n) return 0;
    return static_cast<int>(target - out);
  };
  auto tables = std::make_shared<Tables>();
  // ICU decodes 932's controls 1A, 1C and 7F as a permutation of
  // themselves where Windows keeps every byte below 0x80: any code page
  // whose bytes 00-7F decode to 00-7F is taken as ASCII there.
  std::array<bool, 128> seen{};
  bool ascii = true;
  UChar units[4];
  for (int b = 0; b < 0x80 && ascii; ++b) {
    char byte = static_cast<char>(b);
    ascii = decode(&byte, 1, units) == 1 && units[0] < 0x80 && !seen[units[0]];
    if (ascii) seen[units[0]] = true;
  }
  tables->ascii = ascii;
  for (int b = 0; b < 256; ++b) {
    tables->single[b] = kNoChar;
    if (code_page.IsLeadByte(static_cast<unsigned char>(b))) {
      tables->lead[b] = true;
      continue;
    }
    if (ascii && b < 0x80) {
      tables->single[b] = static_cast<char32_t>(b);
      continue;
    }
    char byte = static_cast<char>(b);
    if (decode(&byte, 1, units) == 1) tables->single[b] = units[0];
  }
  if (code_page.is_double_byte()) {
    tables->pairs.assign(65536, 0);
    for (int l = 0; l < 256; ++l) {
      if (!tables->lead[l]) continue;
      for (int t = 0; t < 256; ++t) {
        const char pair[2] = {static_cast<char>(l), static_cast<char>(t)};
        // A pair that decodes to two units (outside the BMP) is left out.
        if (decode(pair, 2, units) == 1 && units[0] != 0) tables->pairs[l << 8 | t] = units[0];
      }
    }
  }
  tables->encode.assign(65536, 0);
  for (char32_t unit = 0; unit < 0x10000; ++unit) {
    if (unit >= 0xD800 && unit < 0xE000) continue;
    if (ascii && unit < 0x80) {
      tables->encode[unit] = static_cast<std::uint16_t>(0x100 | unit);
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
      if (tables->single[b0] != unit) continue;
      tables->encode[unit] = static_cast<std::uint16_t>(0x100 | b0);
    } else {
      const auto b1 = static_cast<unsigned char>(out[1]);
      if (!tables->lead[b0] || tables->pairs[b0 << 8 | b1] != unit) continue;
      tables->encode[unit] = static_cast<std::uint16_t>(b0 << 8 | b1);
    }
  }
  return tables;
}

// Tables are built once per code page and shared.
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

enum class Kind { kUtf8, kUtf16Le, kUtf16Be, kTable };

Kind KindOf(int number) {
  if (number == CodePage::kUtf8) return Kind::kUtf8;
  if (number == kCodePageUtf16Le) return Kind::kUtf16Le;
  if (number == kCodePageUtf16Be) return Kind::kUtf16Be;
  return Kind::kTable;
}

inline bool AllAscii8(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ull) == 0;
}

// Decoding one character: its code point and length, kShort when the
// bytes end inside it, kBad (length: bytes to drop) when it does not decode.
enum class Step { kOk, kShort, kBad };

inline Step DecodeUtf8(const unsigned char* p, const unsigned char* end, char32_t* cp,
                       std::size_t* len) {
  const unsigned b = p[0];
  std::size_t n;
  char32_t min;
  if (b < 0x80) {
    *cp = b;
    *len = 1;
    return Step::kOk;
  }
  // The three-byte form of the CJK characters first, checked at once.
  if ((b & 0xF0) == 0xE0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
    const char32_t value = (b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    if (value >= 0x800 && (value < 0xD800 || value >= 0xE000)) {
      *cp = value;
      *len = 3;
      return Step::kOk;
    }
  }
  if (b >= 0xC2 && b < 0xE0) {
    n = 2, min = 0x80;
  } else if (b >= 0xE0 && b < 0xF0) {
    n = 3, min = 0x800;
  } else if (b >= 0xF0 && b < 0xF5) {
    n = 4, min = 0x10000;
  } else {
    *len = 1;
    return Step::kBad;
  }
  char32_t value = b & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if (p + i == end) return Step::kShort;
    if ((p[i] & 0xC0) != 0x80) {
      *len = i;
      return Step::kBad;
    }
    value = value << 6 | (p[i] & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) {
    *len = n;
    return Step::kBad;
  }
  *cp = value;
  *len = n;
  return Step::kOk;
}

inline Step DecodeUtf16Le(const unsigned char* p, const unsigned char* end, char32_t* cp,
                          std::size_t* len) {
  if (end - p < 2) return Step::kShort;
  const char32_t unit = p[0] | p[1] << 8;
  if (unit < 0xD800 || unit >= 0xE000) {
    *cp = unit;
    *len = 2;
    return Step::kOk;
  }
  *len = 2;
  if (unit >= 0xDC00) return Step::kBad;
  if (end - p < 4) return Step::kShort;
  const char32_t low = p[2] | p[3] << 8;
  if (low < 0xDC00 || low >= 0xE000) return Step::kBad;
  *cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  *len = 4;
  return Step::kOk;
}

inline Step DecodeTable(const Tables& t, const unsigned char* p, const unsigned char* end,
                        char32_t* cp, std::size_t* len) {
  const unsigned b = p[0];
  if (!t.lead[b]) {
    *len = 1;
    *cp = t.single[b];
    return *cp == kNoChar ? Step::kBad : Step::kOk;
  }
  if (end - p < 2) return Step::kShort;
  const char16_t unit = t.pairs[b << 8 | p[1]];
  if (unit == 0) {
    // A byte that cannot be a trail byte (trail bytes start at 0x40) is a
    // character of its own: only the lead byte is dropped.
    *len = p[1] < 0x40 ? 1 : 2;
    return Step::kBad;
  }
  *cp = unit;
  *len = 2;
  return Step::kOk;
}

}  // namespace

bool IsConvertTarget(int number) {
  if (KindOf(number) != Kind::kTable) return true;
  try {
    CodePage check(number);
    return true;
  } catch (const CodePageError&) {
    return false;
  }
}

struct Transcoder::State {
  Kind from_kind = Kind::kUtf8;
  Kind to_kind = Kind::kUtf8;
  int from = 0;
  std::shared_ptr<const Tables> from_tables, to_tables;
  bool lossy = false;
  std::uint64_t offset = 0;  // source bytes handed in before the current piece
  std::string carry;         // a character cut off at the end of the last piece
  std::vector<char> buffer;

  bool SameAscii() const {
    auto ascii = [](Kind k, const Tables* t) {
      return k == Kind::kUtf8 || (k == Kind::kTable && t->ascii);
    };
    return ascii(from_kind, from_tables.get()) && ascii(to_kind, to_tables.get());
  }

  template <Kind F>
  Step DecodeAs(const unsigned char* p, const unsigned char* end, char32_t* cp,
                std::size_t* len) const {
    if constexpr (F == Kind::kUtf8) {
      return DecodeUtf8(p, end, cp, len);
    } else if constexpr (F == Kind::kUtf16Le) {
      return DecodeUtf16Le(p, end, cp, len);
    } else {
      return DecodeTable(*from_tables, p, end, cp, len);
    }
  }

  Step Decode(const unsigned char* p, const unsigned char* end, char32_t* cp,
              std::size_t* len) const {
    switch (from_kind) {
      case Kind::kUtf8:
        return DecodeAs<Kind::kUtf8>(p, end, cp, len);
      case Kind::kUtf16Le:
        return DecodeAs<Kind::kUtf16Le>(p, end, cp, len);
      case Kind::kUtf16Be:
      case Kind::kTable:
        break;
    }
    return DecodeAs<Kind::kTable>(p, end, cp, len);
  }

  bool Encode(char32_t cp, char*& out) const {
    switch (to_kind) {
      case Kind::kUtf8:
        return EncodeAs<Kind::kUtf8>(cp, out);
      case Kind::kUtf16Le:
        return EncodeAs<Kind::kUtf16Le>(cp, out);
      case Kind::kUtf16Be:
        return EncodeAs<Kind::kUtf16Be>(cp, out);
      case Kind::kTable:
        break;
    }
    return EncodeAs<Kind::kTable>(cp, out);
  }

  // Writes `cp` at `out`; false when the target has no bytes for it.
  template <Kind T>
  bool EncodeAs(char32_t cp, char*& out) const {
    switch (T) {
      case Kind::kUtf8:
        if (cp < 0x80) {
          *out++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
          *out++ = static_cast<char>(0xC0 | cp >> 6);
          *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          *out++ = static_cast<char>(0xE0 | cp >> 12);
          *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
          *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          *out++ = static_cast<char>(0xF0 | cp >> 18);
          *out++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
          *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
          *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
        return true;
      case Kind::kUtf16Le:
      case Kind::kUtf16Be: {
        const bool le = to_kind == Kind::kUtf16Le;
        auto put = [&](char32_t unit) {
          *out++ = static_cast<char>(le ? unit & 0xFF : unit >> 8);
          *out++ = static_cast<char>(le ? unit >> 8 : unit & 0xFF);
        };
        if (cp < 0x10000) {
          put(cp);
        } else {
          put(0xD800 + ((cp - 0x10000) >> 10));
          put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        return true;
      }
      case Kind::kTable:
        break;
    }
    if (cp >= 0x10000) return false;
    const std::uint16_t v = to_tables->encode[cp];
    if (v == 0) return false;
    if (v < 0x200) {
      *out++ = static_cast<char>(v & 0xFF);
    } else {
      *out++ = static_cast<char>(v >> 8);
      *out++ = static_cast<char>(v & 0xFF);
    }
    return true;
  }

  void Question(char*& out) const { Encode(U'?', out); }
};

Transcoder::Transcoder(int from, int to, bool lossy) : state_(std::make_unique<State>()) {
  state_->lossy = lossy;
  state_->to_kind = KindOf(to);
  if (state_->to_kind == Kind::kTable) state_->to_tables = TablesFor(to);
  SetSource(from);
}

Transcoder::~Transcoder() = default;

void Transcoder::SetSource(int from) {
  State& s = *state_;
  s.from = from;
  s.from_kind = KindOf(from);
  if (s.from_kind == Kind::kUtf16Be) throw CodePageError("Cannot read code page 1201");
  s.from_tables = s.from_kind == Kind::kTable ? TablesFor(from) : nullptr;
}

int Transcoder::from() const { return state_->from; }

namespace {

// Converts characters from `p` on until a run of ASCII bytes when both
// sides copy ASCII as it is (the caller copies the run), a character cut
// off at the end (left in s.carry) or a problem `report` does not pass.
template <Kind F, Kind T, class Report>
bool Run(Transcoder::State& s, const unsigned char*& p, const unsigned char* end, char*& out,
         std::uint64_t base, const unsigned char* start, bool stop_at_ascii, Report& report) {
  while (p < end) {
    // A long ASCII run goes back to the caller's copy; a short one, between
    // characters of a mixed text, costs less here.
    if (stop_at_ascii && *p < 0x80 && end - p >= 16 && AllAscii8(p) && AllAscii8(p + 8)) {
      return true;
    }
    char32_t cp = 0;
    std::size_t len = 0;
    const Step step = s.DecodeAs<F>(p, end, &cp, &len);
    if (step == Step::kShort) [[unlikely]] {
      s.carry.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
      return true;
    }
    if (step == Step::kBad) [[unlikely]] {
      const std::uint64_t at = base + static_cast<std::uint64_t>(p - start);
      if (!report(ConvertProblem::kUndecodable, at, 0,
                  std::string_view(reinterpret_cast<const char*>(p), len)))
        return false;
    } else if (!s.EncodeAs<T>(cp, out)) [[unlikely]] {
      const std::uint64_t at = base + static_cast<std::uint64_t>(p - start);
      if (!report(ConvertProblem::kUnwritable, at, cp, std::string_view())) return false;
    }
    p += len;
  }
  return true;
}

template <Kind F, class Report>
bool RunFrom(Transcoder::State& s, const unsigned char*& p, const unsigned char* end, char*& out,
             std::uint64_t base, const unsigned char* start, bool stop_at_ascii, Report& report) {
  switch (s.to_kind) {
    case Kind::kUtf8:
      return Run<F, Kind::kUtf8>(s, p, end, out, base, start, stop_at_ascii, report);
    case Kind::kUtf16Le:
      return Run<F, Kind::kUtf16Le>(s, p, end, out, base, start, stop_at_ascii, report);
    case Kind::kUtf16Be:
      return Run<F, Kind::kUtf16Be>(s, p, end, out, base, start, stop_at_ascii, report);
    case Kind::kTable:
      break;
  }
  return Run<F, Kind::kTable>(s, p, end, out, base, start, stop_at_ascii, report);
}

}  // namespace

bool Transcoder::Feed(std::string_view bytes, std::string_view* result) {
  State& s = *state_;
  // Four output bytes per input byte hold every case (a single byte to a
  // three-byte UTF-8 character is the widest), plus the cut-off character.
  const std::size_t need = (bytes.size() + s.carry.size()) * 4 + 16;
  if (s.buffer.size() < need) s.buffer.resize(need);
  char* const out_begin = s.buffer.data();
  char* out = out_begin;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  std::uint64_t base = s.offset;  // the source offset of *p

  auto problem = [&](ConvertProblem::Kind kind, std::uint64_t at, char32_t cp,
                     std::string_view raw) {
    if (s.lossy) {
      ++replaced_;
      s.Question(out);
      return true;
    }
    problem_.kind = kind;
    problem_.offset = at;
    problem_.character = cp;
    problem_.bytes.assign(raw);
    return false;
  };

  // The character cut off last time, completed from the front of `bytes`.
  while (!s.carry.empty()) {
    const std::size_t had = s.carry.size();
    const std::size_t take = std::min<std::size_t>(4, bytes.size());
    std::string joined = s.carry + std::string(bytes.substr(0, take));
    const auto* q = reinterpret_cast<const unsigned char*>(joined.data());
    char32_t cp = 0;
    std::size_t len = 0;
    const std::uint64_t at = s.offset - had;
    Step step = s.Decode(q, q + joined.size(), &cp, &len);
    if (step == Step::kShort) {
      s.carry = joined;
      s.offset += bytes.size();
      *result = {};
      return true;
    }
    s.carry.clear();
    if (step == Step::kBad) {
      if (!problem(ConvertProblem::kUndecodable, at, 0, joined.substr(0, len))) return false;
    } else if (!s.Encode(cp, out)) {
      if (!problem(ConvertProblem::kUnwritable, at, cp, {})) return false;
    }
    if (len < had) {  // the rest of the carry is read again
      s.carry = joined.substr(len, had - len);
      continue;
    }
    p += len - had;
  }

  const bool same_ascii = s.SameAscii();
  const bool utf16_out = s.to_kind == Kind::kUtf16Le || s.to_kind == Kind::kUtf16Be;
  const bool from_utf16 = s.from_kind == Kind::kUtf16Le;
  const auto* const start = reinterpret_cast<const unsigned char*>(bytes.data());
  // ASCII runs are handled here when the target writes ASCII as itself or
  // as UTF-16 units; the loops below stop at them then.
  const bool ascii_runs =
      !from_utf16 &&
      (same_ascii || (utf16_out && (s.from_kind == Kind::kUtf8 || s.from_tables->ascii)));
  while (p < end) {
    if (ascii_runs && *p < 0x80) {
      if (same_ascii) {
        // ASCII runs are copied as they are, eight bytes at a time.
        const auto* q = p;
        while (end - q >= 8 && AllAscii8(q)) q += 8;
        while (q < end && *q < 0x80) ++q;
        std::memcpy(out, p, static_cast<std::size_t>(q - p));
        out += q - p;
        p = q;
        continue;
      }
      {
        const bool le = s.to_kind == Kind::kUtf16Le;
        if (le) {
          // Sixteen ASCII bytes widened to sixteen units at a time.
          const __m128i zero = _mm_setzero_si128();
          while (end - p >= 16) {
            const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(sixteen) != 0) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(sixteen, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                             _mm_unpackhi_epi8(sixteen, zero));
            out += 32;
            p += 16;
          }
        }
        for (; p < end && *p < 0x80; ++p) {
          *out++ = static_cast<char>(le ? *p : 0);
          *out++ = static_cast<char>(le ? 0 : *p);
        }
        continue;
      }
    }
    // Up to the next ASCII byte (or the end), in a loop made for the pair
    // of encodings.
    bool ok = true;
    switch (s.from_kind) {
      case Kind::kUtf8:
        ok = RunFrom<Kind::kUtf8>(s, p, end, out, base, start, ascii_runs, problem);
        break;
      case Kind::kUtf16Le:
        ok = RunFrom<Kind::kUtf16Le>(s, p, end, out, base, start, ascii_runs, problem);
        break;
      case Kind::kUtf16Be:
      case Kind::kTable:
        ok = RunFrom<Kind::kTable>(s, p, end, out, base, start, ascii_runs, problem);
        break;
    }
    if (!ok) return false;
    if (!s.carry.empty()) break;
  }
  s.offset = base + bytes.size();
  *result = std::string_view(out_begin, static_cast<std::size_t>(out - out_begin));
  return true;
}

bool Transcoder::Finish(std::string_view* result) {
  State& s = *state_;
  *result = {};
  if (s.carry.empty()) return true;
  const std::uint64_t at = s.offset - s.carry.size();
  if (!s.lossy) {
    problem_.kind = ConvertProblem::kUndecodable;
    problem_.offset = at;
    problem_.bytes = s.carry;
    return false;
  }
  ++replaced_;
  s.carry.clear();
  if (s.buffer.size() < 16) s.buffer.resize(16);
  char* out = s.buffer.data();
  s.Question(out);
  *result = std::string_view(s.buffer.data(), static_cast<std::size_t>(out - s.buffer.data()));
  return true;
}

namespace {

// The source of a conversion: the working text of a TextReader, or for a
// file with a mark, its raw bytes after the mark.
class Source {
 public:
  Source(const std::string& path, const TextSettings& settings) {
    reader_ = std::make_unique<TextReader>(path, settings);
    const TextKind mark = reader_->format().mark;
    if (mark == TextKind::kPlain) return;
    reader_.reset();
    raw_ = std::make_unique<InputFile>(path);
    skip_ = mark == TextKind::kUtf16Le ? 2 : 3;
    from_ = mark == TextKind::kUtf16Le ? kCodePageUtf16Le : CodePage::kUtf8;
    char head[3];
    raw_->ReadExactly(head, skip_);
    buffer_.resize(kReadSize);
  }

  // The next block, empty at the end.
  std::string_view Next() {
    if (reader_) return reader_->Next().text;
    const std::size_t n = raw_->ReadSome(buffer_.data(), buffer_.size());
    consumed_ += n;
    return {buffer_.data(), n};
  }
  // The code page of the block Next() last handed out.
  int from() const { return reader_ ? reader_->code_page().number() : from_; }
  // Bytes in front of the text (the mark), which offsets count.
  std::uint64_t skip() const { return skip_; }
  std::uint64_t consumed() const { return reader_ ? reader_->consumed() : consumed_ + skip_; }
  std::uint64_t size() const {
    return reader_ ? reader_->size() : static_cast<std::uint64_t>(raw_->size());
  }

 private:
  std::unique_ptr<TextReader> reader_;
  std::unique_ptr<InputFile> raw_;
  std::vector<char> buffer_;
  std::uint64_t skip_ = 0;
  std::uint64_t consumed_ = 0;
  int from_ = 0;
};

// The line (from 1) holding source offset `offset`: line breaks (LF, CR LF,
// lone CR) before it, counted in a second reading, as problems are rare.
std::uint64_t LineAt(const std::string& path, const TextSettings& settings, std::uint64_t offset) {
  Source source(path, settings);
  const std::size_t unit = source.from() == kCodePageUtf16Le ? 2 : 1;
  std::uint64_t at = source.skip();
  std::uint64_t line = 1;
  bool cr = false;
  std::string pending;  // half a UTF-16 unit
  for (std::string_view block; at < offset && !(block = source.Next()).empty();) {
    pending.append(block);
    std::size_t i = 0;
    for (; i + unit <= pending.size() && at < offset; i += unit, at += unit) {
      const char c = pending[i];
      const bool other = unit == 2 && pending[i + 1] != 0;
      const bool lf = c == '\n' && !other;
      if (cr && !lf) ++line;
      cr = c == '\r' && !other;
      if (lf) ++line;
    }
    pending.erase(0, i);
  }
  return line + (cr ? 1 : 0);
}

}  // namespace

ConvertOutcome ConvertFile(const std::string& path, const std::string& output,
                           const ConvertOptions& options, const TextSettings& settings,
                           const Progress& progress) {
  Source source(path, settings);
  ConvertOutcome outcome;
  Transcoder transcoder(source.from(), options.to, options.lossy);
  OutputFile file(output);
  if (options.mark) {
    switch (KindOf(options.to)) {
      case Kind::kUtf8:
        file.Write("\xEF\xBB\xBF");
        break;
      case Kind::kUtf16Le:
        file.Write("\xFF\xFE");
        break;
      case Kind::kUtf16Be:
        file.Write("\xFE\xFF");
        break;
      case Kind::kTable:
        break;
    }
  }
  auto refuse = [&] {
    outcome.status = Status::kNotConvertible;
    outcome.problem = transcoder.problem();
    outcome.problem.offset += source.skip();
    outcome.code_page = transcoder.from();
    outcome.problem.line = LineAt(path, settings, outcome.problem.offset);
    return outcome;
  };
  std::string_view converted;
  for (std::string_view block; !(block = source.Next()).empty();) {
    if (source.from() != transcoder.from()) transcoder.SetSource(source.from());
    if (!transcoder.Feed(block, &converted)) return refuse();
    file.Write(converted);
    if (!ReportProgress(progress, source.consumed(), source.size())) {
      outcome.status = Status::kStopped;
      return outcome;
    }
  }
  if (!transcoder.Finish(&converted)) return refuse();
  file.Write(converted);
  file.Commit();
  outcome.code_page = source.from();
  outcome.replaced = transcoder.replaced();
  return outcome;
}

}  // namespace kelvra
