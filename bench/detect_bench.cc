// Answers of code page detection on a corpus of samples, ours and ICU's
// charset detector (ucsdet) side by side, for bench/detect_report.py to
// count; and the time each takes.
//
//   kelvra-detect-bench CORPUS > answers.tsv
//
// CORPUS/<code page>/<language>/<size>/*.txt as bench/detect_corpus.py
// writes them. One line per sample that is not valid UTF-8 (a caller reads
// those as UTF-8 and never asks): the path, our page with no locale, our
// page in the locale of the text's language, and the charset ICU names
// (any of its charsets: it is not told the candidates). Ours looks at what
// a reader of the sample as a file would (DetectionSample), the peers at
// the whole sample. For the UTF-8 samples of CORPUS/65001 the line says
// whether a caller takes them for UTF-8 (valid, but for one character cut
// at the end) and what our ranking puts first. The time per 64 KiB sample goes to standard error.
#include <unicode/ucsdet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/detect.h"
#include "core/utf8.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The page of a locale of each language of the corpus.
int LanguagePage(const std::string& language) {
  return kelvra::LanguageCodePage(language + "_XX.UTF-8");
}

class IcuDetector {
 public:
  IcuDetector() {
    UErrorCode status = U_ZERO_ERROR;
    detector_ = ucsdet_open(&status);
  }
  ~IcuDetector() { ucsdet_close(detector_); }
  IcuDetector(const IcuDetector&) = delete;
  IcuDetector& operator=(const IcuDetector&) = delete;

  std::string Detect(const std::string& sample) {
    UErrorCode status = U_ZERO_ERROR;
    ucsdet_setText(detector_, sample.data(), static_cast<int32_t>(sample.size()), &status);
    const UCharsetMatch* match = ucsdet_detect(detector_, &status);
    if (U_FAILURE(status) || !match) return "-";
    const char* name = ucsdet_getName(match, &status);
    return U_SUCCESS(status) && name ? name : "-";
  }

 private:
  UCharsetDetector* detector_ = nullptr;
};

// Our first choice among every page detection knows (RankCodePages, not
// DetectCodePage, which leaves out pages this build cannot open yet), on
// the part of the sample a file's reader would look at.
int Ours(const std::string& sample, int language) {
  const auto ranked = kelvra::RankCodePages(kelvra::DetectionSample(sample),
                                            {language, kelvra::DetectableCodePages()});
  return ranked.empty() ? 0 : ranked.front().code_page;
}

bool ValidUtf8Sample(std::string_view s) {
  if (kelvra::IsValidUtf8(s)) return true;
  for (std::size_t cut = 1; cut <= 3 && cut < s.size(); ++cut) {
    const auto b = static_cast<unsigned char>(s[s.size() - cut]);
    if (b >= 0xC0) return kelvra::IsValidUtf8(s.substr(0, s.size() - cut));
    if (b < 0x80) return false;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvra-detect-bench CORPUS\n");
    return 64;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(argv[1]))
    if (entry.is_regular_file() && entry.path().extension() == ".txt")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  IcuDetector icu;
  std::map<int, std::pair<double, double>> seconds;  // size -> ours, ICU
  std::map<int, int> timed;
  for (const fs::path& file : files) {
    const std::string sample = ReadFile(file);
    const fs::path size_dir = file.parent_path();
    const std::string language = size_dir.parent_path().filename();
    const int page = std::stoi(size_dir.parent_path().parent_path().filename());
    const int size = std::stoi(size_dir.filename());
    if (page == 65001) {
      const auto ranked = kelvra::RankCodePages(kelvra::DetectionSample(sample), {});
      std::printf("%s\t%s\t%d\n", file.c_str(), ValidUtf8Sample(sample) ? "utf8" : "not-utf8",
                  ranked.empty() ? 0 : ranked.front().code_page);
      continue;
    }
    if (kelvra::IsValidUtf8(sample)) continue;
    const auto start = std::chrono::steady_clock::now();
    const int ours = Ours(sample, 0);
    const auto middle = std::chrono::steady_clock::now();
    const std::string by_icu = icu.Detect(sample);
    const auto end = std::chrono::steady_clock::now();
    seconds[size].first += std::chrono::duration<double>(middle - start).count();
    seconds[size].second += std::chrono::duration<double>(end - middle).count();
    ++timed[size];
    const int own = Ours(sample, LanguagePage(language));
    std::printf("%s\t%d\t%d\t%s\n", file.c_str(), ours, own, by_icu.c_str());
  }
  for (const auto& [size, pair] : seconds) {
    std::fprintf(stderr,
                 "%6d B sample, mean per detection: ours %.1f us, ICU %.1f us (%d samples)\n", size,
                 1e6 * pair.first / timed[size], 1e6 * pair.second / timed[size], timed[size]);
  }
  return 0;
}
