#include "core/codepage.h"

#include <stdlib.h>

#include <algorithm>
#include <random>

#include "core/text_file.h"
#include "core/text_source.h"
#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using testing::Bytes;

TEST(CodePageTest, CharsetNames) {
  struct Row {
    const char* charset;
    int number;
  } rows[] = {
      {"UTF-8", 65001},
      {"utf8", 65001},
      {"GBK", 936},
      {"GB2312", 936},
      {"GB18030", 54936},
      {"BIG5", 950},
      {"Big5-HKSCS", 950},
      {"EUC-KR", 949},
      {"SHIFT_JIS", 932},
      {"EUC-JP", 20932},
      {"KOI8-R", 20866},
      {"KOI8-U", 21866},
      // The C and POSIX locales: plain ASCII, taken as UTF-8.
      {"ANSI_X3.4-1968", 65001},
      {"ISO-8859-1", 1252},
  };
  for (const auto& row : rows)
    EXPECT_EQ(CodePageForCharset(row.charset), row.number) << row.charset;
}

TEST(CodePageTest, UnsupportedNumbersAreRefused) {
  for (int number : {0, -1, 1200, 99999, 12345})
    EXPECT_THROW(CodePage{number}, CodePageError) << number;
  for (int number : {874,  932,  936,  949,  950,   1250,  1251,  1252,  1253,  1254,
                     1255, 1256, 1257, 1258, 54936, 20932, 51932, 20866, 21866, 65001})
    EXPECT_NO_THROW(CodePage{number}) << number;
}

TEST(CodePageTest, WorkingCodePageFromTheEnvironment) {
  ::setenv("KELVRA_CODEPAGE", "936", 1);
  EXPECT_EQ(TextSettings::FromEnvironment().forced, 936);
  EXPECT_EQ(TextSettings::FromEnvironment().working(), 936);
  for (const char* bad : {"", "gbk", "936x", "1200", "-5"}) {
    ::setenv("KELVRA_CODEPAGE", bad, 1);
    EXPECT_THROW(TextSettings::FromEnvironment(), CodePageError) << bad;
  }
  ::unsetenv("KELVRA_CODEPAGE");
  EXPECT_EQ(TextSettings::FromEnvironment().forced, 0);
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

// A text of many MiB is converted in pieces on several threads, cut after
// line feeds. Bytes of every kind around the cuts (lead bytes right before
// a line feed, truncated GB18030 sequences, NULs) must come out as they do
// when the same text is converted in other pieces, cut elsewhere, and must
// come back unchanged.
TEST(CodePageTest, LargeTextsConvertAsTheirPiecesDo) {
  std::mt19937 random(11);
  for (int number : {936, 54936, 932, 20932}) {
    const CodePage page(number);
    // Lines begin as a novel's do, with a double-byte character, which a
    // cut in the wrong place would split.
    const std::string line_start = page.FromUtf16(u"\u4E2D\u6587");
    // Mostly text, with a stray byte now and then to leave undecodable.
    const std::string words = page.FromUtf16(u"\u7684\u662F\u4E00\u3002\u3042");
    std::string bytes;
    while (bytes.size() < (9u << 20)) {
      const unsigned roll = random() % 16;
      if (roll == 0) {
        bytes += '\n' + line_start;
      } else if (roll < 8) {
        bytes.push_back(static_cast<char>(0x20 + random() % 0x5F));
      } else if (roll < 14) {
        bytes += words.substr(random() % 5 * 2, 2);
      } else {
        bytes.push_back(static_cast<char>(random()));
      }
    }
    const std::u16string shown = page.ToUtf16Escaped(bytes, true);
    std::u16string by_pieces;
    for (std::size_t at = 0; at < bytes.size();) {
      std::size_t end = bytes.find('\n', at + 1 + random() % (1u << 20));
      end = end == std::string::npos ? bytes.size() : end + 1;
      by_pieces += page.ToUtf16Escaped(std::string_view(bytes).substr(at, end - at), true);
      at = end;
    }
    EXPECT_TRUE(shown == by_pieces) << number;
    EXPECT_TRUE(page.FromUtf16Escaped(shown) == bytes) << number;
  }
}

// Every byte on its own, in every supported page: 0x00-0x7F are the ASCII
// characters both ways (ICU's 932 tables exchange 0x1A, 0x1C and 0x7F), and
// every byte comes back unchanged through a text control.
TEST(CodePageTest, EverySingleByteOfEveryPage) {
  for (int number : {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258,
                     54936, 20932, 20866, 21866, 65001}) {
    CodePage code_page(number);
    EXPECT_TRUE(code_page.is_ascii_compatible()) << number;
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      if (b < 0x80) {
        EXPECT_EQ(code_page.ToUtf16(byte), std::u16string(1, static_cast<char16_t>(b)))
            << number << " byte " << b;
        EXPECT_EQ(code_page.FromUtf16(std::u16string(1, static_cast<char16_t>(b))), byte)
            << number << " byte " << b;
      }
      EXPECT_EQ(code_page.FromUtf16Escaped(code_page.ToUtf16Escaped(byte, true)), byte)
          << number << " byte " << b;
    }
  }
  // The controls inside a Shift_JIS text, next to double-byte characters.
  const std::string text = Bytes({0x61, 0x1A, 0x1C, 0x7F, 0x62, 0x82, 0xA0, 0x1A});
  EXPECT_EQ(CodePage(932).ToUtf16(text),
            u"a\x1A\x1C\x7F"
            u"b\u3042\x1A");
  EXPECT_EQ(CodePage(932).FromUtf16(u"a\x1A\x1C\x7F"
                                    u"b\u3042\x1A"),
            text);
}

