// Scores of single-byte pages: which letter a byte is differs from page to
// page, and only a model of each language's letter pairs can judge which
// reading is a text (core/detect_models.inc, built by
// bench/detect_models.py).
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detect_scores.h"

namespace kelvra::detection {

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

namespace {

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
  bool letter = false;
  bool drawing = false;       // box drawing (KOI8, 866)
};

// One language's model with the bytes of one page mapped to its symbols.
struct PageModel {
  int page;
  const LanguageModel* model;
  std::array<ByteInfo, 256> bytes;
  bool drawing = false;  // the page has box drawing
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
  info.letter = letter;
  info.drawing = c >= 0x2500 && c <= 0x257F;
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
        const bool punctuation =
            c >= 0xA0 && c != 0xFFFD && !u_isUAlphabetic(c) &&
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
            pm.drawing = pm.drawing || pm.bytes[b].drawing;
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
  std::vector<std::pair<std::uint16_t, std::uint32_t>> ascii;  // both bytes below 0x80
  std::vector<double> reference;  // of each pair of `ascii`: see AsciiReference
  // Pairs of SharedPunctuation and ASCII or more of it; what they cost in
  // the models that read them alike, on average and at least.
  struct SharedPair {
    std::uint16_t key;
    std::uint32_t count;
    double mean = 0;
    double least = 0;
  };
  std::vector<SharedPair> punctuation;
  std::array<std::uint32_t, 128> high{};  // how often each byte 0x80-0xFF occurs
};

PairCounts CountPairs(std::string_view sample) {
  PairCounts out;
  std::vector<std::uint32_t> counts(65536, 0);
  std::vector<std::uint16_t> seen;
  unsigned before = '\n', prev = '\n';
  for (char ch : sample) {
    const auto b = static_cast<unsigned char>(ch);
    const auto key = static_cast<std::uint16_t>(prev << 8 | b);
    // A run of one ASCII letter ("aaaaaa", padding) is no word of any
    // language: past its first pair it says nothing of one.
    const bool run = b == prev && b == before && kAsciiLetter[b];
    if (!run && counts[key]++ == 0) seen.push_back(key);
    if (b >= 0x80) ++out.high[b - 0x80];
    before = prev;
    prev = b;
  }
  out.pairs.reserve(seen.size());
  const auto& shared = SharedPunctuation();
  for (std::uint16_t key : seen) {
    if ((key & 0x8080) == 0)
      out.ascii.emplace_back(key, counts[key]);
    else if ((key >> 8 < 0x80 || shared[key >> 8]) && ((key & 0xFF) < 0x80 || shared[key & 0xFF]))
      out.punctuation.push_back({key, counts[key]});
    else
      out.pairs.emplace_back(key, counts[key]);
  }
  return out;
}

// Whether `pm` reads both bytes of a pair as every Windows page does.
bool ReadsAlike(const PageModel& pm, std::uint16_t key) {
  const auto first = static_cast<std::size_t>(key >> 8);
  const auto second = static_cast<std::size_t>(key & 0xFF);
  return (first < 0x80 || pm.bytes[first].shared) && (second < 0x80 || pm.bytes[second].shared);
}

// Bits a letter of another script touching an ASCII letter costs; measured
// with bench/detect.sh.
constexpr int kMixedScripts = 30;
constexpr int kSymbolRun = 1;
// Bits a letter glued to box drawing costs: a frame is drawn apart from
// the words in it, but KOI8-U reads a KOI8-R frame's "╕" and "╤" as "і"
// and "І". Measured with bench/detect.sh.
constexpr int kLetterOnFrame = 8;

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
  for (const auto& [key, count] : counts.ascii) {
    double sum = 0;
    for (const PageModel& pm : models) sum += PairCost(pm, key >> 8, key & 0xFF);
    counts.reference.push_back(models.empty() ? 0.0 : sum / static_cast<double>(models.size()));
  }
  for (PairCounts::SharedPair& pair : counts.punctuation) {
    double sum = 0;
    int n = 0;
    double least = std::numeric_limits<double>::infinity();
    for (const PageModel& pm : models) {
      if (!ReadsAlike(pm, pair.key)) continue;
      const int cost = PairCost(pm, pair.key >> 8, pair.key & 0xFF);
      sum += cost;
      least = std::min<double>(least, cost);
      ++n;
    }
    pair.mean = n == 0 ? 0.0 : sum / n;
    pair.least = n == 0 ? 0.0 : least;
  }
}

