#include "core/detect.h"

#include <unicode/uchar.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/codepage.h"

// Detection reads the sample once per candidate code page and adds up how
// likely each decoded character is in a text of that code page's language:
// roughly the log2 of its probability, so a sum compares like a likelihood.
// A byte sequence the code page does not define costs so much that one such
// sequence in a few hundred characters already decides against the page.
// The classes come from the structure of the standard character sets (their
// first levels hold the characters in everyday use) and from a short list
// of each language's most frequent characters, which is what tells texts
// apart whose bytes are valid in several double-byte code pages (EUC-KR
// Hangul and GB2312 hanzi share their byte ranges, and so do Big5 and GBK).

namespace kelvra {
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
  kBad,       // user-defined areas, unassigned rows
  kInvalid,   // a byte that cannot start or continue a character here
  kLead,      // (single-byte table only) starts a double-byte character
  kClassCount
};

constexpr std::array<int, kClassCount> kDoubleByteWeights = {
    -8, -5, -12, -12, -16, -19, -28, -36, 0};

// Single-byte code pages: what a byte 0x80-0xFF decodes to.
enum SingleClass : std::uint8_t {
  kLower,      // a letter in lower case, or of a script without case
  kUpper,      // a letter in upper case
  kSymCommon,  // punctuation used in running text (quotes, dashes, NBSP)
  kSymRare,    // any other symbol
  kUndefined,  // unassigned, or a C1 control
};

struct DoubleByteTable {
  std::array<std::uint8_t, 256> single{};    // class of a byte standing alone
  std::vector<std::uint8_t> pair;            // [(lead - 0x80) * 256 + trail]

  DoubleByteTable() : pair(128 * 256, kInvalid) {}
  void Set(int lead_from, int lead_to, int trail_from, int trail_to, Class c) {
    for (int lead = lead_from; lead <= lead_to; ++lead)
      for (int trail = trail_from; trail <= trail_to; ++trail)
        pair[static_cast<std::size_t>((lead - 0x80) * 256 + trail)] = c;
  }
  // Marks the characters of `top` as the language's most frequent ones.
  void MarkTop(const CodePage& code_page, std::u16string_view top) {
    // One conversion for the whole list; a character the page lacks comes
    // out as a single "?" and is stepped over.
    const std::string bytes = code_page.FromUtf16(top);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto lead = static_cast<unsigned char>(bytes[i]);
      if (lead < 0x80 || single[lead] != kLead || i + 1 == bytes.size()) continue;
      const auto trail = static_cast<unsigned char>(bytes[++i]);
      pair[static_cast<std::size_t>((lead - 0x80) * 256 + trail)] = kTop;
    }
  }
};

