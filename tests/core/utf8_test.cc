/*
 * Checks UTF-8 validation and the conversion of UTF-16 units to UTF-8. IsValidUtf8 is held against
 * a table of hand-picked byte forms, then against IsValidUtf8Scalar, which is the reference on
 * random text with one byte changed or the end cut off. For UTF-16, Utf8LengthOf is asked first
 * and its answer sizes the buffer that WriteUtf8 then fills; where it gives no length, nothing is
 * written. The random rounds use a fixed seed, so a failure returns with the same round number.
 */
#include "core/utf8.h"

#include <optional>
#include <random>
#include <string>

#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using testing::Bytes;

TEST(Utf8Test, ValidAndInvalidForms) {
  struct Row {
    const char* name;
    std::string bytes;
    bool valid;
  } rows[] = {
      {"empty", "", true},
      {"ASCII", "plain text\r\n", true},
      {"two-byte", Bytes({0xC2, 0xA9}), true},
      {"three-byte", Bytes({0xE4, 0xB8, 0xAD}), true},
      {"four-byte", Bytes({0xF0, 0x9F, 0x98, 0x80}), true},
      {"highest", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
      {"overlong two-byte", Bytes({0xC1, 0x81}), false},
      {"overlong three-byte", Bytes({0xE0, 0x9F, 0xBF}), false},
      {"overlong four-byte", Bytes({0xF0, 0x8F, 0xBF, 0xBF}), false},
      {"surrogate", Bytes({0xED, 0xA0, 0x80}), false},
      {"above U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), false},
      {"F5", Bytes({0xF5, 0x80, 0x80, 0x80}), false},
      {"stray continuation", Bytes({0x41, 0x80}), false},
      {"cut off at the end", Bytes({0x41, 0xE4, 0xB8}), false},
      {"lead then ASCII", Bytes({0xE4, 0x41, 0x42}), false},
      {"GBK", Bytes({0xD6, 0xD0, 0xCE, 0xC4}), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsValidUtf8(row.bytes), row.valid) << row.name;
    EXPECT_EQ(IsValidUtf8Scalar(row.bytes), row.valid) << row.name;
    // The same bytes at every offset of a block, after long valid text.
    for (std::size_t pad = 0; pad < 70; pad += 7) {
      // Pads of 0, 7, 14 up to 63 move the bytes across block positions, and the tail of pad % 20
      // letters varies how much follows. At pad 0 there is no tail; at the others a sequence cut
      // off in the table meets a "b" instead of the end and must still be refused.
      std::string padded = std::string(pad, 'a') + row.bytes + std::string(pad % 20, 'b');
      EXPECT_EQ(IsValidUtf8(padded), row.valid) << row.name << " after " << pad;
    }
  }
}

// The vectorised check must agree with the byte-by-byte one on anything:
// valid text of every length, and the same text with one byte spoilt.
TEST(Utf8Test, VectorisedAgreesWithByteByByte) {
  // Several pieces sit on range limits: ED 9F BF is U+D7FF, the last character before the
  // surrogates, and F0 90 80 80 is U+10000, the lowest that takes four bytes.
  const std::string pieces[] = {"a",
                                "\n",
                                Bytes({0xC3, 0xA9}),
                                Bytes({0xE4, 0xB8, 0xAD}),
                                Bytes({0xED, 0x9F, 0xBF}),
                                Bytes({0xEF, 0xBF, 0xBF}),
                                Bytes({0xF0, 0x90, 0x80, 0x80}),
                                Bytes({0xF4, 0x8F, 0x80, 0x80})};
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    ASSERT_TRUE(IsValidUtf8(text)) << "round " << round;
    // An empty text has no byte to spoil, and the modulo by its size below would divide by zero.
    if (text.empty()) continue;
    std::string spoilt = text;
    // The new byte may equal the old one or leave the text valid, so the two checks are compared
    // with each other and false is not expected outright.
    spoilt[random() % spoilt.size()] = static_cast<char>(random());
    ASSERT_EQ(IsValidUtf8(spoilt), IsValidUtf8Scalar(spoilt)) << "round " << round;
    spoilt.resize(random() % spoilt.size());
    ASSERT_EQ(IsValidUtf8(spoilt), IsValidUtf8Scalar(spoilt)) << "round " << round;
  }
}

// UTF-16 from the window, as UTF-8: pairs are one character, and a lone low
// surrogate up to U+DCFF is the escape of one raw byte only where escapes
// are allowed.
TEST(Utf8Test, LengthAndBytesOfUtf16) {
  struct Row {
    const char* name;
    std::u16string units;
    // nullopt means that the units have no UTF-8 form under that rule; 0 is a real length, that of
    // empty text.
    std::optional<std::size_t> escaped, plain;
    std::string bytes;  // WriteUtf8's, where plain has a length
  } rows[] = {
      {"empty", u"", 0, 0, ""},
      {"ASCII, two and three bytes", u"A\u00A9\u4E2D", 6, 6,
       Bytes({0x41, 0xC2, 0xA9, 0xE4, 0xB8, 0xAD})},
      {"a pair", u"\U0001F600", 4, 4, Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {"U+FFFF", u"\uFFFF", 3, 3, Bytes({0xEF, 0xBF, 0xBF})},
      {"an escaped byte", std::u16string(1, 0xDCB5), 1, std::nullopt, ""},
      {"a low surrogate past the escapes", std::u16string(1, 0xDD00), std::nullopt, std::nullopt,
       ""},
      {"a high surrogate at the end", u"a" + std::u16string(1, 0xD83D), std::nullopt, std::nullopt,
       ""},
      {"a high surrogate before ASCII", std::u16string(1, 0xD83D) + u"a", std::nullopt,
       std::nullopt, ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Utf8LengthOf(row.units, true), row.escaped) << row.name;
    EXPECT_EQ(Utf8LengthOf(row.units, false), row.plain) << row.name;
    if (!row.plain) continue;
    std::string out(*row.plain, '\0');
    // The buffer has exactly the promised length, so the returned end pointer must meet its end:
    // one byte more or less shows that the two functions disagree.
    EXPECT_EQ(WriteUtf8(row.units, out.data()), out.data() + out.size()) << row.name;
    EXPECT_EQ(out, row.bytes) << row.name;
  }
}

}  // namespace
}  // namespace kelvra
