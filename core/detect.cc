#include "core/detect.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/detect_scores.h"
#include "core/utf8.h"

// Detection adds up, for every candidate code page, how likely each decoded
// character is in a text of that code page's languages: roughly the log2 of
// its probability, so the sums compare like likelihoods (detect_scores.h).
// This file ranks the pages by those sums.

namespace kelvra {
namespace detection {

bool Wanted(const DetectOptions& options, int number) {
  return options.candidates.empty() ||
         std::find(options.candidates.begin(), options.candidates.end(), number) !=
             options.candidates.end();
}

int Family(int number) {
  switch (number) {
    case 54936:
      return 936;
    case 20932:
      return 932;
    case 20866:
    case 21866:
    case 866:
      return 1251;
    default:
      return number;
  }
}

}  // namespace detection

namespace {

using detection::Family;
using detection::Scored;
using detection::Wanted;

constexpr int kUtf8 = 65001;

// Valid UTF-8 but for a character cut off by the end of the sample, and
// how many characters beyond ASCII it holds.
bool Utf8Sample(std::string_view s, std::size_t* multibyte) {
  std::size_t end = s.size();
  for (std::size_t cut = 1; cut <= 3 && cut <= s.size(); ++cut) {
    const auto b = static_cast<unsigned char>(s[s.size() - cut]);
    if (b < 0x80) break;
    if (b >= 0xC0) {
      const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      if (cut < need) end = s.size() - cut;
      break;
    }
  }
  if (!IsValidUtf8(s.substr(0, end))) return false;
  *multibyte = 0;
  for (std::size_t i = 0; i < end; ++i) *multibyte += static_cast<unsigned char>(s[i]) >= 0xC0;
  return true;
}

std::vector<Scored> ScoreAll(std::string_view sample, const DetectOptions& options) {
  std::vector<Scored> out;
  for (int number : detection::kDoubleBytePages) {
    if (!Wanted(options, number)) continue;
    out.push_back({number, detection::ScoreDoubleByte(number, sample),
                   detection::DoubleByteLanguage(number)});
  }
  // GBK is GB18030 without its four-byte characters: a text that has none
  // is GBK, the page more programs read.
  for (Scored& s : out) {
    if (s.code_page == 54936 && !detection::HasFourByte(sample)) s.bits -= 8;
  }
  detection::ScoreSingleBytePages(sample, options, out);
  return out;
}

// Whether CodePage can open `number`; each page is tried once, when
// detection first chooses it.
bool Supported(int number) {
  static std::mutex mutex;
  static std::map<int, bool> known;
  std::lock_guard<std::mutex> lock(mutex);
  auto [it, fresh] = known.try_emplace(number, false);
  if (fresh) {
    try {
      CodePage check(number);
      it->second = true;
    } catch (const CodePageError&) {
    }
  }
  return it->second;
}

}  // namespace

const std::vector<int>& DetectableCodePages() {
  static const std::vector<int> pages = {936,   54936, 950,  932,  20932, 949,  1251,
                                         20866, 21866, 866,  1250, 1252,  1253, 1254,
                                         1255,  1256,  1257, 1258, 874};
  return pages;
}

int LanguageCodePage(std::string_view locale_name) {
  // language[_TERRITORY][.charset][@modifier]
  std::string_view rest = locale_name;
  std::string modifier;
  if (auto at = rest.find('@'); at != std::string_view::npos) {
    modifier = std::string(rest.substr(at + 1));
    rest = rest.substr(0, at);
  }
  if (auto dot = rest.find('.'); dot != std::string_view::npos) rest = rest.substr(0, dot);
  std::string language, territory;
  const auto underscore = rest.find_first_of("_-");
  for (char c : rest.substr(0, underscore))
    language.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (underscore != std::string_view::npos) {
    for (char c : rest.substr(underscore + 1))
      territory.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (language.empty() || language == "c" || language == "posix") return 0;
  if (language == "zh") {
    if (territory == "TW" || territory == "HK" || territory == "MO") return 950;
    return 936;
  }
  if (language == "ja") return 932;
  if (language == "ko") return 949;
  if (language == "th") return 874;
  if (language == "el") return 1253;
  if (language == "tr" || language == "az") return 1254;
  if (language == "he" || language == "yi") return 1255;
  if (language == "ar" || language == "fa" || language == "ur") return 1256;
  if (language == "lt" || language == "lv" || language == "et") return 1257;
  if (language == "vi") return 1258;
  if (language == "sr") return modifier == "latin" ? 1250 : 1251;
  for (const char* cyrillic : {"ru", "uk", "be", "bg", "mk", "kk", "ky", "tg", "mn"})
    if (language == cyrillic) return 1251;
  for (const char* central : {"pl", "cs", "sk", "hu", "sl", "hr", "bs", "ro", "sq"})
    if (language == central) return 1250;
  return 1252;
}

std::string_view DetectionSample(std::string_view text) {
  std::size_t high = 0;
  while (high < text.size() && static_cast<unsigned char>(text[high]) < 0x80) ++high;
  if (high == text.size()) return {};
  const auto line_start = [&](std::size_t at) {
    return at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
  };
  const std::size_t reach = high > kDetectionLookBack ? high - kDetectionLookBack : 0;
  std::size_t start = reach;
  while (start < high && !line_start(start)) ++start;
  if (!line_start(start)) start = reach;  // the byte's line began out of reach
  return text.substr(start, kDetectionSampleSize);
}

std::vector<CodePageCandidate> RankCodePages(std::string_view sample,
                                             const DetectOptions& options) {
  std::vector<Scored> scored = ScoreAll(sample, options);
  // The locale's language settles a near tie: a head start worth about a
  // character and a small share of the evidence, never a whole sample's.
  if (options.language != 0) {
    for (Scored& s : scored) {
      if (Family(s.code_page) == Family(options.language)) s.bits += 8 - s.bits / 64;
    }
  }
  std::size_t multibyte = 0;
  if (Wanted(options, kUtf8) && Utf8Sample(sample, &multibyte)) {
    // Legacy text is almost never valid UTF-8 by chance; every character
    // beyond ASCII that decodes as UTF-8 is strong evidence.
    double top = scored.empty() ? 0 : scored.front().bits;
    for (const Scored& s : scored) top = std::max(top, s.bits);
    scored.push_back(
        {kUtf8, top + 1 + 16.0 * static_cast<double>(std::min<std::size_t>(multibyte, 64)), "any"});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.bits > b.bits; });
  std::vector<CodePageCandidate> out;
  if (scored.empty()) return out;
  double total = 0;
  for (const Scored& s : scored) total += std::exp2(s.bits - scored.front().bits);
  for (Scored& s : scored)
    out.push_back(
        {s.code_page, std::exp2(s.bits - scored.front().bits) / total, std::move(s.language)});
  return out;
}

int DetectCodePage(std::string_view sample, const DetectOptions& options) {
  DetectOptions legacy = options;
  if (legacy.candidates.empty()) legacy.candidates = DetectableCodePages();
  std::erase_if(legacy.candidates, [](int number) { return number == kUtf8; });
  for (const CodePageCandidate& candidate : RankCodePages(sample, legacy))
    if (Supported(candidate.code_page)) return candidate.code_page;
  return 1252;
}

int DetectCodePage(std::string_view sample, int language) {
  DetectOptions options;
  options.language = language;
  return DetectCodePage(sample, options);
}

std::vector<int> ParseCodePageList(std::string_view text) {
  std::vector<int> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    int number = 0;
    auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), number);
    const auto& known = DetectableCodePages();
    if (error != std::errc() || end != item.data() + item.size() ||
        (number != kUtf8 && std::find(known.begin(), known.end(), number) == known.end()))
      throw CodePageError("not a code page detection knows: " + std::string(item));
    out.push_back(number);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
    if (text.empty()) throw CodePageError("not a code page detection knows: ");
  }
  throw CodePageError("no code page named");
}

}  // namespace kelvra
