// Accuracy and speed of code page detection on a corpus of samples, for
// DetectCodePage and for ICU's charset detector (ucsdet) on the same
// samples and the same candidates.
//
//   kelvra-detect-bench CORPUS
//
// CORPUS/<code page>/<size>/*.txt as bench/detect_corpus.py writes them.
// Samples that are valid UTF-8 (the caller reads those as UTF-8 and never
// asks) are left out of a legacy page's count. Two locales are measured: C
// (language 1252, the usual case on Linux) and the text's own language. For
// CORPUS/65001 the line says how many UTF-8 samples a caller would take for
// UTF-8 (valid, allowing one character cut at the end), and what ICU says.
// ours(CJK) is the worst of the zh_CN, zh_TW, ja and ko locales.
#include <unicode/ucsdet.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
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

// ICU reports charset names; these are the code pages they stand for.
int CodePageOfCharset(const std::string& name) {
  static const std::map<std::string, int> names = {
      {"GB18030", 936},       {"Big5", 950},          {"Shift_JIS", 932},
      {"EUC-KR", 949},        {"ISO-8859-1", 1252},   {"windows-1252", 1252},
      {"ISO-8859-2", 1250},   {"windows-1250", 1250}, {"ISO-8859-5", 1251},
      {"windows-1251", 1251}, {"KOI8-R", 1251},       {"ISO-8859-7", 1253},
      {"windows-1253", 1253}, {"ISO-8859-9", 1254},   {"windows-1254", 1254},
      {"ISO-8859-8", 1255},   {"ISO-8859-8-I", 1255}, {"windows-1255", 1255},
      {"ISO-8859-6", 1256},   {"windows-1256", 1256}, {"UTF-8", 65001},
  };
  auto found = names.find(name);
  return found == names.end() ? -1 : found->second;
}

class IcuDetector {
 public:
  IcuDetector() {
    UErrorCode status = U_ZERO_ERROR;
    detector_ = ucsdet_open(&status);
  }
  ~IcuDetector() { ucsdet_close(detector_); }

  // The best match among `candidates`, or -1.
  int Detect(const std::string& sample, const std::set<int>& candidates) {
    UErrorCode status = U_ZERO_ERROR;
    ucsdet_setText(detector_, sample.data(), static_cast<int32_t>(sample.size()), &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector_, &count, &status);
    if (U_FAILURE(status)) return -1;
    for (int32_t i = 0; i < count; ++i) {
      const char* name = ucsdet_getName(matches[i], &status);
      int number = CodePageOfCharset(name ? name : "");
      if (candidates.count(number)) return number;
    }
    return -1;
  }

 private:
  UCharsetDetector* detector_ = nullptr;
};

// Valid UTF-8 but for a character cut off by the end of the sample.
bool ValidUtf8Sample(std::string_view s) {
  if (kelvra::IsValidUtf8(s)) return true;
  for (std::size_t cut = 1; cut <= 3 && cut < s.size(); ++cut) {
    const auto b = static_cast<unsigned char>(s[s.size() - cut]);
    if (b >= 0xC0) return kelvra::IsValidUtf8(s.substr(0, s.size() - cut));
    if (b < 0x80) return false;
  }
  return false;
}

struct Tally {
  int total = 0, ours = 0, icu = 0, ours_own = 0, icu_own = 0;
  std::map<int, int> ours_other;  // right answers in another language's locale
  std::map<int, int> wrong;  // what ours said when wrong, locale C
};

