#include "core/detect.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/file_io.h"
#include "core/utf8.h"

// Detection adds up, for every candidate code page, how likely each decoded
// character is in a text of that code page's languages: roughly the log2 of
// its probability, so the sums compare like likelihoods.
// A byte sequence the code page does not define costs so much that one such
// sequence in a few hundred characters already decides against the page.
// The classes come from the structure of the standard character sets (their
// first levels hold the characters in everyday use) and from a short list
// of each language's most frequent characters, which is what tells texts
// apart whose bytes are valid in several double-byte code pages (EUC-KR
// Hangul and GB2312 hanzi share their byte ranges, and so do Big5 and GBK).
// Single-byte pages differ in which letter a byte is, which only a model of
// each language's letter pairs can judge (core/detect_models.inc).

namespace kelvra {
namespace {

// What a decoded character is, from most to least usual. The weights are
// bits: about -log2 of the share of such a character in a real text.
enum Class : std::uint8_t {
  kTop,      // one of the language's most frequent characters, kana
  kPunct,    // the full-width punctuation of running text
  kCommon,   // the first level of hanzi / kanji, KS X 1001 Hangul
  kSymbol,   // other symbols of the standard set
  kLess,     // second-level hanzi / kanji, hanja
  kRare,     // extensions beyond the standard set, half-width kana
  kAlphabet,  // Greek and Cyrillic letters: rare, but they come in words and tables
  kBad,      // user-defined areas, unassigned rows
  kInvalid,  // a byte that cannot start or continue a character here
  kLead,     // (single-byte table only) starts a double-byte character
  kClassCount
};

constexpr std::array<int, kClassCount> kDoubleByteWeights = {-8,  -5,  -12, -12, -16,
                                                             -19, -19, -28, -36, 0};

// A Greek or Cyrillic letter after another of the same row (ASCII between
// them or not) is no longer the rare choice of the first one: a text that
// writes one writes words of them, or a table of the alphabet. It then
// costs what the most frequent characters do.
constexpr int kAlphabetRunWeight = kDoubleByteWeights[kTop];

// `text` in the page ICU calls `icu_name`; "" when ICU lacks it.
std::string EncodeWith(const char* icu_name, std::u16string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(icu_name, &status);
  if (U_FAILURE(status)) return {};
  std::string out(text.size() * 4 + 4, '\0');
  const int32_t n = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                    text.data(), static_cast<int32_t>(text.size()), &status);
  ucnv_close(converter);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(n) : 0);
  return out;
}

struct DoubleByteTable {
  std::array<std::uint8_t, 256> single{};  // class of a byte standing alone
  bool euc_jp = false;                     // 8F starts a three-byte character (JIS X 0212)
  bool gb18030 = false;                    // a lead byte and a digit start a four-byte character
  std::vector<std::uint8_t> pair;          // [(lead - 0x80) * 256 + trail]

  DoubleByteTable() : pair(128 * 256, kInvalid) {}
  void Set(int lead_from, int lead_to, int trail_from, int trail_to, Class c) {
    for (int lead = lead_from; lead <= lead_to; ++lead)
      for (int trail = trail_from; trail <= trail_to; ++trail)
        pair[static_cast<std::size_t>((lead - 0x80) * 256 + trail)] = c;
  }
  // Greek in row `greek`, Cyrillic in row `cyrillic` laid out as JIS X
  // 0208, GB2312 and KS X 1001 do: capitals from cell 1, small letters
  // from cell 33 (Greek) and 49 (Cyrillic).
  void SetGreekCyrillic(int greek, int greek_small, int cyrillic) {
    Set(greek, greek, 0xA1, 0xB8, kAlphabet);
    Set(greek, greek, greek_small, greek_small + 0x17, kAlphabet);
    Set(cyrillic, cyrillic, 0xA1, 0xC1, kAlphabet);
    Set(cyrillic, cyrillic, 0xD1, 0xF1, kAlphabet);
  }
  // Marks the characters of `top` as the language's most frequent ones.
  void MarkTop(const char* icu_name, std::u16string_view top) {
    // One conversion for the whole list; a character the page lacks comes
    // out as a substitute and is stepped over.
    const std::string bytes = EncodeWith(icu_name, top);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto lead = static_cast<unsigned char>(bytes[i]);
      if (lead < 0x80 || single[lead] != kLead || i + 1 == bytes.size()) continue;
      const auto trail = static_cast<unsigned char>(bytes[++i]);
      pair[static_cast<std::size_t>((lead - 0x80) * 256 + trail)] = kTop;
    }
  }
};

// The most frequent characters of running text in each language (modern
// usage; function words first). Chinese lists hold the same words in their
// simplified and traditional forms.
constexpr char16_t kTopSimplified[] =
    u"的一是不了在人有我他这个们中来上大为和国地到以说时要就出会可也你对生能而子"
    u"那得于着下自之年过发后作里用道行所然家种事成方多经么去法学如都同现当没动面"
    u"起看定天分还进好小部其些主样理心她本前开但因只从想实日者意无力它与长把机"
    u"十民第公此已工使情明性知全三又关点正业外将两高间由问很最重并物手应向头文";
