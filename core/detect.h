// Which legacy code page a text without a byte-order mark is written in.
//
// Used by the reading layer (text_source.h) for files that are not valid
// UTF-8 when no code page is forced. Works on a sample of the file's bytes;
// never reads a file itself.
#ifndef KELVRA_CORE_DETECT_H_
#define KELVRA_CORE_DETECT_H_

#include <string_view>

namespace kelvra {

// The legacy code page that the language of a locale name ("zh_TW.UTF-8",
// "ja_JP", "C.UTF-8", ...) prefers: zh_CN/zh_SG 936, zh_TW/zh_HK 950, ja
// 932, ko 949, and the Windows code page of other languages where there is
// one; 1252 for everything else.
int LanguageCodePage(std::string_view locale_name);

// The code page `sample` is most likely written in, among 936, 950, 932,
// 949, 1252 and `language` (LanguageCodePage of the locale), which also
// breaks ties. `sample` may end in the middle of a character (it is cut
// from a longer file). Never returns 65001: the caller has already found
// the bytes not to be valid UTF-8.
int DetectCodePage(std::string_view sample, int language);

}  // namespace kelvra

#endif  // KELVRA_CORE_DETECT_H_