std::string Percent(int right, int total) {
  char text[32];
  std::snprintf(text, sizeof text, "%6.2f", total ? 100.0 * right / total : 0.0);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvra-detect-bench CORPUS\n");
    return 64;
  }
  const fs::path corpus = argv[1];
  const bool verbose = std::getenv("KELVRA_DETECT_VERBOSE") != nullptr;
  const std::set<int> legacy = {936, 950, 932, 949, 1252};
  IcuDetector icu;
  std::vector<int> pages;
  for (const auto& entry : fs::directory_iterator(corpus)) pages.push_back(std::stoi(entry.path().filename()));
  std::sort(pages.begin(), pages.end(), [&](int a, int b) {
    return std::make_pair(!legacy.count(a), a) < std::make_pair(!legacy.count(b), b);
  });

  std::printf("page   size  samples  ours(C)  icu(C)  ours(own) icu(own) ours(CJK) ours wrong (C, or own for other pages)\n");
  double ours_seconds = 0, icu_seconds = 0;
  int timed = 0;
  for (int page : pages) {
    std::vector<int> sizes;
    for (const auto& entry : fs::directory_iterator(corpus / std::to_string(page)))
      sizes.push_back(std::stoi(entry.path().filename()));
    std::sort(sizes.begin(), sizes.end());
    for (int size : sizes) {
      Tally t;
      int utf8_read = 0, icu_utf8 = 0;
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(corpus / std::to_string(page) / std::to_string(size)))
        files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        const std::string sample = ReadFile(file);
        if (page == 65001) {
          ++t.total;
          utf8_read += ValidUtf8Sample(sample);
          std::set<int> all = legacy;
          all.insert(65001);
          icu_utf8 += icu.Detect(sample, all) == 65001;
          continue;
        }
        if (kelvra::IsValidUtf8(sample)) continue;
        ++t.total;
        std::set<int> own = legacy;
        own.insert(page);
        const auto start = std::chrono::steady_clock::now();
        const int ours_c = kelvra::DetectCodePage(sample, 1252);
        const auto middle = std::chrono::steady_clock::now();
        const int icu_c = icu.Detect(sample, legacy);
        const auto end = std::chrono::steady_clock::now();
        if (size == 65536) {
          ours_seconds += std::chrono::duration<double>(middle - start).count();
          icu_seconds += std::chrono::duration<double>(end - middle).count();
          ++timed;
        }
        t.ours += ours_c == page;
        t.icu += icu_c == page;
        const int ours_own = kelvra::DetectCodePage(sample, page);
        const int said = legacy.count(page) ? ours_c : ours_own;
        if (said != page) {
          ++t.wrong[said];
          if (verbose) std::printf("  miss: %s -> %d\n", file.c_str(), said);
        }
        t.ours_own += ours_own == page;
        for (int language : legacy) {
          if (language != page && language != 1252 && legacy.count(page))
            t.ours_other[language] += kelvra::DetectCodePage(sample, language) == page;
        }
        t.icu_own += icu.Detect(sample, own) == page;
      }
      if (page == 65001) {
        std::printf("%5d %6d %8d  read as UTF-8: %d (%s %%), ICU says UTF-8: %s %%\n", page, size,
                    t.total, utf8_read, Percent(utf8_read, t.total).c_str(),
                    Percent(icu_utf8, t.total).c_str());
        continue;
      }
      std::ostringstream wrong;
      for (const auto& [said, count] : t.wrong) wrong << " " << said << "x" << count;
      const bool in_c = legacy.count(page) != 0;
      int worst = t.total;
      for (const auto& [language, right] : t.ours_other) worst = std::min(worst, right);
      std::printf("%5d %6d %8d  %s  %s   %s   %s   %s  %s\n", page, size, t.total,
                  in_c ? Percent(t.ours, t.total).c_str() : "     -",
                  in_c ? Percent(t.icu, t.total).c_str() : "     -",
                  Percent(t.ours_own, t.total).c_str(), Percent(t.icu_own, t.total).c_str(),
                  in_c ? Percent(worst, t.total).c_str() : "     -",
                  wrong.str().c_str());
    }
  }
  if (timed) {
    std::printf("64 KiB sample, mean per detection: ours %.1f us, ICU %.1f us (%d samples)\n",
                1e6 * ours_seconds / timed, 1e6 * icu_seconds / timed, timed);
  }
  return 0;
}
