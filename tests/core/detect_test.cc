#include "core/detect.h"

#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/codepage.h"

#include "core/utf8.h"
#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using testing::Bytes;
using testing::ReadBytes;

std::string Fixture(const std::string& name) {
  return ReadBytes(std::string(KELVRA_TEST_DATA) + "/detect/" + name);
}

// The page detection ranks first among every page it knows.
int Top(std::string_view sample, int language, std::vector<int> candidates = {}) {
  const auto ranked = RankCodePages(sample, {language, std::move(candidates)});
  return ranked.empty() ? 0 : ranked.front().code_page;
}

struct FixtureRow {
  const char* file;
  int code_page;
};

// Real texts in each code page (tests/data/detect/README says where they
// come from).
constexpr FixtureRow kFixtures[] = {
    {"936-gbk-man.txt", 936},           {"936-gbk-mo.txt", 936},
    {"54936-gb18030-zh_CN.txt", 54936}, {"950-big5-man.txt", 950},
    {"950-big5-mo.txt", 950},           {"932-shift_jis-man.txt", 932},
    {"932-shift_jis-mo.txt", 932},      {"20932-euc_jp-ja.txt", 20932},
    {"949-korean-mo.txt", 949},         {"949-korean-nano.txt", 949},
    {"1251-cyrillic-man.txt", 1251},    {"20866-koi8_r-ru.txt", 20866},
    {"21866-koi8_u-uk.txt", 21866},     {"866-cp866-ru.txt", 866},
    {"1250-central-pl.txt", 1250},      {"1250-central-cs.txt", 1250},
    {"1252-western-man.txt", 1252},     {"1252-western-mo.txt", 1252},
    {"1253-greek-el.txt", 1253},        {"1254-turkish-tr.txt", 1254},
    {"1255-hebrew-he.txt", 1255},       {"1256-arabic-ar.txt", 1256},
    {"1257-baltic-lt.txt", 1257},       {"1258-vietnamese-vi.txt", 1258},
    {"874-thai-th.txt", 874},
};

// Every fixture is recognised with no locale and in locales of other
// languages, also when the sample is cut short inside a character.
TEST(DetectTest, RealTextsInEachCodePage) {
  for (const auto& row : kFixtures) {
    const std::string text = Fixture(row.file);
    ASSERT_GT(text.size(), 1000u) << row.file;
    ASSERT_FALSE(IsValidUtf8(text)) << row.file << " would never be detected";
    for (int language : {0, 1252, 936, 950, 932, 949, 1251, 1250})
      EXPECT_EQ(Top(text, language), row.code_page) << row.file << " in language " << language;
    // Cut after a byte above 0x7F: for double-byte pages the first byte of
    // a character.
    std::size_t cut = 1024;
    while (static_cast<unsigned char>(text[cut - 1]) < 0x80) ++cut;
    EXPECT_EQ(Top(std::string_view(text).substr(0, cut), 0), row.code_page)
        << row.file << " cut at " << cut;
  }
}

// The pages whose bytes the same text fits: each text against its
// look-alike alone.
TEST(DetectTest, LookAlikes) {
  const struct {
    const char* file;
    int code_page;
    int look_alike;
  } rows[] = {
      {"1251-cyrillic-man.txt", 1251, 20866}, {"1251-cyrillic-man.txt", 1251, 949},
      {"20866-koi8_r-ru.txt", 20866, 1251},   {"20866-koi8_r-ru.txt", 20866, 949},
      {"20866-koi8_r-ru.txt", 20866, 21866},  {"21866-koi8_u-uk.txt", 21866, 20866},
      {"866-cp866-ru.txt", 866, 1251},        {"1250-central-pl.txt", 1250, 1252},
      {"1250-central-cs.txt", 1250, 1252},    {"1252-western-mo.txt", 1252, 1250},
      {"20932-euc_jp-ja.txt", 20932, 950},    {"20932-euc_jp-ja.txt", 20932, 949},
      {"20932-euc_jp-ja.txt", 20932, 936},    {"949-korean-mo.txt", 949, 20932},
      {"936-gbk-man.txt", 936, 54936},        {"54936-gb18030-zh_CN.txt", 54936, 936},
      {"1253-greek-el.txt", 1253, 1256},      {"1254-turkish-tr.txt", 1254, 1252},
  };
  for (const auto& row : rows) {
    const std::string text = Fixture(row.file);
    EXPECT_EQ(Top(text, 0, {row.code_page, row.look_alike}), row.code_page)
        << row.file << " against " << row.look_alike;
    // Nor does the look-alike's locale turn it.
    EXPECT_EQ(Top(text, row.look_alike), row.code_page) << row.file << " in " << row.look_alike;
  }
}

