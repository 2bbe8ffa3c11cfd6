// Text loading against a byte-by-byte model of the mark and decoding rules:
// the mark table, UTF-16LE (U+0000 included), and the lenient UTF-8
// rule with its fallback to the raw bytes. Also checks that loading the
// same bytes from a file gives the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text_file.h"
#include "fuzz/fuzz_util.h"

namespace {

using kelvra::CodePage;

// The one call into the core, so an interface change touches only this.
std::string LoadUnderTest(const std::string& bytes, const CodePage& code_page,
                          std::string* from_file) {
  // Each input overwrites the same file, so nothing from an earlier input can reach this load.
  const std::string path = kelvra::fuzz::ScratchFolder() + "/in";
  kelvra::fuzz::WriteFile(path, bytes);
  *from_file = kelvra::LoadText(path, code_page);
  return kelvra::DecodeText(kelvra::SplitMark(bytes), code_page);
}

bool IsContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// The lenient rule, one sequence at a time.
bool ModelUtf8(const std::string& raw, std::u16string& out) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(raw[i]); };
  std::size_t i = 0;
  while (i < raw.size()) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(b);
      i += 1;
      continue;
    }
    // A lead of F0-F4 that fails this test, or the range test below, is not an error yet: its 0x20
    // bit is set, so it is retried as a three-byte sequence. F0 80 80 80 gives a code point of 0,
    // so F0 80 80 becomes U+0000 and the last 80 then opens a sequence of its own.
    if (b >= 0xF0 && b <= 0xF4 && i + 3 < raw.size() && IsContinuation(byte(i + 1)) &&
        IsContinuation(byte(i + 2)) && IsContinuation(byte(i + 3))) {
      const char32_t cp = ((b & 7u) << 18) | ((byte(i + 1) & 63u) << 12) |
                          ((byte(i + 2) & 63u) << 6) | (byte(i + 3) & 63u);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        // U+1F600 leaves 0xF600 after the subtraction, which gives D83D and DE00.
        out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        i += 4;
        continue;
      }
    }
    // Stray continuations and F8-FF land here too, since only this bit picks the length. Overlong
    // forms pass: C1 81 gives 64 * 1 + 1, the letter A.
    if (b & 0x20) {
      // On failure `out` keeps the units decoded so far, so the caller must drop them.
      if (i + 2 >= raw.size() || !IsContinuation(byte(i + 1)) || !IsContinuation(byte(i + 2)))
        return false;
      out.push_back(
          static_cast<char16_t>(4096 * (b % 16) + 64 * (byte(i + 1) % 64) + byte(i + 2) % 64));
      i += 3;
    } else {
      if (i + 1 >= raw.size() || !IsContinuation(byte(i + 1))) return false;
      out.push_back(static_cast<char16_t>(64 * (b % 32) + byte(i + 1) % 64));
      i += 2;
    }
  }
  return true;
}

std::string Model(const std::string& bytes, const CodePage& code_page) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  int kind = 0;
  std::string raw = bytes;
  if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    kind = 1;
    raw = bytes.substr(2);
  } else if (bytes.size() >= 2 && byte(0) == 0xEF && byte(1) == 0xBB) {
    kind = 2;
    // The third byte goes unchecked. The min keeps substr from throwing when the file is just EF
    // BB.
    raw = bytes.substr(std::min<std::size_t>(3, bytes.size()));
  }
  if (kind == 1) {
    std::u16string units;
    for (std::size_t i = 0; i < raw.size(); i += 2) {
      // A last odd byte gets a zero high byte, so a lone 41 becomes U+0041.
      const char16_t unit = static_cast<char16_t>(
          static_cast<unsigned char>(raw[i]) |
          (i + 1 < raw.size() ? static_cast<unsigned char>(raw[i + 1]) << 8 : 0));
      units.push_back(unit);
    }
    return code_page.FromUtf16(units);
  }
  std::u16string units;
  // The fallback is the bytes behind the mark, not the whole file: EF BB BF FF gives the single
  // byte FF.
  if (!ModelUtf8(raw, units)) return raw;
  std::string text = code_page.FromUtf16(units);
  // An empty conversion falls back to the raw bytes only when there was no mark; behind EF BB it
  // stays empty.
  if (text.empty() && kind == 0) return raw;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const CodePage& code_page = kelvra::fuzz::PickCodePage(data[0]);
  // A one-byte input still tests the empty file.
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string from_file;
  const std::string text = LoadUnderTest(bytes, code_page, &from_file);
  if (text != Model(bytes, code_page)) kelvra::fuzz::Mismatch("decoded text");
  if (from_file != text) kelvra::fuzz::Mismatch("file and memory load differ");
  return 0;
}
