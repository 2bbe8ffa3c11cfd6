/*
 * Feeds a text through a StreamReplacer and a LineChanges side by side and checks that the
 * reported line changes describe the same edit that ReplaceAll makes. Preview gives LineChanges
 * the old bytes directly and the new bytes from the replacer's output, and gathers the reported
 * changes. The test then patches those changes into the lines of the original text and compares
 * the joined result with ReplaceAll. Repeating this at several block sizes shows whether the
 * result depends on where the input is cut.
 */
#include "core/replace_preview.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/text_tools.h"

namespace kelvra {
namespace {

// One reported line, numbered from 1. The test treats `before` as the front of the line, so it
// need not include the line break.
struct Change {
  std::uint64_t line;
  std::string before, after;
  bool operator==(const Change&) const = default;
};

// The text's lines with their breaks, as the preview counts them.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR followed by LF is passed over here and the LF ends the line, so "a\r\nb\rc" gives
    // "a\r\n", "b\r" and "c".
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  // Keeps a last line without a break; a text that ends in a break gets no extra empty line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The preview of replacing `search` by `replacement` in `text`, the text
// fed in blocks of `block` bytes through a real StreamReplacer.
std::vector<Change> Preview(const std::string& text, const std::string& search,
                            const std::string& replacement, const CodePage& code_page,
                            std::size_t block) {
  std::vector<Change> changes;
  LineChanges preview(
      [&](std::uint64_t line, std::string_view before, std::string_view after, bool cut) {
        EXPECT_FALSE(cut);
        // The views do not own their bytes, so the strings are copied to outlive the callback.
        changes.push_back({line, std::string(before), std::string(after)});
      });
  StreamReplacer replacer(search, replacement, code_page,
                          [&](std::string_view bytes) { preview.After(bytes); });
  for (std::size_t i = 0; i < text.size(); i += block) {
    const std::string_view piece = std::string_view(text).substr(i, block);
    // The old bytes go in first, because Feed may send new bytes to After before it returns.
    preview.Before(piece);
    replacer.Feed(piece);
  }
  // The replacer finishes first: it may still hold the beginning of a possible hit, and those
  // bytes must reach the preview before that is closed.
  replacer.Finish();
  preview.Finish();
  EXPECT_EQ(preview.changed_lines(), changes.size());
  return changes;
}

// Each text previewed at several block sizes: the changed lines are the
// expected ones, and putting every "after" in place of its line gives
// exactly what the replace writes.
TEST(ReplacePreviewTest, PreviewIsTheAppliedChange) {
  struct Row {
    const char* name;
    std::string text, search, replacement;
    // 65001 is UTF-8 and 936 is GBK. In the GBK row 0x81 takes the 0x41 after it as its second
    // byte, so only the next 0x41 on that line is a hit.
    int code_page;
    std::vector<std::uint64_t> lines;  // the changed lines
  };
  const std::vector<Row> rows = {
      {"LF, CR LF and lone CR",
       "a hello\nb\r\nhello hello\rc\rd hello",
       "hello",
       "HI",
       65001,
       {1, 3, 5}},
      {"growing, at the first and last byte",
       "hello\nx\nhello",
       "hello",
       "HELLO-WORLD",
       65001,
       {1, 3}},
      {"deleting a whole line's text", "keep\nzz\r\nkeep\n", "zz", "", 65001, {2}},
      {"a GBK trail byte is no hit", "\x81\x41\x41\n\x41\n", "\x41", "b", 936, {1, 2}},
      {"no hit at all", "nothing\nhere\n", "hello", "x", 65001, {}},
      {"empty lines around hits", "\n\nx\n\n\rx\r\n", "x", "yy", 65001, {3, 6}},
  };
  for (const Row& row : rows) {
    const CodePage code_page(row.code_page);
    const std::string applied = ReplaceAll(row.text, row.search, row.replacement, code_page);
    // Blocks of one byte cut every hit and every CR LF apart; 4096 is larger than any of the
    // texts, so each goes in whole.
    for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(row.name) + ", block " + std::to_string(block));
      const std::vector<Change> changes =
          Preview(row.text, row.search, row.replacement, code_page, block);
      std::vector<std::uint64_t> lines;
      std::vector<std::string> result = Lines(row.text);
      for (const Change& change : changes) {
        lines.push_back(change.line);
        // Guards the index below, which would otherwise run past the end.
        ASSERT_LE(change.line, result.size());
        std::string& line = result[change.line - 1];
        ASSERT_EQ(line.substr(0, change.before.size()), change.before);
        // Whatever follows `before` stays: "zz\r\n" with "zz" deleted leaves "\r\n", so the line
        // keeps its break and the numbering holds.
        line = change.after + line.substr(change.before.size());
      }
      EXPECT_EQ(lines, row.lines);
      std::string joined;
      for (const std::string& line : result) joined += line;
      EXPECT_EQ(joined, applied);
    }
  }
}

}  // namespace
}  // namespace kelvra
