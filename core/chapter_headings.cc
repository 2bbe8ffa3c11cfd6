// The built-in chapter headings.
#include "core/chapters.h"

#include "core/chapter_matcher.h"

namespace kelvra {
namespace {

// Tells whether one decoded UTF-16 line is a chapter heading, walking an index over it without
// copying or keeping state. After leading spaces, the first characters choose the Chinese, English
// or Korean form, and a chosen form's answer is final. The skipping helpers return the next index
// to look at, so each step starts where the last stopped.
constexpr std::u16string_view kChineseNumerals =
    u"零〇一二三四五六七八九十百千万萬两兩壹贰貳叁參肆伍陆陸柒捌玖拾佰仟";
constexpr std::u16string_view kChapterWords = u"章回节節卷集部篇話话";

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\u3000'; }

bool IsArabic(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'０' && c <= u'９'); }

bool IsNumeral(char16_t c) {
  return IsArabic(c) || kChineseNumerals.find(c) != std::u16string_view::npos;
}

bool IsRoman(char16_t c) {
  return std::u16string_view(u"IVXLCDMivxlcdm").find(c) != std::u16string_view::npos;
}

bool IsAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

std::size_t SkipSpaces(std::u16string_view line, std::size_t i) {
  while (i < line.size() && IsSpace(line[i])) ++i;
  return i;
}

// Numerals from `i`, spaces around them allowed; npos when there are none.
std::size_t SkipNumerals(std::u16string_view line, std::size_t i, bool (*numeral)(char16_t)) {
  i = SkipSpaces(line, i);
  const std::size_t first = i;
  while (i < line.size() && numeral(line[i])) ++i;
  if (i == first) return std::u16string_view::npos;
  // In "第 12 章" this goes from index 1 to 5, where the caller expects the chapter word.
  return SkipSpaces(line, i);
}

}  // namespace

namespace chapters_internal {

// The line without its leading spaces.
std::u16string_view Trimmed(std::u16string_view line) {
  std::size_t i = 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  return line.substr(i);
}


}  // namespace chapters_internal

bool IsChapterHeading(std::u16string_view line) {
  constexpr auto npos = std::u16string_view::npos;
  const std::size_t i = SkipSpaces(line, 0);
  if (i == line.size()) return false;
  if (line[i] == u'第') {
    const std::size_t j = SkipNumerals(line, i + 1, IsNumeral);
    // What follows the chapter word is not looked at, so a title may touch it.
    return j != npos && j < line.size() && kChapterWords.find(line[j]) != npos;
  }
  if (line.substr(i, 7) == u"Chapter" || line.substr(i, 7) == u"CHAPTER") {
    std::size_t j = i + 7;
    if (j == line.size() || !IsSpace(line[j])) return false;
    j = SkipSpaces(line, j);
    const std::size_t first = j;
    while (j < line.size() && IsArabic(line[j])) ++j;
    // Roman numerals are tried only when no Arabic digit was found, so "Chapter 1V" fails below.
    if (j == first) {
      while (j < line.size() && IsRoman(line[j])) ++j;
    }
    return j > first && (j == line.size() || !IsAsciiAlnum(line[j]));
  }
  // Korean: 제 and numerals, or Arabic digits alone.
  std::size_t j = i;
  if (line[j] == u'제') {
    ++j;
  } else if (line[j] < u'0' || line[j] > u'9') {
    return false;
  }
  j = SkipNumerals(line, j, IsNumeral);
  if (j == npos || j >= line.size() || (line[j] != u'화' && line[j] != u'장')) return false;
  ++j;
  // A Hangul syllable right after means the word goes on: "3장" passes, "3장은" does not.
  return j == line.size() || line[j] < u'\uAC00' || line[j] > u'\uD7A3';
}

}  // namespace kelvra
