// The streaming transcoder: characters decoded from one encoding and
// written in another, piece by piece (ConvertFile is in convert_file.cc,
// the tables in convert_tables.cc).
#include "core/convert.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/convert_tables.h"

namespace kelvra {

using convert_internal::AllAscii8;
using convert_internal::DecodeTable;
using convert_internal::DecodeUtf16Le;
using convert_internal::DecodeUtf8;
using convert_internal::Kind;
using convert_internal::KindOf;
using convert_internal::Step;
using convert_internal::Tables;
using convert_internal::TablesFor;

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

// Converts from `p` on with the loop made for the pair of encodings, up to
// the next ASCII run when `stop_at_ascii`, as Run does.
template <class Report>
bool RunAny(Transcoder::State& s, const unsigned char*& p, const unsigned char* end, char*& out,
            std::uint64_t base, const unsigned char* start, bool stop_at_ascii, Report& report) {
  switch (s.from_kind) {
    case Kind::kUtf8:
      return RunFrom<Kind::kUtf8>(s, p, end, out, base, start, stop_at_ascii, report);
    case Kind::kUtf16Le:
      return RunFrom<Kind::kUtf16Le>(s, p, end, out, base, start, stop_at_ascii, report);
    case Kind::kUtf16Be:
    case Kind::kTable:
      break;
  }
  return RunFrom<Kind::kTable>(s, p, end, out, base, start, stop_at_ascii, report);
}

// What became of the character cut off at the end of the last piece.
enum class Carry { kDone, kWaits, kStopped };

// The character cut off last time, completed from the front of `bytes` and
// converted; `p` moves past the bytes of `bytes` it took.
template <class Report>
Carry CompleteCarry(Transcoder::State& s, std::string_view bytes, const unsigned char*& p,
                    char*& out, Report& report) {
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
      return Carry::kWaits;
    }
    s.carry.clear();
    if (step == Step::kBad) {
      if (!report(ConvertProblem::kUndecodable, at, 0, joined.substr(0, len)))
        return Carry::kStopped;
    } else if (!s.Encode(cp, out)) {
      if (!report(ConvertProblem::kUnwritable, at, cp, {})) return Carry::kStopped;
    }
    if (len < had) {  // the rest of the carry is read again
      s.carry = joined.substr(len, had - len);
      continue;
    }
    p += len - had;
  }
  return Carry::kDone;
}

// ASCII runs are copied as they are, eight bytes at a time.
void CopyAscii(const unsigned char*& p, const unsigned char* end, char*& out) {
  const auto* q = p;
  while (end - q >= 8 && AllAscii8(q)) q += 8;
  while (q < end && *q < 0x80) ++q;
  std::memcpy(out, p, static_cast<std::size_t>(q - p));
  out += q - p;
  p = q;
}

// An ASCII run written as UTF-16 units in either byte order.
void WidenAscii(const unsigned char*& p, const unsigned char* end, char*& out, bool le) {
  if (le) {
    // Sixteen ASCII bytes widened to sixteen units at a time.
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
      const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (_mm_movemask_epi8(sixteen) != 0) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(sixteen, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(sixteen, zero));
      out += 32;
      p += 16;
    }
  }
  for (; p < end && *p < 0x80; ++p) {
    *out++ = static_cast<char>(le ? *p : 0);
    *out++ = static_cast<char>(le ? 0 : *p);
  }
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

  switch (CompleteCarry(s, bytes, p, out, problem)) {
    case Carry::kWaits:
      s.offset += bytes.size();
      *result = {};
      return true;
    case Carry::kStopped:
      return false;
    case Carry::kDone:
      break;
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
        CopyAscii(p, end, out);
      } else {
        WidenAscii(p, end, out, s.to_kind == Kind::kUtf16Le);
      }
      continue;
    }
    // Up to the next ASCII byte (or the end), in a loop made for the pair
    // of encodings.
    if (!RunAny(s, p, end, out, base, start, ascii_runs, problem)) return false;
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

}  // namespace kelvra
