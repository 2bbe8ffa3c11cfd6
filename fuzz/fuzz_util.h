// Shared by the fuzz targets: code pages picked by a byte, a scratch folder
// in memory, and a reader for the bytes a target writes to disk.
#ifndef KELVRA_FUZZ_FUZZ_UTIL_H_
#define KELVRA_FUZZ_FUZZ_UTIL_H_

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "core/codepage.h"

namespace kelvra::fuzz {

// The working code pages users meet: UTF-8, Western, the four double-byte
// ones, GB18030 and EUC-JP.
inline const CodePage& PickCodePage(unsigned char selector) {
  static const int kNumbers[] = {65001, 1252, 936, 950, 932, 949, 54936, 20932};
  static std::unique_ptr<CodePage> pages[8];
  const std::size_t i = selector % 8;
  if (!pages[i]) pages[i] = std::make_unique<CodePage>(kNumbers[i]);
  return *pages[i];
}

// The model's reading of characters, written plainly: the length of the
// character at text[i], or 0 when the text ends before that is known.
// Single-byte code pages and UTF-8 are taken as one byte a character.
inline std::size_t ModelCharacter(std::string_view text, std::size_t i, const CodePage& code_page) {
  const auto at = [&](std::size_t k) {
    return i + k < text.size() ? static_cast<int>(static_cast<unsigned char>(text[i + k])) : -1;
  };
  const auto lead = [](int c) { return c >= 0x81 && c <= 0xFE; };
  const auto digit = [](int c) { return c >= 0x30 && c <= 0x39; };
  const auto euc_trail = [](int c) { return c >= 0xA1 && c <= 0xFE; };
  const int b = at(0);
  if (code_page.number() == 54936) {  // lead and any byte; lead digit lead digit
    if (!lead(b)) return 1;
    if (at(1) < 0) return 0;
    if (!digit(at(1))) return 2;
    if (at(2) < 0) return 0;
    if (!lead(at(2))) return 2;
    if (at(3) < 0) return 0;
    return digit(at(3)) ? 4 : 2;
  }
  if (code_page.number() == 20932) {  // 8E/A1-FE and a trail; 8F and two
    if (b == 0x8F) {
      if (at(1) < 0) return 0;
      if (!euc_trail(at(1))) return 1;
      if (at(2) < 0) return 0;
      return euc_trail(at(2)) ? 3 : 1;
    }
    if (b != 0x8E && !euc_trail(b)) return 1;
    if (at(1) < 0) return 0;
    return euc_trail(at(1)) ? 2 : 1;
  }
  if (code_page.is_double_byte() && code_page.IsLeadByte(static_cast<unsigned char>(b)))
    return at(1) < 0 ? 0 : 2;
  return 1;
}

// Whether a character begins at `p`, walking characters from `from`,
// where one begins.
inline bool ModelStartsCharacter(std::string_view text, std::size_t from, std::size_t p,
                                 const CodePage& code_page) {
  std::size_t i = from;
  while (i < p) {
    const std::size_t n = ModelCharacter(text, i, code_page);
    if (n == 0) return false;
    i += n;
  }
  return i == p;
}

// One folder for the whole run, emptied by each input that uses it.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    // libFuzzer ends a timed run without running atexit handlers, so the
    // script that runs it passes a folder of its own to clear afterwards.
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir && *tmpdir                     ? tmpdir
                       : std::filesystem::exists("/dev/shm") ? "/dev/shm"
                                                             : "/tmp";
    std::string pattern = base + "/kelvra-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    static const std::string keep = pattern;
    std::atexit([] { std::filesystem::remove_all(keep); });
    return pattern;
  }();
  return folder;
}

inline void EmptyScratchFolder() {
  for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder())) {
    std::filesystem::remove_all(entry.path());
  }
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Stops the run with a message a person can act on; libFuzzer keeps the
// input that led here.
[[noreturn]] inline void Mismatch(const char* what) {
  std::fprintf(stderr, "model mismatch: %s\n", what);
  std::abort();
}

}  // namespace kelvra::fuzz

#endif  // KELVRA_FUZZ_FUZZ_UTIL_H_
