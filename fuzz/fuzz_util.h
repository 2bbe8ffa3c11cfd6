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

// The working code pages users meet: UTF-8, Western, and the four
// double-byte ones.
inline const CodePage& PickCodePage(unsigned char selector) {
  static const int kNumbers[] = {65001, 1252, 936, 950, 932, 949};
  static std::unique_ptr<CodePage> pages[6];
  const std::size_t i = selector % 6;
  if (!pages[i]) pages[i] = std::make_unique<CodePage>(kNumbers[i]);
  return *pages[i];
}

// One folder for the whole run, emptied by each input that uses it.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    // libFuzzer ends a timed run without running atexit handlers, so the
    // script that runs it passes a folder of its own to clear afterwards.
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir && *tmpdir ? tmpdir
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
