#include "core/text_tools.h"

#include <random>
#include <string>

#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using testing::Bytes;

// The matching rule in its plainest form: the lead-byte run is counted back
// from every candidate. Quadratic, but obviously right.
std::string NaiveReplaceAll(const std::string& text, const std::string& search,
                            const std::string& replacement, const CodePage& code_page) {
  std::string out;
  std::size_t rest = 0;
  std::size_t p = rest;
  while (p + search.size() <= text.size()) {
    bool trail = false;
    if (code_page.is_double_byte()) {
      std::size_t run = 0;
      while (p - run > rest &&
             code_page.IsLeadByte(static_cast<unsigned char>(text[p - run - 1]))) {
        ++run;
      }
      trail = run % 2 == 1;
    }
    if (!trail && text.compare(p, search.size(), search) == 0) {
      out += text.substr(rest, p - rest) + replacement;
      rest = p = p + search.size();
    } else {
      ++p;
    }
  }
  return out + text.substr(rest);
}

TEST(ReplaceAllTest, Cases) {
  struct Row {
    const char* name;
    int code_page;
    std::string text, search, replacement, expected;
  } rows[] = {
      {"non-overlapping from the left", 1252, "aaaa", "aa", "b", "bb"},
      {"odd leftover", 1252, "aaa", "aa", "b", "ba"},
      {"replacement not searched again", 1252, "aXa", "a", "aa", "aaXaa"},
      {"second run on the result", 1252, "aaXaa", "a", "aa", "aaaaXaaaa"},
      {"empty replacement deletes", 1252, "a-b-c", "-", "", "abc"},
      {"case matters", 1252, "ABC abc", "abc", "x", "ABC x"},
      {"leading space matches only a space", 1252, "ab a b", " b", "X", "ab aX"},
      {"nothing found", 1252, "hello", "xyz", "q", "hello"},
      {"search longer than text", 1252, "ab", "abc", "q", "ab"},
      {"empty text", 1252, "", "a", "b", ""},
      {"whole text", 1252, "abc", "abc", "", ""},
      {"NUL bytes are ordinary", 1252, Bytes({'a', 0, 'b', 0}), Bytes({0}), "-", "a-b-"},
      {"growing result, several hits", 1252, "hello, hello!", "hello", "HELLO-WORLD",
       "HELLO-WORLD, HELLO-WORLD!"},
      {"GBK: hit on a trail byte skipped", 936, Bytes({0x81, 0x41}), "A", "b", Bytes({0x81, 0x41})},
      {"GBK: the byte after the character", 936, Bytes({0x81, 0x41, 0x41}), "A", "b",
       Bytes({0x81, 0x41, 0x62})},
      {"single-byte page: no trail bytes", 1252, Bytes({0x81, 0x41}), "A", "b",
       Bytes({0x81, 0x62})},
      {"GBK: even run before the hit", 936, Bytes({0x81, 0x81, 0x41}), "A", "b",
       Bytes({0x81, 0x81, 0x62})},
      {"GBK: a two-byte search at a trail byte", 936, Bytes({0x81, 0x41, 0x42}), "AB", "x",
       Bytes({0x81, 0x41, 0x42})},
      // Behind a replaced occurrence the run starts again from zero, so each
      // lead byte here is an occurrence of its own.
      {"GBK: run counted from the rest", 936, Bytes({0x81, 0x81, 0x81, 0x41}), Bytes({0x81}), "z",
       Bytes({'z', 'z', 'z', 0x41})},
      {"Shift_JIS: half-width kana is no lead byte", 932, Bytes({0xE0, 0xB1, 0x41}), "A", "b",
       Bytes({0xE0, 0xB1, 0x62})},
      {"Shift_JIS: second lead range", 932, Bytes({0x81, 0xE0, 0x41}), "A", "b",
       Bytes({0x81, 0xE0, 0x62})},
  };
  for (const auto& row : rows) {
    CodePage code_page(row.code_page);
    EXPECT_EQ(ReplaceAll(row.text, row.search, row.replacement, code_page), row.expected)
        << row.name;
  }
}