// A character the page cannot hold becomes "?" (or its best fit), never
// nothing: ICU by itself drops the default-ignorable ones.
TEST(CodePageTest, UnwritableCharactersNeverVanish) {
  for (char16_t c : {u'\u200B', u'\uFEFF', u'\u2060', u'\u034F', u'\u180E', u'\u200D', u'\uFE0F'}) {
    const std::u16string text = {u'a', c, u'b'};
    for (int number : {1252, 936, 932, 949, 950, 1251}) {
      EXPECT_EQ(CodePage(number).FromUtf16(text), "a?b")
          << number << " U+" << std::hex << static_cast<int>(c);
    }
  }
  EXPECT_EQ(CodePage(1252).FromUtf16(u"a\u00ADb"), Bytes({'a', 0xAD, 'b'}));
  EXPECT_EQ(CodePage(936).FromUtf16(u"a\u00ADb").size(), 3u);
  // A UTF-8 file read in 1252.
  EXPECT_EQ(DecodeText({TextKind::kPlain, Bytes({0x61, 0xE2, 0x80, 0x8B, 0x62})}, CodePage(1252)),
            Bytes({0x61, 0x3F, 0x62}));
}

// Typed texts (markers, search texts): escapes give their byte, characters
// their exact bytes, and a character the page lacks refuses the whole text.
TEST(CodePageTest, EncodeTyped) {
  const struct {
    int number;
    std::u16string typed;
    bool ok;
    std::string bytes;
  } rows[] = {
      {936, u"\u4E2D\u6587", true, Bytes({0xD6, 0xD0, 0xCE, 0xC4})},
      {936, u"a\u4E2D\xDC81", true, Bytes({'a', 0xD6, 0xD0, 0x81})},
      {950, u"\u4E2D", true, Bytes({0xA4, 0xA4})},
      {949, u"\uD55C", true, Bytes({0xC7, 0xD1})},
      {932, u"\u3042\x1A", true, Bytes({0x82, 0xA0, 0x1A})},
      {1252, u"caf\u00E9", true, Bytes({'c', 'a', 'f', 0xE9})},
      {1252, std::u16string(u"a\0b", 3), true, Bytes({'a', 0, 'b'})},
      {65001, u"\U0001F600\xDCFF", true, Bytes({0xF0, 0x9F, 0x98, 0x80, 0xFF})},
      {1252, u"", true, ""},
      // Not in the page, or only by best fit (U+0101 would be "a" in 1252).
      {1252, u"\u4E2D", false, ""},
      {1252, u"x\u0101", false, ""},
      {1252, u"\u200B", false, ""},
      {936, u"\uD55C", false, ""},
      {950, u"\u4E2A", false, ""},
      // A lone surrogate that is no escape.
      {1252, u"a\xD800", false, ""},
      {65001, u"\xDD00", false, ""},
  };
  for (const auto& row : rows) {
    std::string out = "old";
    EXPECT_EQ(CodePage(row.number).EncodeTyped(row.typed, out), row.ok)
        << row.number << " " << ::testing::PrintToString(row.typed);
    if (row.ok) {
      EXPECT_EQ(out, row.bytes) << row.number;
    }
  }
}