constexpr char16_t kTopTraditional[] =
    u"的一是不了在人有我他這個們中來上大為和國地到以說時要就出會可也你對生能而子"
    u"那得於著下自之年過發後作裡用道行所然家種事成方多經麼去法學如都同現當沒動面"
    u"起看定天分還進好小部其些主樣理心她本前開但因只從想實日者意無力它與長把機"
    u"十民第公此已工使情明性知全三又關點正業外將兩高間由問很最重並物手應向頭文";
constexpr char16_t kTopKorean[] =
    u"이다는의에하고을가로지한서기니사리를도으나자수대어일아시정인부있것들적해게"
    u"구주면라보상전여만과요성습용경제공스거내우원동각되합미생소무할진치장세방모"
    u"유였문년학위개실및파음야없계화트중입니까또를던때그저날말안호후신행";
constexpr char16_t kTopJapaneseKanji[] =
    u"日人年大十二一三本中長出時行見月分後前生五間上東四今金九入学高円子外八六下"
    u"来気小七山話女北午百書先名川千水半男西電校語土木聞食車何南万毎白天母火右"
    u"読友左休父雨定場合者事用自言方会発使行動作成";

std::unique_ptr<DoubleByteTable> BuildGbk() {
  auto t = std::make_unique<DoubleByteTable>();
  for (int b = 0x81; b <= 0xFE; ++b) t->single[b] = kLead;
  t->single[0x80] = kRare;  // the euro sign
  t->single[0xFF] = kInvalid;
  // GBK/3 and GBK/4: the hanzi added beyond GB2312.
  t->Set(0x81, 0xA0, 0x40, 0x7E, kRare);
  t->Set(0x81, 0xA0, 0x80, 0xFE, kRare);
  t->Set(0xAA, 0xFE, 0x40, 0x7E, kRare);
  t->Set(0xAA, 0xFE, 0x80, 0xA0, kRare);
  t->Set(0xA8, 0xA9, 0x40, 0x7E, kRare);  // GBK/5 symbols
  t->Set(0xA8, 0xA9, 0x80, 0xA0, kRare);
  t->Set(0xA1, 0xA7, 0x40, 0x7E, kBad);  // user-defined
  t->Set(0xA1, 0xA7, 0x80, 0xA0, kBad);
  t->Set(0xA1, 0xA3, 0xA1, 0xFE, kSymbol);
  t->Set(0xA4, 0xA9, 0xA1, 0xFE, kRare);  // kana, Greek, Cyrillic, pinyin, boxes
  t->Set(0xA1, 0xA1, 0xA1, 0xFE, kPunct);
  t->Set(0xA3, 0xA3, 0xA1, 0xFE, kPunct);
  t->SetGreekCyrillic(0xA6, 0xC1, 0xA7);
  t->Set(0xAA, 0xAF, 0xA1, 0xFE, kBad);  // user-defined
  t->Set(0xB0, 0xD7, 0xA1, 0xFE, kCommon);
  t->Set(0xD7, 0xD7, 0xFA, 0xFE, kBad);
  t->Set(0xD8, 0xF7, 0xA1, 0xFE, kLess);
  t->Set(0xF8, 0xFE, 0xA1, 0xFE, kBad);  // user-defined
  t->MarkTop("windows-936", kTopSimplified);
  return t;
}

std::unique_ptr<DoubleByteTable> BuildBig5() {
  auto t = std::make_unique<DoubleByteTable>();
  for (int b = 0x81; b <= 0xFE; ++b) t->single[b] = kLead;
  t->single[0x80] = kBad;
  t->single[0xFF] = kInvalid;
  auto both = [&](int lead_from, int lead_to, Class c) {
    t->Set(lead_from, lead_to, 0x40, 0x7E, c);
    t->Set(lead_from, lead_to, 0xA1, 0xFE, c);
  };
  both(0x81, 0xA0, kBad);  // user-defined
  both(0xA1, 0xA1, kPunct);
  both(0xA2, 0xA2, kSymbol);
  both(0xA3, 0xA3, kRare);  // bopomofo, Greek
  t->Set(0xA3, 0xA3, 0x44, 0x73, kAlphabet);  // Greek
  t->Set(0xA3, 0xA3, 0xC0, 0xFE, kBad);
  both(0xA4, 0xC6, kCommon);
  t->Set(0xC6, 0xC6, 0xA1, 0xFE, kBad);
  both(0xC7, 0xC8, kBad);
  both(0xC9, 0xF9, kLess);
  t->Set(0xF9, 0xF9, 0xD6, 0xFE, kRare);  // Windows' box drawing additions
  both(0xFA, 0xFE, kBad);                 // user-defined
  t->MarkTop("windows-950", kTopTraditional);
  return t;
}

