// Scores of double-byte pages, from the structure of the standard
// character sets (their first levels hold the characters in everyday use)
// and a short list of each language's most frequent characters, which is
// what tells texts apart whose bytes are valid in several double-byte
// pages (EUC-KR Hangul and GB2312 hanzi share their byte ranges, and so do
// Big5 and GBK). A byte sequence the page does not define costs so much
// that one such sequence in a few hundred characters already decides
// against the page.
#include <unicode/ucnv.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/detect_scores.h"

namespace kelvra::detection {
namespace {

// What a decoded character is, from most to least usual. The weights are
// bits: about -log2 of the share of such a character in a real text.
enum Class : std::uint8_t {
  kTop,       // one of the language's most frequent characters, kana
  kPunct,     // the full-width punctuation of running text
  kCommon,    // the first level of hanzi / kanji, KS X 1001 Hangul
  kSymbol,    // other symbols of the standard set
  kLess,      // second-level hanzi / kanji, hanja
  kRare,      // extensions beyond the standard set, half-width kana
  kAlphabet,  // Greek and Cyrillic letters: rare, but they come in words and tables
  kBad,       // user-defined areas, unassigned rows
  kInvalid,   // a byte that cannot start or continue a character here
  kLead,      // (single-byte table only) starts a double-byte character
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
  both(0xA3, 0xA3, kRare);                    // bopomofo, Greek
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
  both(0x84, 0x84, kRare);                    // box drawing
  t->Set(0x84, 0x84, 0x40, 0x60, kAlphabet);  // Cyrillic
  t->Set(0x84, 0x84, 0x70, 0x7E, kAlphabet);
  t->Set(0x84, 0x84, 0x80, 0x91, kAlphabet);
  both(0x87, 0x87, kRare);  // NEC specials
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
  t->Set(0xA4, 0xA4, 0xA1, 0xFE, kRare);      // lone jamo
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
  t->Set(0xAD, 0xAD, 0xA1, 0xFE, kRare);  // NEC specials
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

// What a four-byte GB18030 character weighs: the emoji and the hanzi of
// the extensions it adds are rarer than second-level hanzi.
constexpr long kFourByteWeight = -16;

// Bits per side a double-byte character touching an ASCII letter costs:
// 4 to 6 read the same on the detection corpus, 8 lost a Chinese sample.
constexpr long kTouchingLetters = 5;

// An EUC-JP three-byte or GB18030 four-byte character at s[i]: how many
// bytes it takes and what it weighs; 0 bytes when there is none, -1 when
// the sample ends inside it.
struct Step {
  int length;
  long weight;
};

Step LongSequence(const DoubleByteTable& t, const unsigned char* s, std::size_t i, std::size_t n) {
  if (t.euc_jp && s[i] == 0x8F) {
    if (i + 2 >= n) return {-1, 0};
    if (s[i + 1] >= 0xA1 && s[i + 1] <= 0xFE && s[i + 2] >= 0xA1 && s[i + 2] <= 0xFE)
      return {3, kDoubleByteWeights[kRare]};
    return {1, kDoubleByteWeights[kInvalid]};
  }
  if (t.gb18030 && s[i + 1] >= 0x30 && s[i + 1] <= 0x39) {
    if (i + 3 >= n) return {-1, 0};
    if (s[i + 2] >= 0x81 && s[i + 2] <= 0xFE && s[i + 3] >= 0x30 && s[i + 3] <= 0x39)
      return {4, kFourByteWeight};
  }
  return {0, 0};
}

long ScoreTable(const DoubleByteTable& t, std::string_view sample) {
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
    const Step step = LongSequence(t, s, i, n);
    if (step.length < 0) return score + cut_off;
    if (step.length > 0) {
      score += step.weight;
      i += static_cast<std::size_t>(step.length);
      continue;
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

}  // namespace

double ScoreDoubleByte(int code_page, std::string_view sample) {
  return static_cast<double>(ScoreTable(*DoubleByteTableFor(code_page), sample));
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

bool HasFourByte(std::string_view sample) {
  const auto* s = reinterpret_cast<const unsigned char*>(sample.data());
  for (std::size_t i = 0; i + 3 < sample.size(); ++i) {
    if (s[i] >= 0x81 && s[i] <= 0xFE && s[i + 1] >= 0x30 && s[i + 1] <= 0x39 && s[i + 2] >= 0x81 &&
        s[i + 2] <= 0xFE && s[i + 3] >= 0x30 && s[i + 3] <= 0x39)
      return true;
  }
  return false;
}

}  // namespace kelvra::detection