TEST(DetectTest, RankingSaysHowSureAndInWhichLanguage) {
  const std::string russian = Fixture("1251-cyrillic-man.txt");
  const auto ranked = RankCodePages(russian, {});
  ASSERT_EQ(ranked.size(), DetectableCodePages().size()) << "not UTF-8: no 65001";
  double total = 0;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    total += ranked[i].score;
    EXPECT_FALSE(ranked[i].language.empty()) << ranked[i].code_page;
    if (i > 0) {
      EXPECT_LE(ranked[i].score, ranked[i - 1].score) << ranked[i].code_page;
    }
  }
  EXPECT_NEAR(total, 1.0, 1e-9);
  EXPECT_EQ(ranked[0].code_page, 1251);
  EXPECT_EQ(ranked[0].language, "Russian");
  EXPECT_GT(ranked[0].score, 0.99);

  // Only the pages named are ranked.
  const auto two = RankCodePages(russian, {0, {936, 950}});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(std::set<int>({two[0].code_page, two[1].code_page}), std::set<int>({936, 950}));
  EXPECT_EQ(DetectCodePage(russian, {0, {936, 950}}), two[0].code_page)
      << "DetectCodePage keeps to the candidates too";

  // Valid UTF-8 ranks first when the caller asks about it, even cut
  // inside its last character; DetectCodePage never answers it.
  const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xBD\xA0\xE5";
  EXPECT_EQ(Top(utf8, 0), 65001);
  EXPECT_EQ(Top(utf8, 0, {65001, 1251}), 65001);
  EXPECT_NE(Top(utf8, 0, {1251, 936}), 65001);
  EXPECT_NE(DetectCodePage(utf8, 0), 65001);
}

TEST(DetectTest, CodePageLists) {
  EXPECT_EQ(ParseCodePageList("936,950"), std::vector<int>({936, 950}));
  EXPECT_EQ(ParseCodePageList(" 1251 , 20866,65001"), std::vector<int>({1251, 20866, 65001}));
  for (const char* bad : {"", "936,", ",936", "abc", "936;950", "12", "437", "-936"})
    EXPECT_THROW(ParseCodePageList(bad), CodePageError) << "\"" << bad << "\"";
}

TEST(DetectTest, FirstUndecodableByteOfAWholeStream) {
  const std::string utf8_head(70000, 'a');  // past any detection sample
  const struct {
    const char* name;
    std::string bytes;
    int code_page;
    std::optional<std::uint64_t> stop;
  } rows[] = {
      {"UTF-8 head, GBK tail", utf8_head + "\xE4\xBD\xA0 \xC4\xE3\xBA\xC3", 65001, 70004},
      {"GBK throughout", "\xC4\xE3\xBA\xC3 ok", 936, std::nullopt},
      {"Shift_JIS cut after a lead byte", "ab\x82\xA0\x82", 932, 4},
      {"GBK lead byte before a space", "ab \xC4\xE3\x81 x", 936, 5},
      {"UTF-16LE with an odd last byte", std::string("a\0b\0c", 5), 1200, 4},
      {"UTF-16LE whole", std::string("a\0b\0", 4), 1200, std::nullopt},
      {"empty", "", 65001, std::nullopt},
      // Bytes a page leaves undefined, which ICU reads as C1 controls or
      // private use rather than refuse.
      {"1252 undefined 0x81", "caf\xE9 \x81x", 1252, 5},
      {"1252 euro, S caron and Y diaeresis", "\x80\x8A\x9F", 1252, std::nullopt},
      {"1251 undefined 0x98", "\xCF\xF0\xE8 \x98", 1251, 4},
      {"874 undefined 0xDB", "\xA1\xDB", 874, 1},
      {"GBK 0xFF", "\xC4\xE3\xFF", 936, 2},
      {"GBK user-defined area", "\xC4\xE3\xAA\xA1", 936, 2},
      {"GBK user-defined area across a read", std::string((1 << 20) - 1, 'a') + "\xAA\xA1", 936,
       (1 << 20) - 1},
      {"Big5 user-defined area", "\xA4\xA4\x81\x40", 950, 2},
      {"EUC-JP C1 control", "\xA4\xA2\x85", 20932, 2},
      {"UTF-8 C1 control is a character", "\xC2\x81", 65001, std::nullopt},
  };
  for (const auto& row : rows) {
    std::istringstream in(row.bytes);
    EXPECT_EQ(FirstUndecodable(in, row.code_page), row.stop) << row.name;
  }
  std::istringstream in("x");
  EXPECT_THROW(FirstUndecodable(in, 12345), CodePageError);
}