std::unique_ptr<DoubleByteTable> BuildShiftJis() {
  auto t = std::make_unique<DoubleByteTable>();
  for (int b = 0x81; b <= 0x9F; ++b) t->single[b] = kLead;
  for (int b = 0xE0; b <= 0xFC; ++b) t->single[b] = kLead;
  for (int b = 0xA1; b <= 0xDF; ++b) t->single[b] = kRare;  // half-width kana
  for (int b : {0x80, 0xA0, 0xFD, 0xFE, 0xFF}) t->single[b] = kInvalid;
  auto both = [&](int lead_from, int lead_to, Class c) {
    t->Set(lead_from, lead_to, 0x40, 0x7E, c);
    t->Set(lead_from, lead_to, 0x80, 0xFC, c);
  };
  both(0x81, 0x9F, kBad);
  both(0xE0, 0xFC, kBad);
  both(0x81, 0x81, kSymbol);
  for (int trail :
       {0x41, 0x42, 0x45, 0x48, 0x49, 0x5B, 0x69, 0x6A, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x40})
    t->pair[(0x81 - 0x80) * 256 + trail] = kPunct;
  both(0x82, 0x82, kSymbol);
  t->Set(0x82, 0x82, 0x9F, 0xF1, kTop);  // hiragana
  t->Set(0x83, 0x83, 0x40, 0x7E, kTop);  // katakana
  t->Set(0x83, 0x83, 0x80, 0x96, kTop);
  t->Set(0x83, 0x83, 0x9F, 0xB6, kAlphabet);  // Greek
  t->Set(0x83, 0x83, 0xBF, 0xD6, kAlphabet);
  both(0x84, 0x84, kRare);  // box drawing
  t->Set(0x84, 0x84, 0x40, 0x60, kAlphabet);  // Cyrillic
  t->Set(0x84, 0x84, 0x70, 0x7E, kAlphabet);
  t->Set(0x84, 0x84, 0x80, 0x91, kAlphabet);
  both(0x87, 0x87, kRare);                // NEC specials
  both(0x88, 0x88, kBad);
  t->Set(0x88, 0x88, 0x9F, 0xFC, kCommon);
  both(0x89, 0x97, kCommon);
  both(0x98, 0x98, kCommon);
  t->Set(0x98, 0x98, 0x73, 0x9E, kBad);
  t->Set(0x98, 0x98, 0x9F, 0xFC, kLess);
  both(0x99, 0x9F, kLess);
  both(0xE0, 0xEA, kLess);
  t->Set(0xEA, 0xEA, 0xA5, 0xFC, kBad);
  both(0xED, 0xEE, kRare);  // NEC-selected IBM extensions
  both(0xFA, 0xFC, kRare);  // IBM extensions
  t->Set(0xFC, 0xFC, 0x4C, 0xFC, kBad);
  t->MarkTop("windows-932", kTopJapaneseKanji);
  return t;
}

std::unique_ptr<DoubleByteTable> BuildKorean() {
  auto t = std::make_unique<DoubleByteTable>();
  for (int b = 0x81; b <= 0xFE; ++b) t->single[b] = kLead;
  t->single[0x80] = kInvalid;
  t->single[0xFF] = kInvalid;
  // The extended Hangul of code page 949 (trail bytes below 0xA1 and lead
  // bytes below 0xA1): every syllable, but the rare ones.
  auto ext = [&](int lead_from, int lead_to) {
    t->Set(lead_from, lead_to, 0x41, 0x5A, kRare);
    t->Set(lead_from, lead_to, 0x61, 0x7A, kRare);
    t->Set(lead_from, lead_to, 0x81, 0xA0, kRare);
  };
  ext(0x81, 0xC5);
  t->Set(0xC6, 0xC6, 0x41, 0x52, kRare);
  t->Set(0x81, 0xA0, 0xA1, 0xFE, kRare);
  t->Set(0xA1, 0xA3, 0xA1, 0xFE, kSymbol);
  t->Set(0xA5, 0xAC, 0xA1, 0xFE, kRare);  // numerals, Greek, boxes, kana, Cyrillic
  t->Set(0xA1, 0xA1, 0xA1, 0xFE, kPunct);
  t->Set(0xA4, 0xA4, 0xA1, 0xFE, kRare);  // lone jamo
  t->Set(0xA5, 0xA5, 0xC1, 0xD8, kAlphabet);  // Greek
  t->Set(0xA5, 0xA5, 0xE1, 0xF8, kAlphabet);
  t->Set(0xAC, 0xAC, 0xA1, 0xC1, kAlphabet);  // Cyrillic
  t->Set(0xAC, 0xAC, 0xD1, 0xF1, kAlphabet);
  t->Set(0xAD, 0xAF, 0xA1, 0xFE, kBad);
  t->Set(0xB0, 0xC8, 0xA1, 0xFE, kCommon);
  t->Set(0xC9, 0xC9, 0xA1, 0xFE, kBad);   // user-defined
  t->Set(0xCA, 0xFD, 0xA1, 0xFE, kLess);  // hanja
  t->Set(0xFE, 0xFE, 0xA1, 0xFE, kBad);   // user-defined
  t->MarkTop("windows-949", kTopKorean);
  return t;
}