// GBK text is mostly lead bytes. Whether a hit behind a long run counts
// depends on the parity of the whole run, which the finder has to carry
// across the stretches it has already passed.
TEST(ReplaceAllTest, LongLeadByteRuns) {
  for (int page : {936, 932}) {
    CodePage code_page(page);
    for (std::size_t run : {15u, 16u, 17u, 31u, 32u, 33u, 100u, 1u << 20, (1u << 20) + 1}) {
      std::string text(run, static_cast<char>(0x81));
      text += "A";
      const bool trail = run % 2 == 1;
      std::string expected = trail ? text : text.substr(0, run) + "bb";
      EXPECT_EQ(ReplaceAll(text, "A", "bb", code_page), expected) << page << " run " << run;
    }
  }
  // Candidates on the way through one long run must not disturb its count:
  // the trail-byte "A"s inside are skipped, the one behind the run is not.
  CodePage gbk(936);
  std::string text;
  for (int i = 0; i < 1000; ++i) text += Bytes({0x81, 0x81, 0x81, 0x41});
  std::string expected = text;
  text += Bytes({0x81, 0x41, 0x41});
  expected += Bytes({0x81, 0x41, 0x62});
  EXPECT_EQ(ReplaceAll(text, "A", "b", gbk), expected);
}

TEST(ReplaceAllTest, AgreesWithTheRuleOnRandomText) {
  // Few distinct bytes, so that hits, lead-byte runs and near misses are
  // frequent: lead bytes of both pages, a Shift_JIS kana, ASCII. The second
  // set makes long lead-byte runs with hits among them.
  const std::string alphabets[] = {Bytes({0x81, 0x9F, 0xE0, 0xB1, 'A', 'B', 'a'}),
                                   Bytes({0x81, 0x81, 0x81, 0xE0, 0xE0, 'A'})};
  std::mt19937 random(12345);
  for (const std::string& alphabet : alphabets) {
    auto pick = [&](std::size_t n) {
      std::string s;
      for (std::size_t i = 0; i < n; ++i) s += alphabet[random() % alphabet.size()];
      return s;
    };
    for (int page : {936, 932, 1252}) {
      CodePage code_page(page);
      for (int i = 0; i < 2000; ++i) {
        const std::string text = pick(random() % 300);
        const std::string search = pick(1 + random() % 3);
        const std::string replacement = pick(random() % 4);
        ASSERT_EQ(ReplaceAll(text, search, replacement, code_page),
                  NaiveReplaceAll(text, search, replacement, code_page))
            << "page " << page << " case " << i;
      }
    }
  }
}

// A growing result remembers only so many hits while it is sized; the hits
// past those are found by a second search that must pick up exactly where
// the remembered ones end.
TEST(ReplaceAllTest, MoreHitsThanRemembered) {
  CodePage gbk(936);
  std::string text;
  for (int i = 0; i < 1100000; ++i) text += Bytes({0x81, 'a', 'a'});
  const std::string result = ReplaceAll(text, "a", "bb", gbk);
  EXPECT_EQ(result.size(), text.size() + 1100000);
  EXPECT_TRUE(result == NaiveReplaceAll(text, "a", "bb", gbk));
}

TEST(FormatByteValuesTest, Cases) {
  struct Row {
    const char* name;
    std::string text, expected;
  } rows[] = {
      {"empty", "", ""},
      {"one letter", "A", "65 "},
      {"several", "Ab1", "65 98 49 "},
      {"CR LF counted", "a\r\nb", "97 13 10 98 "},
      {"bytes above 127 unsigned", Bytes({0xD6, 0xD0}), "214 208 "},
      {"digit-count edges", Bytes({0, 9, 10, 99, 100, 255}), "0 9 10 99 100 255 "},
  };
  for (const auto& row : rows) EXPECT_EQ(FormatByteValues(row.text), row.expected) << row.name;
}