struct SingleByteTable {
  std::array<std::uint8_t, 256> high{};  // SingleClass of bytes 0x80-0xFF
  bool latin = true;  // letters are Latin: they sit among ASCII letters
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
  t->Set(0xA1, 0xA7, 0x40, 0x7E, kBad);   // user-defined
  t->Set(0xA1, 0xA7, 0x80, 0xA0, kBad);
  t->Set(0xA1, 0xA3, 0xA1, 0xFE, kSymbol);
  t->Set(0xA4, 0xA9, 0xA1, 0xFE, kRare);  // kana, Greek, Cyrillic, pinyin, boxes
  t->Set(0xA1, 0xA1, 0xA1, 0xFE, kPunct);
  t->Set(0xA3, 0xA3, 0xA1, 0xFE, kPunct);
  t->Set(0xAA, 0xAF, 0xA1, 0xFE, kBad);   // user-defined
  t->Set(0xB0, 0xD7, 0xA1, 0xFE, kCommon);
  t->Set(0xD7, 0xD7, 0xFA, 0xFE, kBad);
  t->Set(0xD8, 0xF7, 0xA1, 0xFE, kLess);
  t->Set(0xF8, 0xFE, 0xA1, 0xFE, kBad);   // user-defined
  t->MarkTop(CodePage(936), kTopSimplified);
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
  t->Set(0xA3, 0xA3, 0xC0, 0xFE, kBad);
  both(0xA4, 0xC6, kCommon);
  t->Set(0xC6, 0xC6, 0xA1, 0xFE, kBad);
  both(0xC7, 0xC8, kBad);
  both(0xC9, 0xF9, kLess);
  t->Set(0xF9, 0xF9, 0xD6, 0xFE, kRare);  // Windows' box drawing additions
  both(0xFA, 0xFE, kBad);  // user-defined
  t->MarkTop(CodePage(950), kTopTraditional);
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
  for (int trail : {0x41, 0x42, 0x45, 0x48, 0x49, 0x5B, 0x69, 0x6A, 0x75, 0x76, 0x77,
                    0x78, 0x79, 0x7A, 0x40})
    t->pair[(0x81 - 0x80) * 256 + trail] = kPunct;
  both(0x82, 0x82, kSymbol);
  t->Set(0x82, 0x82, 0x9F, 0xF1, kTop);   // hiragana
  t->Set(0x83, 0x83, 0x40, 0x7E, kTop);   // katakana
  t->Set(0x83, 0x83, 0x80, 0x96, kTop);
  t->Set(0x83, 0x83, 0x9F, 0xD6, kRare);  // Greek
  both(0x84, 0x84, kRare);                 // Cyrillic, box drawing
  both(0x87, 0x87, kRare);                 // NEC specials
  both(0x88, 0x88, kBad);
  t->Set(0x88, 0x88, 0x9F, 0xFC, kCommon);
  both(0x89, 0x97, kCommon);
  both(0x98, 0x98, kCommon);
  t->Set(0x98, 0x98, 0x73, 0x9E, kBad);
  t->Set(0x98, 0x98, 0x9F, 0xFC, kLess);
  both(0x99, 0x9F, kLess);
  both(0xE0, 0xEA, kLess);
  t->Set(0xEA, 0xEA, 0xA5, 0xFC, kBad);
  both(0xED, 0xEE, kRare);                 // NEC-selected IBM extensions
  both(0xFA, 0xFC, kRare);                 // IBM extensions
  t->Set(0xFC, 0xFC, 0x4C, 0xFC, kBad);
  t->MarkTop(CodePage(932), kTopJapaneseKanji);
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
  t->Set(0xAD, 0xAF, 0xA1, 0xFE, kBad);
  t->Set(0xB0, 0xC8, 0xA1, 0xFE, kCommon);
  t->Set(0xC9, 0xC9, 0xA1, 0xFE, kBad);   // user-defined
  t->Set(0xCA, 0xFD, 0xA1, 0xFE, kLess);  // hanja
  t->Set(0xFE, 0xFE, 0xA1, 0xFE, kBad);   // user-defined
  t->MarkTop(CodePage(949), kTopKorean);
  return t;
}

// Tables are built on first use, each once (a few hundred microseconds).
const DoubleByteTable* DoubleByteTableFor(int number) {
  switch (number) {
    case 936: {
      static const std::unique_ptr<DoubleByteTable> gbk = BuildGbk();
      return gbk.get();
    }
    case 950: {
      static const std::unique_ptr<DoubleByteTable> big5 = BuildBig5();
      return big5.get();
    }
    case 932: {
      static const std::unique_ptr<DoubleByteTable> sjis = BuildShiftJis();
      return sjis.get();
    }
    case 949: {
      static const std::unique_ptr<DoubleByteTable> korean = BuildKorean();
      return korean.get();
    }
    default:
      return nullptr;
  }
}

bool IsCommonPunctuation(UChar32 c) {
  switch (c) {
    case 0x00A0: case 0x00AB: case 0x00BB: case 0x00B0: case 0x00A9:
    case 0x00B7: case 0x2013: case 0x2014: case 0x2018: case 0x2019:
    case 0x201A: case 0x201C: case 0x201D: case 0x201E: case 0x2022:
    case 0x2026: case 0x20AC: case 0x00BF: case 0x00A1: case 0x2116:
      return true;
    default:
      return false;
  }
}

SingleByteTable BuildSingleByte(int number) {
  SingleByteTable t;
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high.push_back(static_cast<char>(b));
  const std::u16string decoded = CodePage(number).ToUtf16(high);
  int latin_letters = 0, other_letters = 0;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const std::size_t i = static_cast<std::size_t>(b - 0x80);
    const UChar32 c = i < decoded.size() ? decoded[i] : 0xFFFD;
    SingleClass cls = kSymRare;
    if (c == 0xFFFD || (c >= 0x80 && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF)) {
      cls = kUndefined;
    } else if (u_isUAlphabetic(c) || u_getIntPropertyValue(c, UCHAR_GENERAL_CATEGORY) ==
                                         U_NON_SPACING_MARK) {
      cls = u_isUUppercase(c) ? kUpper : kLower;
      (c < 0x0250 ? latin_letters : other_letters)++;
    } else if (IsCommonPunctuation(c)) {
      cls = kSymCommon;
    }
    t.high[static_cast<std::size_t>(b)] = cls;
  }
  t.latin = latin_letters >= other_letters;
  return t;
}