std::unique_ptr<DoubleByteTable> BuildEucJp() {
  auto t = std::make_unique<DoubleByteTable>();
  t->euc_jp = true;
  for (int b = 0x80; b <= 0xFF; ++b) t->single[b] = kInvalid;
  for (int b = 0xA1; b <= 0xFE; ++b) t->single[b] = kLead;
  t->single[0x8E] = kLead;  // half-width katakana
  t->single[0x8F] = kLead;  // JIS X 0212, three bytes: scored apart
  t->Set(0x8E, 0x8E, 0xA1, 0xDF, kRare);
  // JIS X 0208 row r is lead byte 0xA0 + r.
  t->Set(0xA1, 0xFE, 0xA1, 0xFE, kBad);
  t->Set(0xA1, 0xA2, 0xA1, 0xFE, kSymbol);
  for (int trail :
       {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA9, 0xAA, 0xBC, 0xCA, 0xCB, 0xD6, 0xD7, 0xD8, 0xD9})
    t->pair[static_cast<std::size_t>((0xA1 - 0x80) * 256 + trail)] = kPunct;
  t->Set(0xA3, 0xA3, 0xB0, 0xFA, kSymbol);  // full-width digits and letters
  t->Set(0xA4, 0xA4, 0xA1, 0xF3, kTop);     // hiragana
  t->Set(0xA5, 0xA5, 0xA1, 0xF6, kTop);     // katakana
  // Greek, Cyrillic, box drawing; the rest of their rows is unassigned.
  t->Set(0xA6, 0xA8, 0xA1, 0xFE, kBad);
  t->SetGreekCyrillic(0xA6, 0xC1, 0xA7);
  t->Set(0xA8, 0xA8, 0xA1, 0xC0, kRare);
  t->Set(0xAD, 0xAD, 0xA1, 0xFE, kRare);    // NEC specials
  t->Set(0xB0, 0xCF, 0xA1, 0xFE, kCommon);
  t->Set(0xCF, 0xCF, 0xD4, 0xFE, kBad);
  t->Set(0xD0, 0xF4, 0xA1, 0xFE, kLess);
  t->Set(0xF4, 0xF4, 0xA7, 0xFE, kBad);
  t->MarkTop("EUC-JP", kTopJapaneseKanji);
  return t;
}

// Tables are built on first use, each once (a few hundred microseconds).
const DoubleByteTable* DoubleByteTableFor(int number) {
  switch (number) {
    case 936: {
      static const std::unique_ptr<DoubleByteTable> gbk = BuildGbk();
      return gbk.get();
    }
    case 54936: {
      static const std::unique_ptr<DoubleByteTable> gb18030 = [] {
        auto t = BuildGbk();
        t->gb18030 = true;
        return t;
      }();
      return gb18030.get();
    }
    case 950: {
      static const std::unique_ptr<DoubleByteTable> big5 = BuildBig5();
      return big5.get();
    }
    case 932: {
      static const std::unique_ptr<DoubleByteTable> sjis = BuildShiftJis();
      return sjis.get();
    }
    case 20932: {
      static const std::unique_ptr<DoubleByteTable> euc_jp = BuildEucJp();
      return euc_jp.get();
    }
    case 949: {
      static const std::unique_ptr<DoubleByteTable> korean = BuildKorean();
      return korean.get();
    }
    default:
      return nullptr;
  }
}

const char* DoubleByteLanguage(int number) {
  switch (number) {
    case 936:
    case 54936:
      return "Chinese (simplified)";
    case 950:
      return "Chinese (traditional)";
    case 932:
    case 20932:
      return "Japanese";
    default:
      return "Korean";
  }
}

// What a four-byte GB18030 character weighs: the emoji and the hanzi of
// the extensions it adds are rarer than second-level hanzi.
constexpr long kFourByteWeight = -16;

// Whether the sample holds a GB18030 four-byte character.
bool HasFourByte(std::string_view sample) {
  const auto* s = reinterpret_cast<const unsigned char*>(sample.data());
  for (std::size_t i = 0; i + 3 < sample.size(); ++i) {
    if (s[i] >= 0x81 && s[i] <= 0xFE && s[i + 1] >= 0x30 && s[i + 1] <= 0x39 && s[i + 2] >= 0x81 &&
        s[i + 2] <= 0xFE && s[i + 3] >= 0x30 && s[i + 3] <= 0x39)
      return true;
  }
  return false;
}

constexpr std::array<bool, 256> kAsciiLetter = [] {
  std::array<bool, 256> letters{};
  for (int c = 'A'; c <= 'Z'; ++c) letters[c] = letters[c + 32] = true;
  return letters;
}();

// Bits per side a double-byte character touching an ASCII letter costs:
// 4 to 6 read the same on the detection corpus, 8 lost a Chinese sample.
constexpr long kTouchingLetters = 5;