std::string Repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(CaseTest, Cases) {
  struct Row {
    const char* name;
    std::string text, upper, lower;
    int code_page = 1252;
  } rows[] = {
      {"empty", "", "", ""},
      {"mixed", "Hello, World 1", "HELLO, WORLD 1", "hello, world 1"},
      {"letters' neighbours stay", "@[`{", "@[`{", "@[`{"},
      {"accented byte unchanged", Bytes({0xE9, 0xC9}), Bytes({0xE9, 0xC9}), Bytes({0xE9, 0xC9})},
      {"a single-byte page has no trail bytes", Bytes({0x81, 0x61}), Bytes({0x81, 0x41}),
       Bytes({0x81, 0x61})},
      {"longer than one vector", "The Quick Brown Fox Jumps Over The Lazy Dog, 0123456789 AZaz",
       "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG, 0123456789 AZAZ",
       "the quick brown fox jumps over the lazy dog, 0123456789 azaz"},
      // 0x81 0x61 is one GBK character; after two lead bytes (one
      // character) a letter is a letter again.
      {"trail byte letter stays, GBK",
       "\x81\x61"
       "a\x81\x41"
       "A\x81\x81"
       "a",
       "\x81\x61"
       "A\x81\x41"
       "A\x81\x81"
       "A",
       "\x81\x61"
       "a\x81\x41"
       "a\x81\x81"
       "a",
       936},
      {"trail byte letters in vectors, GBK", Repeat("\x81\x61x", 12), Repeat("\x81\x61X", 12),
       Repeat("\x81\x61x", 12), 936},
      {"trail byte letter stays, Big5",
       "\xA4\x61"
       "a",
       "\xA4\x61"
       "A",
       "\xA4\x61"
       "a",
       950},
      {"trail byte letter stays, Shift_JIS",
       "\x83\x61"
       "a",
       "\x83\x61"
       "A",
       "\x83\x61"
       "a",
       932},
      {"trail byte letter stays, UHC",
       "\x81\x61"
       "a",
       "\x81\x61"
       "A",
       "\x81\x61"
       "a",
       949},
      {"trail byte letter stays, GB18030",
       "\x81\x61\x81\x30\x81\x30"
       "a",
       "\x81\x61\x81\x30\x81\x30"
       "A",
       "\x81\x61\x81\x30\x81\x30"
       "a",
       54936},
  };
  for (const auto& row : rows) {
    const CodePage code_page(row.code_page);
    EXPECT_EQ(ToUpperAscii(row.text, code_page), row.upper) << row.name;
    EXPECT_EQ(ToLowerAscii(row.text, code_page), row.lower) << row.name;
    // In slices of every size, carrying a character cut at each end.
    for (std::size_t slice = 1; slice < 5; ++slice) {
      std::string head, upper;
      for (std::size_t at = 0; at < row.text.size(); at += slice)
        upper += ToUpperAscii(std::string_view(row.text).substr(at, slice), code_page, &head);
      EXPECT_EQ(upper, row.upper) << row.name << ", slices of " << slice;
    }
  }
}

TEST(CaseTest, EveryByteValueInEveryPlace) {
  // Each byte value appears at every offset modulo 16, so both the vector
  // loop and the byte loop see all of them.
  std::string text;
  for (int shift = 0; shift < 17; ++shift)
    for (int b = 0; b < 256; ++b) text += static_cast<char>((b + shift) & 0xFF);
  const CodePage western(1252);
  const std::string upper = ToUpperAscii(text, western), lower = ToLowerAscii(text, western);
  ASSERT_EQ(upper.size(), text.size());
  ASSERT_EQ(lower.size(), text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int want_upper = (c >= 'a' && c <= 'z') ? c - 0x20 : c;
    const int want_lower = (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    ASSERT_EQ(static_cast<unsigned char>(upper[i]), want_upper) << "at " << i;
    ASSERT_EQ(static_cast<unsigned char>(lower[i]), want_lower) << "at " << i;
  }
}

}  // namespace
}  // namespace kelvra
