#include "core/text_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/file_io.h"
#include "core/text_source.h"
#include "core/utf8.h"

namespace kelvra {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t Load8(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// A four-byte sequence that encodes U+10000..U+10FFFF.
bool IsValidFourByte(const unsigned char* p, std::size_t left) {
  if (left < 4 || p[0] < 0xF0 || p[0] > 0xF4) return false;
  if (!IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3]))
    return false;
  if (p[0] == 0xF0 && p[1] < 0x90) return false;
  if (p[0] == 0xF4 && p[1] > 0x8F) return false;
  return true;
}

std::u16string Utf16LeUnits(std::string_view raw) {
  std::u16string units;
  units.reserve(raw.size() / 2 + 1);
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  for (std::size_t i = 0; i < raw.size(); i += 2) {
    char16_t unit = p[i];
    if (i + 1 < raw.size()) unit = static_cast<char16_t>(unit | (p[i + 1] << 8));
    units.push_back(unit);
  }
  return units;
}

}  // namespace

void SwapBytes(std::uint16_t& word) {
  word = static_cast<std::uint16_t>((word << 8) | (word >> 8));
}

RawText SplitMark(std::string bytes) {
  RawText result;
  if (bytes.size() >= 2) {
    // Read as stored, then swapped so that the first byte is the high one.
    std::uint16_t value = static_cast<std::uint16_t>(
        static_cast<unsigned char>(bytes[0]) |
        (static_cast<unsigned char>(bytes[1]) << 8));
    SwapBytes(value);
    if (value == 0xFFFE) {
      result.kind = TextKind::kUtf16Le;
      bytes.erase(0, 2);
    } else if (value == 0xEFBB) {
      result.kind = TextKind::kUtf8;
      bytes.erase(0, std::min<std::size_t>(3, bytes.size()));
    }
  }
  result.raw = std::move(bytes);
  return result;
}

RawText ReadRawText(const std::string& path) {
  InputFile file(path);
  if (!file.is_regular()) return SplitMark(file.ReadToEnd());

  RawText result;
  unsigned char head[3] = {};
  if (file.size() >= 2) {
    file.ReadExactly(reinterpret_cast<char*>(head), 2);
    std::uint16_t value =
        static_cast<std::uint16_t>(head[0] | (head[1] << 8));
    SwapBytes(value);
    if (value == 0xFFFE) {
      result.kind = TextKind::kUtf16Le;
    } else if (value == 0xEFBB) {
      result.kind = TextKind::kUtf8;
      // The third byte of the mark is taken unseen, whatever it holds.
      if (file.size() >= 3) file.ReadExactly(reinterpret_cast<char*>(head + 2), 1);
    } else {
      file.Seek(0);
    }
  }
  result.raw = file.ReadToEnd();
  return result;
}

namespace {

constexpr std::size_t kDecodeFailed = static_cast<std::size_t>(-1);

// Decodes into `out`, which has room for raw.size() units (the rule never
// gives more units than bytes). Returns the number of units, or
// kDecodeFailed.
std::size_t DecodeLenientInto(std::string_view raw, char16_t* out) {
  char16_t* o = out;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  const std::size_t n = raw.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && (Load8(p + i) & kHighBits) == 0) {
      for (int k = 0; k < 8; ++k) *o++ = p[i + k];
      i += 8;
      continue;
    }
    unsigned char b = p[i];
    if (b < 0x80) {
      *o++ = b;
      ++i;
    } else if (IsValidFourByte(p + i, n - i)) {
      char32_t cp = ((b & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) |
                    ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      i += 4;
    } else if (b & 0x20) {
      if (n - i < 3 || !IsContinuation(p[i + 1]) || !IsContinuation(p[i + 2]))
        return kDecodeFailed;
      *o++ = static_cast<char16_t>(4096 * (b % 16) + 64 * (p[i + 1] % 64) +
                                   (p[i + 2] % 64));
      i += 3;
    } else {
      if (n - i < 2 || !IsContinuation(p[i + 1])) return kDecodeFailed;
      *o++ = static_cast<char16_t>(64 * (b % 32) + (p[i + 1] % 64));
      i += 2;
    }
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace

bool DecodeLenientUtf8(std::string_view raw, std::u16string& out) {
  out.resize(raw.size());
  std::size_t units = DecodeLenientInto(raw, out.data());
  if (units == kDecodeFailed) return false;
  out.resize(units);
  return true;
}

std::string DecodeText(RawText raw, const CodePage& code_page) {
  if (raw.kind == TextKind::kUtf16Le)
    return code_page.FromUtf16(Utf16LeUnits(raw.raw));

  // Where decoding and converting back provably give the same bytes, keep
  // them: a multi-GB log should not cost three copies.
  // Valid UTF-8 decodes by the lenient rule and encodes back to exactly the
  // same bytes; pure ASCII is the same in every ASCII-based code page.
  if (code_page.is_utf8() ? IsValidUtf8(raw.raw)
                          : code_page.is_ascii_compatible() && IsAscii(raw.raw))
    return std::move(raw.raw);

  // Left uninitialised on purpose: text in a legacy code page fails within
  // its first bytes, and should not pay for touching twice its size.
  std::unique_ptr<char16_t[]> units(new char16_t[raw.raw.size() + 1]);
  std::size_t count = DecodeLenientInto(raw.raw, units.get());
  // Undecodable content is taken as it is, with or without a UTF-8 mark.
  if (count == kDecodeFailed) return std::move(raw.raw);
  std::string text = code_page.FromUtf16(std::u16string_view(units.get(), count));
  if (text.empty() && raw.kind == TextKind::kPlain) return std::move(raw.raw);
  return text;
}

std::string LoadText(const std::string& path, const CodePage& code_page) {
  return TextReader(path, TextSettings::Forced(code_page)).ReadAll();
}

void SaveText(const std::string& path, std::string_view text) {
  WriteWholeFile(path, text);
}

std::int64_t QueryFileSize(const std::string& path) {
  InputFile file(path);
  return file.size();
}

std::string PathExtension(std::string_view path) {
  // On Linux "/" is the only delimiter; "\" and ":" are ordinary name bytes.
  // No code page's trail bytes include "." or "/", so bytes can be scanned
  // one by one.
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (path.find('/', dot) != std::string_view::npos) return {};
  return std::string(path.substr(dot));
}

std::string PieceName(std::string_view path, std::int64_t number) {
  std::string name(path);
  name += '_';
  name += std::to_string(number);
  name += PathExtension(path);
  return name;
}

}  // namespace kelvra