long ScoreDoubleByte(const DoubleByteTable& t, std::string_view sample) {
  long score = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(sample.data());
  const std::size_t n = sample.size();
  std::size_t i = 0;
  unsigned alphabet_row = 0;  // lead byte of the last character when Greek or Cyrillic
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    const std::uint8_t single = t.single[b];
    if (single != kLead) {
      score += kDoubleByteWeights[single];
      ++i;
      continue;
    }
    // A character cut off by the end of the sample costs what a usual one
    // does: it is no evidence for one double-byte page over another, but
    // a single-byte page reads that byte as a character of its own.
    const long cut_off = kDoubleByteWeights[kCommon];
    if (i + 1 == n) return score + cut_off;
    if (t.euc_jp && b == 0x8F) {
      if (i + 2 >= n) return score + cut_off;
      if (s[i + 1] >= 0xA1 && s[i + 1] <= 0xFE && s[i + 2] >= 0xA1 && s[i + 2] <= 0xFE) {
        score += kDoubleByteWeights[kRare];
        i += 3;
      } else {
        score += kDoubleByteWeights[kInvalid];
        ++i;
      }
      continue;
    }
    if (t.gb18030 && s[i + 1] >= 0x30 && s[i + 1] <= 0x39) {
      if (i + 3 >= n) return score + cut_off;
      if (s[i + 2] >= 0x81 && s[i + 2] <= 0xFE && s[i + 3] >= 0x30 && s[i + 3] <= 0x39) {
        score += kFourByteWeight;
        i += 4;
        continue;
      }
    }
    const std::uint8_t c = t.pair[static_cast<std::size_t>((b - 0x80) * 256 + s[i + 1])];
    score += c == kAlphabet && b == alphabet_row ? kAlphabetRunWeight : kDoubleByteWeights[c];
    alphabet_row = c == kAlphabet ? b : 0;
    // Hanzi, kanji and Hangul seldom touch ASCII letters: a Latin word
    // with a letter beyond ASCII ("/\xC2zija") reads as a character
    // glued to letters on both sides.
    if (c != kInvalid) {
      if (i > 0 && kAsciiLetter[s[i - 1]]) score -= kTouchingLetters;
      if (i + 2 < n && kAsciiLetter[s[i + 2]]) score -= kTouchingLetters;
    }
    // An invalid trail byte is read again on its own: it may start the
    // next character, as a decoder would resynchronise.
    i += c == kInvalid ? 1 : 2;
  }
  return score;
}

// ---------------------------------------------------------------------------
// Single-byte pages: letter-pair models.

struct LanguageModel {
  const char* code;
  const char* name;
  int trained_in;         // the page the model was built through
  int upper_after_lower;  // bits for an upper-case letter after a lower-case one
  int upper_elsewhere;    // bits for an upper-case letter anywhere else
  char16_t alphabet[44];  // symbols 4...: the language's most frequent characters
  const char* costs;      // [a * kModelSymbols + b]: 'a' + bits of b after a
};

#include "core/detect_models.inc"

static_assert(std::size(LanguageModel{}.alphabet) == kModelSymbols - 4);

// Single-byte pages, ICU's names for them, and the languages written in
// them, most widespread first.
struct SinglePage {
  int number;
  const char* icu_name;
  std::vector<std::string_view> languages;
};

const std::vector<SinglePage>& SinglePages() {
  static const std::vector<SinglePage> pages = {
      {1251, "windows-1251", {"ru", "uk", "bg", "mk"}},
      {20866, "KOI8-R", {"ru", "bg", "uk"}},
      {21866, "KOI8-U", {"uk", "ru", "bg"}},
      {866, "ibm-866", {"ru", "bg", "uk"}},
      {1250, "windows-1250", {"pl", "cs", "sk", "hu", "ro", "sl", "hr"}},
      {1252, "windows-1252", {"de", "fr", "es", "it", "pt", "nl", "sv", "da", "fi"}},
      {1253, "windows-1253", {"el"}},
      {1254, "windows-1254", {"tr"}},
      {1255, "windows-1255", {"he"}},
      {1256, "windows-1256", {"ar", "fa"}},
      {1257, "windows-1257", {"lt", "lv", "et"}},
      {1258, "windows-1258", {"vi"}},
      {874, "windows-874", {"th"}},
  };
  return pages;
}

// What detection knows of a byte read in one page by one language's model.
struct ByteInfo {
  std::uint8_t symbol = 0;
  bool upper = false;
  bool lower = false;         // a lower-case letter
  bool undefined = false;     // the page does not define it
  bool other_script = false;  // a letter or digit of a script other than Latin
  bool high_symbol = false;   // beyond ASCII and not a letter (×, ·, ©)
  bool stray = false;         // a letter none of the page's languages writes
  bool shared = false;        // punctuation read alike in every Windows page (SharedPunctuation)
};

// One language's model with the bytes of one page mapped to its symbols.
struct PageModel {
  int page;
  const LanguageModel* model;
  std::array<ByteInfo, 256> bytes;
};

ByteInfo Classify(UChar32 c, const LanguageModel& m) {
  ByteInfo info;
  if (c == 0xFFFD || (c >= 0x80 && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF)) {
    info.undefined = true;
    info.symbol = 3;
    return info;
  }
  const bool letter =
      u_isUAlphabetic(c) || u_getIntPropertyValue(c, UCHAR_GENERAL_CATEGORY) == U_NON_SPACING_MARK;
  info.upper = letter && u_isUUppercase(c);
  // Punctuation and symbols, not digits: a Thai "๖" is no "×".
  info.high_symbol =
      !letter && c >= 0x80 && (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK | U_GC_NO_MASK)) != 0;
  if (c >= 0x80) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    info.other_script = U_SUCCESS(status) && script != USCRIPT_LATIN && script != USCRIPT_COMMON &&
                        script != USCRIPT_INHERITED;
  }
  info.lower = letter && u_isULowercase(c);
  const UChar32 folded = u_tolower(c);
  for (std::size_t i = 0; i < std::size(m.alphabet); ++i) {
    if (m.alphabet[i] != 0 && m.alphabet[i] == folded) {
      info.symbol = static_cast<std::uint8_t>(i + 4);
      return info;
    }
  }
  if (c < 0x80)
    info.symbol = letter ? 1 : 0;
  else
    info.symbol = letter ? 2 : 3;
  return info;
}