const SingleByteTable* SingleByteTableFor(int number) {
  constexpr int kPages[] = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
  static std::array<std::once_flag, std::size(kPages)> once;
  static std::array<SingleByteTable, std::size(kPages)> tables;
  for (std::size_t i = 0; i < std::size(kPages); ++i) {
    if (kPages[i] != number) continue;
    std::call_once(once[i], [i, number] { tables[i] = BuildSingleByte(number); });
    return &tables[i];
  }
  return nullptr;
}

long ScoreDoubleByte(const DoubleByteTable& t, std::string_view sample) {
  long score = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(sample.data());
  const std::size_t n = sample.size();
  std::size_t i = 0;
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
    if (i + 1 == n) break;  // the sample was cut inside this character
    const std::uint8_t c = t.pair[static_cast<std::size_t>((b - 0x80) * 256 + s[i + 1])];
    score += kDoubleByteWeights[c];
    // An invalid trail byte is read again on its own: it may start the
    // next character, as a decoder would resynchronise.
    i += c == kInvalid ? 1 : 2;
  }
  return score;
}

constexpr std::array<bool, 256> kAsciiLetter = [] {
  std::array<bool, 256> letters{};
  for (int c = 'A'; c <= 'Z'; ++c) letters[c] = letters[c + 32] = true;
  return letters;
}();

long ScoreSingleByte(const SingleByteTable& t, std::string_view sample) {
  // Latin scripts write a letter beyond ASCII among ASCII letters and
  // rarely two in a row; other scripts write whole words beyond ASCII and
  // rarely mix in ASCII letters. Upper case inside a word is rare in both.
  long score = 0;
  enum Prev { kOther, kAsciiLower, kAsciiUpper, kHighLower, kHighUpper } prev = kOther;
  const auto* s = reinterpret_cast<const unsigned char*>(sample.data());
  const std::size_t n = sample.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      const bool letter = kAsciiLetter[b];
      if (letter && !t.latin && (prev == kHighLower || prev == kHighUpper)) score -= 8;
      prev = !letter ? kOther : (b >= 'a' ? kAsciiLower : kAsciiUpper);
      continue;
    }
    const auto cls = static_cast<SingleClass>(t.high[b]);
    switch (cls) {
      case kLower:
      case kUpper: {
        score -= cls == kLower ? 5 : 8;
        const bool after_high = prev == kHighLower || prev == kHighUpper;
        const bool after_ascii = prev == kAsciiLower || prev == kAsciiUpper;
        if (t.latin && after_high) score -= 5;
        // A Latin letter beyond ASCII stands inside a word of ASCII letters.
        if (t.latin && !after_ascii && !(i + 1 < n && kAsciiLetter[s[i + 1]])) score -= 4;
        if (!t.latin && after_ascii) score -= 8;
        if (cls == kUpper && (prev == kAsciiLower || prev == kHighLower)) score -= 6;
        prev = cls == kLower ? kHighLower : kHighUpper;
        break;
      }
      case kSymCommon:
        score -= 7;
        prev = kOther;
        break;
      case kSymRare:
        score -= 14;
        prev = kOther;
        break;
      default:
        score -= 30;
        prev = kOther;
        break;
    }
  }
  return score;
}

// Score of `sample` read in code page `number`; false when the page is not
// one detection knows.
bool Score(int number, std::string_view sample, long* score) {
  if (const DoubleByteTable* t = DoubleByteTableFor(number)) {
    *score = ScoreDoubleByte(*t, sample);
    return true;
  }
  if (const SingleByteTable* t = SingleByteTableFor(number)) {
    *score = ScoreSingleByte(*t, sample);
    return true;
  }
  return false;
}

}  // namespace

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

int DetectCodePage(std::string_view sample, int language) {
  // The language's own page gets a head start worth about one character
  // and a few per cent of the evidence: it settles ties, samples too short
  // to say much, and pages that differ only in a few letters (Romanian in
  // 1250 reads as plausible Portuguese in 1252).
  constexpr long kLanguageBonus = 8;
  constexpr long kLanguageShare = 32;
  std::vector<int> candidates = {936, 950, 932, 949, 1252};
  bool language_known = false;
  for (int c : candidates) language_known = language_known || c == language;
  if (!language_known && (DoubleByteTableFor(language) || SingleByteTableFor(language)))
    candidates.push_back(language);

  int best = language_known || candidates.back() == language ? language : 1252;
  long best_score = 0;
  bool have_best = false;
  for (int number : candidates) {
    long score = 0;
    if (!Score(number, sample, &score)) continue;
    if (number == language) score += kLanguageBonus - score / kLanguageShare;
    if (!have_best || score > best_score || (score == best_score && number == language)) {
      best = number;
      best_score = score;
      have_best = true;
    }
  }
  return best;
}

}  // namespace kelvra