// How many of the sample's pairs glue a letter to box drawing in `pm`:
// counted apart from PairCost, which every model runs, as only KOI8 and
// 866 have box drawing.
std::uint32_t LettersOnFrame(const PageModel& pm, const PairCounts& counts) {
  const auto glued = [&](std::uint16_t key) {
    const ByteInfo& a = pm.bytes[key >> 8];
    const ByteInfo& b = pm.bytes[key & 0xFF];
    return (a.letter && b.drawing) || (a.drawing && b.letter);
  };
  std::uint32_t n = 0;
  for (const auto& [key, count] : counts.pairs) n += glued(key) ? count : 0;
  for (const PairCounts::SharedPair& pair : counts.punctuation) n += glued(pair.key) ? pair.count : 0;
  return n;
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
    const double cost = PairCost(pm, key >> 8, key & 0xFF) - counts.reference[i];
    bits -= kAsciiWeight * cost * count;
  }
  // Punctuation beyond ASCII costs at least what it does in the language
  // that writes it most readily (a double-byte page pays for those bytes
  // too); a page that does not read it alike prices it in full.
  for (const PairCounts::SharedPair& pair : counts.punctuation) {
    const double cost = PairCost(pm, pair.key >> 8, pair.key & 0xFF);
    bits -= ReadsAlike(pm, pair.key) ? (pair.least + kAsciiWeight * (cost - pair.mean)) * pair.count
                                     : cost * pair.count;
  }
  for (int b = 0x80; b <= 0xFF; ++b) {
    if (pm.bytes[static_cast<std::size_t>(b)].undefined)
      bits -= kUndefinedBits * counts.high[static_cast<std::size_t>(b - 0x80)];
    if (pm.bytes[static_cast<std::size_t>(b)].stray)
      bits -= kStrayBits * counts.high[static_cast<std::size_t>(b - 0x80)];
  }
  if (pm.drawing) bits -= kLetterOnFrame * static_cast<double>(LettersOnFrame(pm, counts));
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

}  // namespace

void ScoreSingleBytePages(std::string_view sample, const DetectOptions& options,
                          std::vector<Scored>& scored) {
  bool single = false;
  for (const SinglePage& page : SinglePages()) single = single || Wanted(options, page.number);
  if (!single) return;
  PairCounts counts = CountPairs(sample);
  AsciiReference(counts);
  std::map<int, std::size_t> best;  // page -> index in scored
  double leader = -std::numeric_limits<double>::infinity();
  for (const Scored& s : scored) leader = std::max(leader, s.bits);
  for (const PageModel& pm : PageModels()) {
    if (!Wanted(options, pm.page)) continue;
    // The locale's pages get a head start later: they are counted out.
    const bool favoured = options.language != 0 && Family(pm.page) == Family(options.language);
    const double floor = favoured ? -std::numeric_limits<double>::infinity() : leader - kHopeless;
    const double bits =
        ScorePageModel(pm, counts, floor) + PriorBits(pm.page) + SymbolsOnlyBits(pm, counts);
    leader = std::max(leader, bits);
    auto [it, fresh] = best.try_emplace(pm.page, scored.size());
    if (fresh)
      scored.push_back({pm.page, bits, pm.model->name});
    else if (bits > scored[it->second].bits)
      scored[it->second] = {pm.page, bits, pm.model->name};
  }
}

}  // namespace kelvra::detection