// What each byte is in the page ICU calls `icu_name`; U+FFFD for a byte
// it does not decode; nullopt when ICU lacks the page.
std::optional<std::array<UChar32, 256>> DecodeBytes(const char* icu_name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(icu_name, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::array<UChar32, 256> decoded{};
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    UChar unit[2] = {};
    status = U_ZERO_ERROR;
    ucnv_reset(converter);
    const int32_t n = ucnv_toUChars(converter, unit, 2, &byte, 1, &status);
    decoded[static_cast<std::size_t>(b)] = U_SUCCESS(status) && n == 1 ? unit[0] : 0xFFFD;
  }
  ucnv_close(converter);
  return decoded;
}

// The punctuation every Windows page of a script (1250 to 1258) has at the
// same byte: quotes, dashes, "…", "«", "°"; 0 for other bytes. Such a byte
// reads the same in all of them, as ASCII does: it says nothing about
// which of them the text is in, and its neighbours are as often the
// English of help text or a name as the language of the page.
const std::array<UChar32, 256>& SharedPunctuation() {
  static const std::array<UChar32, 256> shared = [] {
    std::array<UChar32, 256> out{};
    bool first = true;
    for (int number = 1250; number <= 1258; ++number) {
      const auto decoded = DecodeBytes(("windows-" + std::to_string(number)).c_str());
      if (!decoded) continue;
      for (std::size_t b = 0x80; b < 256; ++b) {
        const UChar32 c = (*decoded)[b];
        const bool punctuation = c >= 0xA0 && c != 0xFFFD && !u_isUAlphabetic(c) &&
                                 (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK | U_GC_Z_MASK)) != 0;
        if (first)
          out[b] = punctuation ? c : 0;
        else if (out[b] != c)
          out[b] = 0;
      }
      first = false;
    }
    return out;
  }();
  return shared;
}

const std::vector<PageModel>& PageModels() {
  static const std::vector<PageModel> models = [] {
    std::vector<PageModel> out;
    for (const SinglePage& page : SinglePages()) {
      const auto read = DecodeBytes(page.icu_name);
      if (!read) continue;
      const std::array<UChar32, 256>& decoded = *read;
      const std::size_t first = out.size();
      std::array<bool, 256> written{};  // a letter of some language of the page
      for (std::string_view code : page.languages) {
        for (const LanguageModel& m : kLanguageModels) {
          if (code != m.code) continue;
          PageModel pm{page.number, &m, {}};
          for (std::size_t b = 0; b < 256; ++b) {
            pm.bytes[b] = Classify(decoded[b], m);
            written[b] = written[b] || pm.bytes[b].symbol >= 4;
          }
          out.push_back(pm);
        }
      }
      for (std::size_t i = first; i < out.size(); ++i) {
        for (std::size_t b = 0x80; b < 256; ++b) {
          ByteInfo& info = out[i].bytes[b];
          info.stray = info.symbol == 2 && !written[b];
          info.shared = SharedPunctuation()[b] != 0 && SharedPunctuation()[b] == decoded[b];
        }
      }
    }
    return out;
  }();
  return models;
}

// Bits an undefined byte costs: one in a few hundred characters decides.
constexpr double kUndefinedBits = 30;
// Bits a letter costs that none of the page's languages writes ("þ" in
// 1252 for its nine languages): measured with bench/detect.sh, twice as
// much cost a Thai sample.
constexpr double kStrayBits = 8;

// The pairs of adjacent bytes of a sample that involve a byte above 0x7F
// (only those tell single-byte pages apart), with their counts.
struct PairCounts {
  std::vector<std::pair<std::uint16_t, std::uint32_t>> pairs;
  // Both bytes below 0x80 or SharedPunctuation.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> ascii;
  std::vector<double> reference;          // of each pair of `ascii`: see AsciiReference
  std::vector<double> least;              // of each pair of `ascii`: see AsciiReference
  std::array<std::uint32_t, 128> high{};  // how often each byte 0x80-0xFF occurs
};

PairCounts CountPairs(std::string_view sample) {
  PairCounts out;
  std::vector<std::uint32_t> counts(65536, 0);
  std::vector<std::uint16_t> seen;
  unsigned prev = '\n';
  for (char ch : sample) {
    const auto b = static_cast<unsigned char>(ch);
    const auto key = static_cast<std::uint16_t>(prev << 8 | b);
    if (counts[key]++ == 0) seen.push_back(key);
    if (b >= 0x80) ++out.high[b - 0x80];
    prev = b;
  }
  out.pairs.reserve(seen.size());
  const auto& shared = SharedPunctuation();
  for (std::uint16_t key : seen) {
    auto& to = (key >> 8 < 0x80 || shared[key >> 8]) && ((key & 0xFF) < 0x80 || shared[key & 0xFF])
                   ? out.ascii
                   : out.pairs;
    to.emplace_back(key, counts[key]);
  }
  return out;
}

// Whether `pm` reads both bytes of a pair as every Windows page does.
bool Shared(const PageModel& pm, std::uint16_t key) {
  const auto first = static_cast<std::size_t>(key >> 8);
  const auto second = static_cast<std::size_t>(key & 0xFF);
  return (first < 0x80 || pm.bytes[first].shared) && (second < 0x80 || pm.bytes[second].shared);
}