// The share the ranking of `sample` (no locale) gives `code_page`.
double Share(std::string_view sample, int code_page) {
  for (const CodePageCandidate& c : RankCodePages(sample, {}))
    if (c.code_page == code_page) return c.score;
  return 0;
}

// English help with a name or a word in the translator's language: its
// one letter beyond ASCII sits inside a Latin word, so a page that makes it
// an Arabic or Hebrew letter is all but ruled out.
TEST(DetectTest, LettersOfAnotherScriptInsideLatinWords) {
  const std::string help =
      "settings under\nKeyboard Shortcuts\nCustomize Shortcuts\nTyping\nanna@gnome.org\n"
      "marc@students.example.cl\nMichael Hill\nmhill@gmail.com\nShobha Tyagi\n"
      "shobha.tyagi@gmail.com\n";
  const std::string tail = "\nSwitch the\nRepeat Keys\nswitch to off.\nAlternatively, adjust the";
  const std::string lithuanian =
      "Manage repeated key presses\nstart repeating, or how quickly key presses repeat.\n"
      "Open the\nActivities\noverview and start typing\nSettings\nSpustel\xEBkite\n"
      "Accessibility\nTyping\nsection.\nSwitch the\nswitch to off.\nAlternatively, adjust "
      "the\nDelay\nslider to control how long\nSpeed\nslider to control how fast key presses "
      "repeat.";
  const struct {
    const char* name;
    std::string sample;
    int page;
    int other;  // reads the letter as one of another script
  } rows[] = {
      {"Turkish C cedilla as Arabic alef",
       help +
           "Emin Tufan \xC7"
           "etin" +
           tail,
       1254, 1256},
      {"Turkish C cedilla as Hebrew",
       help +
           "Emin Tufan \xC7"
           "etin" +
           tail,
       1254, 1255},
      {"Lithuanian e dot as Hebrew kaf", lithuanian, 1257, 1255},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Top(row.sample, 0), row.page) << row.name;
    EXPECT_LT(Share(row.sample, row.other), 1e-6) << row.name;
  }
}

