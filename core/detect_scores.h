// How well a sample reads in each code page, for detection (detect.cc):
// the double-byte pages by the classes of their character sets
// (detect_double_byte.cc), the single-byte pages by letter-pair models of
// their languages (detect_single_byte.cc). A score is about log2 of the
// likelihood of the sample in the page, so scores compare like
// likelihoods. Not part of the core's interface: include detect.h.
#ifndef KELVRA_CORE_DETECT_SCORES_H_
#define KELVRA_CORE_DETECT_SCORES_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/detect.h"

namespace kelvra::detection {

struct Scored {
  int code_page;
  double bits;
  std::string language;
};

constexpr std::array<bool, 256> kAsciiLetter = [] {
  std::array<bool, 256> letters{};
  for (int c = 'A'; c <= 'Z'; ++c) letters[c] = letters[c + 32] = true;
  return letters;
}();

// Whether `number` is among the pages the caller asks about.
bool Wanted(const DetectOptions& options, int number);

// Pages whose texts are in the same languages: the locale's language
// favours them alike.
int Family(int number);

// The double-byte pages, in the order a tie leaves them.
inline constexpr int kDoubleBytePages[] = {936, 54936, 950, 932, 20932, 949};

// The score of `sample` in double-byte page `code_page`, and the language
// its texts are in.
double ScoreDoubleByte(int code_page, std::string_view sample);
const char* DoubleByteLanguage(int code_page);

// Whether the sample holds a GB18030 four-byte character.
bool HasFourByte(std::string_view sample);

// Single-byte pages, ICU's names for them, and the languages written in
// them, most widespread first.
struct SinglePage {
  int number;
  const char* icu_name;
  std::vector<std::string_view> languages;
};

const std::vector<SinglePage>& SinglePages();

// Adds to `scored` (which holds the double-byte pages' scores) the score
// of each single-byte page the options want, in the language the sample
// reads best as.
void ScoreSingleBytePages(std::string_view sample, const DetectOptions& options,
                          std::vector<Scored>& scored);

}  // namespace kelvra::detection

#endif  // KELVRA_CORE_DETECT_SCORES_H_