// Bits a letter of another script touching an ASCII letter costs; measured
// with bench/detect.sh.
constexpr int kMixedScripts = 30;
constexpr int kSymbolRun = 1;

int PairCost(const PageModel& pm, unsigned first, unsigned second) {
  const LanguageModel& m = *pm.model;
  const ByteInfo& a = pm.bytes[first];
  const ByteInfo& b = pm.bytes[second];
  // A run of one symbol (a leader line "·····", a rule) is one choice,
  // however long; the models price each pair of it as a rare sequence.
  if (first == second && a.high_symbol) return kSymbolRun;
  int cost = m.costs[a.symbol * kModelSymbols + b.symbol] - 'a';
  if (b.upper) cost += a.lower ? m.upper_after_lower : m.upper_elsewhere;
  // Symbols 1 to 3 stand for many characters each (ASCII letters outside
  // the alphabet, other letters, other symbols): which one it is costs
  // about what picking among a few dozen does.
  constexpr std::array<int, 4> kWhichOne = {0, 4, 5, 5};
  if (b.symbol < 4) cost += kWhichOne[b.symbol];
  // Words do not mix scripts: a Hebrew, Arabic, Cyrillic, Greek or Thai
  // letter (or Thai digit) glued to an ASCII letter is a Latin letter read in the wrong
  // page ("Çetin" as Arabic "اetin", Lithuanian "ė" as Hebrew "ך"). The
  // models see too few such pairs to price them.
  if ((a.other_script && kAsciiLetter[second]) || (b.other_script && kAsciiLetter[first]))
    cost += kMixedScripts;
  return cost;
}

// What each pair of ASCII bytes costs in the average language model. ASCII
// reads the same in every page, but not in every language: a text of Latin
// words with a few letters beyond ASCII is not Russian, however well those
// letters alone would read as Cyrillic words ("è" as "и"). Each model is
// charged what its ASCII pairs cost beside this average (a model of a
// Latin script gains, the others pay); double-byte pages nothing.
// Pairs with SharedPunctuation count the same way among the pages that
// read it alike, on top of what they cost in the language that writes
// them most readily (`least`).
void AsciiReference(PairCounts& counts) {
  const std::vector<PageModel>& models = PageModels();
  counts.reference.clear();
  counts.least.clear();
  for (const auto& [key, count] : counts.ascii) {
    double sum = 0;
    int n = 0;
    double least = std::numeric_limits<double>::infinity();
    for (const PageModel& pm : models) {
      if (!Shared(pm, key)) continue;
      const int cost = PairCost(pm, key >> 8, key & 0xFF);
      sum += cost;
      least = std::min<double>(least, cost);
      ++n;
    }
    counts.reference.push_back(n == 0 ? 0.0 : sum / n);
    counts.least.push_back(n == 0 ? 0.0 : least);
  }
}

// How much the ASCII counts: the letters beyond ASCII decide, the ASCII
// tips the balance. Measured with bench/detect.sh: more lets the language
// of the ASCII (English in translated help) outweigh a few letters.
constexpr double kAsciiWeight = 0.05;

// The bits of the sample in one page read by one language's model. Pairs
// with a byte beyond ASCII only ever lower them, so the count stops once
// they are below `floor`: the page has lost, and what it lost by no longer
// matters (a text of hanzi has thousands of such pairs).
double ScorePageModel(const PageModel& pm, const PairCounts& counts, double floor) {
  double bits = 0;
  for (std::size_t i = 0; i < counts.ascii.size(); ++i) {
    const auto [key, count] = counts.ascii[i];
    const double cost = PairCost(pm, key >> 8, key & 0xFF);
    // Punctuation beyond ASCII costs at least what it does in the language
    // that writes it most readily (a double-byte page pays for those bytes
    // too); a page that does not read it alike prices it in full.
    const double base = key >= 0x8000 || (key & 0x80) != 0 ? counts.least[i] : 0;
    bits -= Shared(pm, key) ? (base + kAsciiWeight * (cost - counts.reference[i])) * count
                            : cost * count;
  }
  for (int b = 0x80; b <= 0xFF; ++b) {
    if (pm.bytes[static_cast<std::size_t>(b)].undefined)
      bits -= kUndefinedBits * counts.high[static_cast<std::size_t>(b - 0x80)];
    if (pm.bytes[static_cast<std::size_t>(b)].stray)
      bits -= kStrayBits * counts.high[static_cast<std::size_t>(b - 0x80)];
  }
  std::size_t done = 0;
  for (const auto& [key, count] : counts.pairs) {
    bits -= static_cast<double>(PairCost(pm, key >> 8, key & 0xFF)) * count;
    if (++done % 256 == 0 && bits < floor) break;
  }
  return bits;
}

// A text of ASCII words whose only bytes beyond it are a "×" or a "°" is
// more likely a page that reads them as such symbols than one that makes
// them a lone letter of some other language. Worth a factor of 16,
// measured with bench/detect.sh: twice as much lost a Chinese sample.
constexpr double kSymbolsOnly = 4;