TEST(CodePageTest, MeasureText) {
  struct Row {
    int number;
    std::u16string text;
    std::uint64_t bytes;  // when exact
    std::size_t inexact;
    std::size_t escapes;
  } rows[] = {
      {936, u"ab\u4E2D\u6587", 6, 0, 0},
      {54936, u"\u4E2D\U0001F600\u20AC", 8, 0, 0},  // U+20AC is four bytes
      {54936, u"\u3400\u00E4", 8, 0, 0},            // four bytes by rule, not by table
      {20932, u"\u3042\u4E02", 5, 0, 0},            // JIS X 0212: three bytes
      {932, u"\x1A\u30C6", 3, 0, 0},                // through the control exchange
      {1251, u"\u041F\u0440\u0438", 3, 0, 0},
      {65001, u"a\u00E9\u4E2D\U0001F600", 10, 0, 0},
      {65001, u"a\xDC81", 2, 0, 1},
      {936,
       u"\xDC81"
       u"a",
       2, 0, 1},
      // No exact mapping: a best fit, "?", or no supplementary characters.
      {1252, u"x\u0101", 0, 1, 0},
      {950, u"\u4E2A\u4E2D", 0, 1, 0},
      {936, u"\U0001F600", 0, 1, 0},
      // Lone surrogates that are no escape, and halves cut off at the ends.
      {65001, u"\xDD00", 0, 1, 0},
      {54936, u"\xD83D", 0, 1, 0},
  };
  for (const auto& row : rows) {
    const CodePage page(row.number);
    const CodePage::Measure m = page.MeasureText(row.text);
    const std::string where = std::to_string(row.number) + " " + ::testing::PrintToString(row.text);
    EXPECT_EQ(m.inexact, row.inexact) << where;
    EXPECT_EQ(m.escapes, row.escapes) << where;
    if (row.inexact == 0) {
      EXPECT_EQ(m.bytes, row.bytes) << where;
      EXPECT_EQ(page.FromUtf16Escaped(row.text).size(), m.bytes) << where;
    }
  }
}

// What followers of an edit rely on: a character measured exact comes back
// as itself, in the bytes measured, and characters are encoded each by
// itself, so a text's bytes are its characters' bytes one after another.
TEST(CodePageTest, ExactCharactersComeBackAsThemselves) {
  for (int number : {936, 950, 932, 949, 54936, 20932, 1251, 1253, 20866}) {
    const CodePage page(number);
    std::u16string all;
    std::string joined;
    std::size_t exact = 0;
    for (char32_t c = 0x20; c < 0x10000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const std::u16string one(1, static_cast<char16_t>(c));
      const CodePage::Measure m = page.MeasureText(one);
      if (m.inexact != 0) continue;
      ++exact;
      const std::string bytes = page.FromUtf16Escaped(one);
      ASSERT_EQ(bytes.size(), m.bytes) << number << " U+" << std::hex << static_cast<unsigned>(c);
      ASSERT_EQ(page.ToUtf16Escaped(bytes, false), one)
          << number << " U+" << std::hex << static_cast<unsigned>(c);
      all += one;
      joined += bytes;
    }
    EXPECT_GT(exact, 100u) << number;
    EXPECT_EQ(page.FromUtf16Escaped(all), joined) << number;
    EXPECT_EQ(page.ToUtf16Escaped(joined, false), all) << number;
  }
}

}  // namespace
}  // namespace kelvra
