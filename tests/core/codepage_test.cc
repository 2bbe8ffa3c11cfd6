#include "core/codepage.h"

#include <stdlib.h>

#include <algorithm>
#include <random>

#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using testing::Bytes;

TEST(CodePageTest, CharsetNames) {
  struct Row {
    const char* charset;
    int number;
  } rows[] = {
      {"UTF-8", 65001}, {"utf8", 65001},     {"GBK", 936},       {"GB2312", 936},
      {"GB18030", 936}, {"BIG5", 950},       {"Big5-HKSCS", 950}, {"EUC-KR", 949},
      {"SHIFT_JIS", 932}, {"EUC-JP", 932},   {"ANSI_X3.4-1968", 1252},
      {"ISO-8859-1", 1252},
  };
  for (const auto& row : rows) EXPECT_EQ(CodePageForCharset(row.charset), row.number) << row.charset;
}

TEST(CodePageTest, UnsupportedNumbersAreRefused) {
  for (int number : {0, -1, 1200, 54936, 99999, 12345})
    EXPECT_THROW(CodePage{number}, CodePageError) << number;
  for (int number : {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256,
                     1257, 1258, 65001})
    EXPECT_NO_THROW(CodePage{number}) << number;
}

TEST(CodePageTest, WorkingCodePageFromTheEnvironment) {
  ::setenv("KELVRA_CODEPAGE", "936", 1);
  EXPECT_EQ(WorkingCodePageNumber(), 936);
  for (const char* bad : {"", "gbk", "936x", "1200", "-5"}) {
    ::setenv("KELVRA_CODEPAGE", bad, 1);
    EXPECT_THROW(WorkingCodePageNumber(), CodePageError) << bad;
  }
  ::unsetenv("KELVRA_CODEPAGE");
  EXPECT_NO_THROW(WorkingCodePageNumber());
}

TEST(CodePageTest, LeadBytes) {
  CodePage gbk(936), western(1252), utf8(65001), sjis(932);
  EXPECT_TRUE(gbk.is_double_byte());
  EXPECT_TRUE(gbk.IsLeadByte(0x81));
  EXPECT_TRUE(gbk.IsLeadByte(0xFE));
  EXPECT_FALSE(gbk.IsLeadByte(0x80));
  EXPECT_FALSE(gbk.IsLeadByte(0x41));
  EXPECT_TRUE(sjis.IsLeadByte(0x81));
  EXPECT_FALSE(sjis.IsLeadByte(0xA1)) << "half-width katakana is single-byte";
  for (int b = 0; b < 256; ++b) {
    EXPECT_FALSE(western.IsLeadByte(static_cast<unsigned char>(b))) << b;
    EXPECT_FALSE(utf8.IsLeadByte(static_cast<unsigned char>(b))) << b;
  }
  EXPECT_FALSE(western.is_double_byte());
  EXPECT_FALSE(utf8.is_double_byte());
}

TEST(CodePageTest, ConversionFromUtf16) {
  EXPECT_EQ(CodePage(936).FromUtf16(u"A\u4E2D"), Bytes({0x41, 0xD6, 0xD0}));
  EXPECT_EQ(CodePage(1252).FromUtf16(u"\u4E2D\u00E9"), Bytes({'?', 0xE9}));
  EXPECT_EQ(CodePage(65001).FromUtf16(u"\u4E2D"), Bytes({0xE4, 0xB8, 0xAD}));
  EXPECT_EQ(CodePage(1252).FromUtf16(std::u16string(u"a\0b", 3)), Bytes({'a', 0, 'b'}));
  EXPECT_EQ(CodePage(936).ToUtf16(Bytes({0xD6, 0xD0})), u"\u4E2D");
}

// Text controls show working text as UTF-16 and give it back: whatever the
// bytes, they must come back unchanged.
TEST(CodePageTest, EscapedConversionRoundTripsAnyBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::mt19937 random(7);
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>(random()));
  const std::string samples[] = {all, noise, Bytes({0xD6, 0xD0, 0x81}),
                                 Bytes({0xE4, 0xB8, 0xAD, 0xE4, 0xB8}),
                                 Bytes({0xED, 0xA0, 0x80, 0x00, 0x41})};
  for (int number : {936, 932, 1252, 65001}) {
    CodePage code_page(number);
    for (bool escape_nul : {false, true}) {
      for (const auto& bytes : samples) {
        std::u16string shown = code_page.ToUtf16Escaped(bytes, escape_nul);
        std::string back = code_page.FromUtf16Escaped(shown);
        auto diff = std::mismatch(back.begin(), back.end(), bytes.begin(), bytes.end());
        EXPECT_TRUE(back == bytes) << number << ": first difference at byte "
                                   << (diff.first - back.begin()) << " of " << bytes.size();
        if (escape_nul) {
          EXPECT_EQ(shown.find(u'\0'), std::u16string::npos) << number;
        }
      }
    }
  }
  // What decodes shows as the real character.
  EXPECT_EQ(CodePage(936).ToUtf16Escaped(Bytes({0xD6, 0xD0, 0x81}), false), u"\u4E2D\xDC81");
}

}  // namespace
}  // namespace kelvra