double SymbolsOnlyBits(const PageModel& pm, const PairCounts& counts) {
  for (std::size_t b = 0x80; b <= 0xFF; ++b)
    if (counts.high[b - 0x80] != 0 && !pm.bytes[b].high_symbol) return 0;
  return kSymbolsOnly;
}

// How far behind the best a page has lost for good: its share of the
// likelihood is below 2^-kHopeless.
constexpr double kHopeless = 128;

// ---------------------------------------------------------------------------

constexpr int kUtf8 = 65001;

// Pages whose texts are in the same languages: the locale's language
// favours them alike.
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

// What a page is worth before the sample is read: a superset or a rarer
// twin that reads a text exactly as its sibling does comes after it.
double PriorBits(int number) {
  switch (number) {
    case 21866:
      return -2;  // KOI8-U reads Russian as KOI8-R does
    // The most widespread legacy page: a text whose few letters beyond
    // ASCII read about as well in another page (a lone "à", "×") is more
    // often 1252. Worth a factor of 8; measured with bench/detect.sh.
    case 1252:
      return 3;
    default:
      return 0;
  }
}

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

bool Wanted(const DetectOptions& options, int number) {
  return options.candidates.empty() ||
         std::find(options.candidates.begin(), options.candidates.end(), number) !=
             options.candidates.end();
}

struct Scored {
  int code_page;
  double bits;
  std::string language;
};

std::vector<Scored> ScoreAll(std::string_view sample, const DetectOptions& options) {
  std::vector<Scored> out;
  for (int number : {936, 54936, 950, 932, 20932, 949}) {
    if (!Wanted(options, number)) continue;
    out.push_back({number,
                   static_cast<double>(ScoreDoubleByte(*DoubleByteTableFor(number), sample)),
                   DoubleByteLanguage(number)});
  }
  // GBK is GB18030 without its four-byte characters: a text that has none
  // is GBK, the page more programs read.
  for (Scored& s : out) {
    if (s.code_page == 54936 && !HasFourByte(sample)) s.bits -= 8;
  }
  bool single = false;
  for (const SinglePage& page : SinglePages()) single = single || Wanted(options, page.number);
  if (single) {
    PairCounts counts = CountPairs(sample);
    AsciiReference(counts);
    std::map<int, std::size_t> best;  // page -> index in out
    double leader = -std::numeric_limits<double>::infinity();
    for (const Scored& s : out) leader = std::max(leader, s.bits);
    for (const PageModel& pm : PageModels()) {
      if (!Wanted(options, pm.page)) continue;
      // The locale's pages get a head start later: they are counted out.
      const bool favoured = options.language != 0 && Family(pm.page) == Family(options.language);
      const double floor = favoured ? -std::numeric_limits<double>::infinity() : leader - kHopeless;
      const double bits =
          ScorePageModel(pm, counts, floor) + PriorBits(pm.page) + SymbolsOnlyBits(pm, counts);
      leader = std::max(leader, bits);
      auto [it, fresh] = best.try_emplace(pm.page, out.size());
      if (fresh)
        out.push_back({pm.page, bits, pm.model->name});
      else if (bits > out[it->second].bits)
        out[it->second] = {pm.page, bits, pm.model->name};
    }
  }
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

const char* IcuNameOf(int number) {
  switch (number) {
    case kUtf8:
      return "UTF-8";
    case 1200:
      return "UTF-16LE";
    case 936:
      return "windows-936";
    case 54936:
      return "GB18030";
    case 950:
      return "windows-950";
    case 932:
      return "windows-932";
    case 20932:
      return "EUC-JP";
    case 949:
      return "windows-949";
    default:
      break;
  }
  for (const SinglePage& page : SinglePages())
    if (page.number == number) return page.icu_name;
  return nullptr;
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

std::optional<std::uint64_t> FirstUndecodable(std::istream& in, int code_page) {
  const char* name = IcuNameOf(code_page);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = name ? ucnv_open(name, &status) : nullptr;
  if (!converter || U_FAILURE(status)) {
    if (converter) ucnv_close(converter);
    throw CodePageError("Unsupported code page " + std::to_string(code_page));
  }
  std::unique_ptr<UConverter, void (*)(UConverter*)> owner(converter, ucnv_close);
  status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::vector<char> block(std::size_t{1} << 20);
  std::vector<UChar> target(block.size() * 2 + 8);
  std::uint64_t base = 0;
  for (;;) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) ThrowReadError();
    const bool last = got < block.size();
    const char* source = block.data();
    const char* const source_end = block.data() + got;
    while (true) {
      UChar* out = target.data();
      status = U_ZERO_ERROR;
      ucnv_toUnicode(converter, &out, target.data() + target.size(), &source, source_end, nullptr,
                     last, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) continue;
      if (U_FAILURE(status)) {
        char bad[32];
        int8_t length = sizeof bad;
        UErrorCode ignored = U_ZERO_ERROR;
        ucnv_getInvalidChars(converter, bad, &length, &ignored);
        const auto consumed = static_cast<std::uint64_t>(source - block.data());
        return base + consumed - static_cast<std::uint64_t>(U_SUCCESS(ignored) ? length : 0);
      }
      break;
    }
    base += got;
    if (last) return std::nullopt;
  }
}

}  // namespace kelvra
