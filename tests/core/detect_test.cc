#include "core/detect.h"

#include <random>
#include <set>
#include <string>

#include "core/utf8.h"
#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using testing::Bytes;
using testing::ReadBytes;

std::string Fixture(const std::string& name) {
  return ReadBytes(std::string(KELVRA_TEST_DATA) + "/detect/" + name);
}

// Real texts in each code page. Every one must be recognised in the C
// locale (language 1252, the usual Linux case), in every CJK locale, and
// when the sample is cut short in the middle of a character.
TEST(DetectTest, RealTextsInEachCodePage) {
  const struct {
    const char* file;
    int code_page;
  } rows[] = {
      {"936-gbk-man.txt", 936},        {"936-gbk-mo.txt", 936},
      {"950-big5-man.txt", 950},       {"950-big5-mo.txt", 950},
      {"932-shift_jis-man.txt", 932},  {"932-shift_jis-mo.txt", 932},
      {"949-korean-mo.txt", 949},      {"949-korean-nano.txt", 949},
      {"1252-western-man.txt", 1252},  {"1252-western-mo.txt", 1252},
  };
  for (const auto& row : rows) {
    const std::string text = Fixture(row.file);
    ASSERT_GT(text.size(), 1000u) << row.file;
    ASSERT_FALSE(IsValidUtf8(text)) << row.file << " would never be detected";
    for (int language : {1252, 936, 950, 932, 949}) {
      EXPECT_EQ(DetectCodePage(text, language), row.code_page)
          << row.file << " in language " << language;
    }
    // Cut after a lead byte (the first byte of the sample's last
    // double-byte character, or any byte for single-byte pages).
    std::size_t cut = 1024;
    while (static_cast<unsigned char>(text[cut - 1]) < 0x80) ++cut;
    EXPECT_EQ(DetectCodePage(std::string_view(text).substr(0, cut), 1252), row.code_page)
        << row.file << " cut at " << cut;
  }
}

// Every page is a candidate in every locale, and the locale does not
// overrule the text.
TEST(DetectTest, EveryPageInEveryLocale) {
  const std::string russian = Fixture("1251-cyrillic-man.txt");
  for (int language : {0, 1252, 936, 949, 1251})
    EXPECT_EQ(DetectCodePage(russian, language), 1251) << "language " << language;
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
      {"zh_CN.UTF-8", 936}, {"zh_SG", 936},       {"zh_TW.UTF-8", 950},
      {"zh_HK.UTF-8", 950}, {"ja_JP.UTF-8", 932}, {"ko_KR.EUC-KR", 949},
      {"ru_RU.UTF-8", 1251}, {"uk_UA", 1251},     {"el_GR.UTF-8", 1253},
      {"tr_TR.UTF-8", 1254}, {"he_IL.UTF-8", 1255}, {"ar_EG.UTF-8", 1256},
      {"vi_VN", 1258},       {"pl_PL.UTF-8", 1250}, {"cs_CZ", 1250},
      {"hu_HU.UTF-8", 1250}, {"th_TH.UTF-8", 874}, {"lt_LT.UTF-8", 1257},
      {"sr_RS@latin", 1250}, {"sr_RS", 1251},      {"de_DE.UTF-8", 1252},
      {"en_US.UTF-8", 1252}, {"C.UTF-8", 0},       {"POSIX", 0},
      {"", 0},
  };
  for (const auto& row : rows)
    EXPECT_EQ(LanguageCodePage(row.locale), row.code_page) << "\"" << row.locale << "\"";
}

}  // namespace
}  // namespace kelvra
