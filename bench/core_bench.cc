// Times one core routine on a file already loaded in memory, so the cost of
// the routine itself can be told apart from loading and saving.
//
//   kelvra-core-bench CODEPAGE FILE replace SEARCH WITH
//   kelvra-core-bench CODEPAGE FILE codes|upper|lower
//   kelvra-core-bench CODEPAGE FILE find MARKER
//
// Prints the median of several runs in seconds, and the result's size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/search.h"
#include "core/text_file.h"
#include "core/text_tools.h"

namespace {

constexpr int kRuns = 5;

int Usage() {
  std::fprintf(stderr,
               "usage: kelvra-core-bench CODEPAGE FILE (replace SEARCH WITH | codes | "
               "upper | lower | find MARKER)\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const kelvra::CodePage code_page(std::atoi(argv[1]));
  const std::string text = kelvra::LoadText(argv[2], code_page);
  const std::string job = argv[3];

  std::size_t result_size = 0;
  auto run_once = [&]() -> bool {
    if (job == "replace" && argc == 6) {
      result_size = kelvra::ReplaceAll(text, argv[4], argv[5], code_page).size();
    } else if (job == "codes") {
      result_size = kelvra::FormatByteValues(text).size();
    } else if (job == "upper") {
      result_size = kelvra::ToUpperAscii(text, code_page).size();
    } else if (job == "lower") {
      result_size = kelvra::ToLowerAscii(text, code_page).size();
    } else if (job == "find" && argc == 5) {
      // Every occurrence, the way the marker split walks the text.
      std::int64_t hits = 0;
      for (std::int64_t at = kelvra::FindFrom(argv[4], text, 1); at != 0;
           at = kelvra::FindFrom(argv[4], text, at + 1))
        ++hits;
      result_size = static_cast<std::size_t>(hits);
    } else {
      return false;
    }
    return true;
  };

  std::vector<double> seconds;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!run_once()) return Usage();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%.6f %zu\n", seconds[kRuns / 2], result_size);
  return 0;
}