// English text whose only bytes beyond ASCII are a run of one symbol
// (leader dots): 0xB7 is "·" in 1250-1258 but Ukrainian "ї" in KOI8-U, and
// "їїїїї" is no Ukrainian word.
TEST(DetectTest, LeaderDotsInEnglishText) {
  const std::string sample =
      "Open the Activities overview and start typing Users. Click Users. Click the label "
      "\xB7\xB7\xB7\xB7\xB7 next to Password. Unlock Other Users.";
  const std::set<int> middle_dot = {1250, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
  EXPECT_EQ(middle_dot.count(Top(sample, 0)), 1u) << Top(sample, 0);
}

// A table framed with box drawing in a Russian KOI8-R text: KOI8-U reads
// its "\u2555" and "\u2564" (0xA6, 0xB6) as Ukrainian "\u0456" and "\u0406"
// glued to the frame, which no text writes.
TEST(DetectTest, TableFrameInKoi8R) {
  const std::string rule = std::string(6, '\xA0');  // ══════
  const std::string table = "\xA2" + rule + "\xB6" + rule + "\xA6\n" +
                            "\x81 \xE9\xCD\xD1  \x81 \xEB\xCF\xC4  \x81\n" +  // │ Имя  │ Код  │
                            "\xA9" + rule + "\xB9" + rule + "\xAC\n";
  const std::string russian = Fixture("20866-koi8_r-ru.txt").substr(0, 600);
  for (const std::string& text : {table + russian, russian + "\n" + table, table + table})
    EXPECT_EQ(Top(text, 0, {20866, 21866}), 20866) << text.substr(0, 60);
}

// A run of one letter is padding, no word: it does not make "\xD6\xD0" (GBK
// "\u4E2D") Dutch "\u00D6\u00D0" for all the "aa" Dutch writes.
TEST(DetectTest, RunOfOneLetterBeforeAHanzi) {
  EXPECT_EQ(Top(std::string(256, 'a') + "\xD6\xD0\n", 0), 936);
}

// English help left untranslated around one Lithuanian title: its curly
// quotes are the same bytes in every Windows page, so how often Danish or
// French write them beside a letter says nothing about the page. "\xEB"
// after "b" is Lithuanian "\u0117", not the "\u00EB" of 1252.
TEST(DetectTest, QuotesOfEnglishTextAroundOneLetter) {
  const std::string help =
      "Shaun McCance\nshaunm@gnome.org\nPatarimai bei gudryb\xEBs\nGNOME Documentation "
      "Project\ngnome-doc-list@gnome.org\nMichael Hill\nmdhillca@gmail.com\nsystem.\nHow do "
      "administrative privileges work?\nyou\ncreate, your computer has a number\nimportant\n"
      "system files\nalso protected.\nadministrative privileges\nprivileges.\nAdministrator\n"
      "Standard\nexample).\nWhat does \x93superuser\x94 mean?\nsuperuser\nthan normal users. "
      "You might see people discussing things like\nsu\nand\nsudo\n\x93superuser\x94 "
      "(administrative) privileges.\n";
  EXPECT_EQ(Top(help, 0), 1257);
}

// A list of Estonian place names: 0xFE is "ž" in 1257 but "þ" in 1252, a
// letter none of the languages written in 1252 here uses.
TEST(DetectTest, LetterNoLanguageOfThePageWrites) {
  const std::string places =
      "Euroopa/Kiiev Euroopa/Zaporo\xFEje Euroopa/Z\xFCrich Euroopa/Viin Euroopa/Vilnius "
      "Euroopa/Varssavi Euroopa/Riia";
  EXPECT_LT(Share(places, 1252), Share(places, 1257));
}

// A Japanese manual page's table of the Cyrillic alphabet: each letter
// alone between ASCII columns. Its EUC-JP bytes (row 0xA7) are also common
// hanzi in Big5; that one letter follows another is what makes it Cyrillic.
// GBK has the same row of Cyrillic, so it reads the same text.
TEST(DetectTest, TableOfCyrillicLettersInEucJp) {
  std::string table;
  for (int k = 0; k < 33; ++k) {
    table +=
        std::to_string(0xD0 + k) + "\t" + Bytes({0xA7, 0xD1 + k}) + "\tCYRILLIC SMALL LETTER\n";
    if (table.size() > 1000) break;
  }
  EXPECT_LT(Share(table, 950), 1e-6);
  const std::set<int> cyrillic = {20932, 936};
  EXPECT_EQ(cyrillic.count(Top(table, 0)), 1u) << Top(table, 0);
}

// Detection looks back from the first byte above 0x7F to the first line
// start within reach, and always at the same amount of text.
TEST(DetectTest, SampleStartsAtALineBeforeTheFirstByteAbove7F) {
  const std::string far(300, 'w');
  const std::string long_tail(kDetectionSampleSize, 'z');
  const struct {
    const char* name;
    std::string text;
    std::string sample;
  } rows[] = {
      {"pure ASCII", "plain\ntext", ""},
      {"the lines within reach", "head\nLes r\xE9sultats", "head\nLes r\xE9sultats"},
      {"the first line start within reach", far + "\nLes r\xE9s", "Les r\xE9s"},
      {"after a CR", far + "\rcaf\xE9", "caf\xE9"},
      {"a line starting at the byte", far + "\n\xE9", "\xE9"},
      {"a line begun out of reach", "\n" + far + "\xE9", far.substr(44) + "\xE9"},
      {"the same amount from the start", "x\n\xE9" + long_tail,
       ("x\n\xE9" + long_tail).substr(0, kDetectionSampleSize)},
  };
  for (const auto& row : rows)
    EXPECT_EQ(DetectionSample(row.text), row.sample) << row.name;
  // "é" alone reads as Hungarian in 1250; the words before it are French.
  EXPECT_EQ(DetectCodePage(DetectionSample("Les r\xE9sultats de la recherche"), 0), 1252);
  EXPECT_NE(DetectCodePage("\xE9sultats de la recherche", 0), 1252) << "the words matter";
}

// Where the bytes say nothing either way, the language decides.
TEST(DetectTest, LanguageBreaksTies) {
  const std::string cafe = "caf" + Bytes({0xE9});  // é in 1250 and 1252 alike
  EXPECT_EQ(DetectCodePage(cafe, 1252), 1252);
  EXPECT_EQ(DetectCodePage(cafe, 1250), 1250);
  // One Hangul syllable / hanzi pair: valid in 936, 949 and 950 alike.
  const std::string pair = Bytes({0xB0, 0xA1});
  EXPECT_EQ(DetectCodePage(pair, 936), 936);
  EXPECT_EQ(DetectCodePage(pair, 949), 949);
  EXPECT_EQ(DetectCodePage(pair, 950), 950);
  // A lead byte cut off at the end is no evidence at all.
  for (int language : {936, 950, 932, 949})
    EXPECT_EQ(DetectCodePage(Bytes({'a', 0x81}), language), language);
}

// Whatever the bytes (noise, a lone byte, nothing), the answer is one of
// the candidates, never UTF-8.
TEST(DetectTest, AnswersACandidateForAnyBytes) {
  std::mt19937 random(9);
  std::string noise;
  for (int i = 0; i < 8192; ++i) noise.push_back(static_cast<char>(random()));
  const std::set<int> candidates(DetectableCodePages().begin(), DetectableCodePages().end());
  for (int language : {1252, 936, 950, 932, 949, 1251, 1258, 874, 65001, 0}) {
    for (const std::string& bytes : {noise, Bytes({0xFF}), std::string(), Bytes({0x80, 0x80})})
      EXPECT_EQ(candidates.count(DetectCodePage(bytes, language)), 1u) << language;
  }
}

TEST(DetectTest, LanguageCodePageOfLocales) {
  const struct {
    const char* locale;
    int code_page;
  } rows[] = {
      {"zh_CN.UTF-8", 936},
      {"zh_SG", 936},
      {"zh_TW.UTF-8", 950},
      {"zh_HK.UTF-8", 950},
      {"ja_JP.UTF-8", 932},
      {"ko_KR.EUC-KR", 949},
      {"ru_RU.UTF-8", 1251},
      {"uk_UA", 1251},
      {"el_GR.UTF-8", 1253},
      {"tr_TR.UTF-8", 1254},
      {"he_IL.UTF-8", 1255},
      {"ar_EG.UTF-8", 1256},
      {"vi_VN", 1258},
      {"pl_PL.UTF-8", 1250},
      {"cs_CZ", 1250},
      {"hu_HU.UTF-8", 1250},
      {"th_TH.UTF-8", 874},
      {"lt_LT.UTF-8", 1257},
      {"sr_RS@latin", 1250},
      {"sr_RS", 1251},
      {"de_DE.UTF-8", 1252},
      {"en_US.UTF-8", 1252},
      {"C.UTF-8", 0},
      {"POSIX", 0},
      {"", 0},
  };
  for (const auto& row : rows)
    EXPECT_EQ(LanguageCodePage(row.locale), row.code_page) << "\"" << row.locale << "\"";
}

}  // namespace
}  // namespace kelvra
