// The streaming text engine against whole-text models: the same bytes,
// whatever the block size, with every kind of edge put at a block boundary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/byte_source.h"
#include "core/line_split.h"
#include "core/merge.h"
#include "core/search.h"
#include "core/split.h"
#include "core/text_file.h"
#include "core/text_source.h"
#include "core/text_tools.h"
#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using testing::Bytes;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

constexpr std::size_t kBlockSizes[] = {1, 2, 3, 4, 5, 7, 16, 61, 4096};

// Blocks of `n` bytes (0: the default), read ahead at every size, so the
// hand-over between the threads meets every edge too.
ReaderOptions Blocks(std::size_t n) {
  ReaderOptions options;
  options.block_size = n;
  options.always_read_ahead = true;
  return options;
}

// The file's text decoded whole in memory: the model of the streamed one.
std::string WholeText(const std::string& path, const CodePage& code_page) {
  return DecodeText(ReadRawText(path), code_page);
}

// Texts built from pieces that matter at an edge: multi-byte characters of
// both kinds, lead-byte runs, markers, undecodable bytes, NUL and line
// breaks. A mark is put in front of some.
std::string RandomText(std::mt19937& random, std::size_t pieces) {
  static const std::vector<std::string> kPieces = {
      "a",
      "b",
      "S",
      "E",
      "Sta",
      "End",
      "hello",
      "\r\n",
      "\n",
      " ",
      Bytes({0}),
      "\xE4\xB8\xAD",      // 中 in UTF-8
      "\xC3\xA9",          // é in UTF-8
      "\xF0\x9F\x98\x80",  // an emoji: a surrogate pair
      "\xD6\xD0",          // 中 in GBK
      "\x81\x41",
      "\x81\x81\x81",  // lead-byte runs, a trail byte A
      "\xE9",
      "\x80",
      "\xFF",              // undecodable in some code pages
      "\xC0\x80",          // an overlong NUL: lenient UTF-8 only
      "\xED\xA0\x80",      // an encoded surrogate
      "\xF1\xA4\x80",      // three bytes by the lenient rule, not four
      "\x81\x30\x81\x30",  // one GB18030 character, two GBK ones
      "\x8F\xA1\xA1",
      "\xA4\xA2",  // EUC-JP characters of three and two bytes
      "0",
  };
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) text += kPieces[pick(random)];
  return text;
}

std::string WithMark(std::mt19937& random, std::string text) {
  switch (random() % 6) {
    case 0:
      return Bytes({0xEF, 0xBB, 0xBF}) + text;
    case 1: {
      // UTF-16LE of the text read as Latin-1, so every unit is non-zero
      // except where the text holds NUL.
      std::string units = Bytes({0xFF, 0xFE});
      for (char c : text) {
        units.push_back(c);
        units.push_back(static_cast<char>(random() % 3 == 0 ? 0xD8 : 0));
      }
      return units;
    }
    default:
      return text;
  }
}

// The fixed-size text split done on the whole text, by the rule: a piece
// ends after `chunk` bytes, one more where its last byte opens a double-byte
// character (an odd run of lead bytes within the piece), or the rest of a
// UTF-8 sequence it cuts.
std::vector<std::string> ModelSizeSplit(const std::string& text, std::size_t chunk,
                                        const CodePage& code_page) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  do {
    std::size_t end = std::min(text.size(), begin + chunk);
    if (end > begin && end < text.size()) {
      if (code_page.is_double_byte()) {
        std::size_t run = 0;
        for (std::size_t k = end; k > begin && code_page.IsLeadByte(text[k - 1]); --k) ++run;
        if (run % 2 == 1) ++end;
      } else if (code_page.has_inner_bytes()) {
        // The code page's own rule, read from the piece's start.
        std::size_t at = begin;
        while (at < end) {
          const Sequence next = code_page.CharacterAt(std::string_view(text).substr(at));
          at = next.error == SequenceError::kNone ? at + static_cast<std::size_t>(next.length)
                                                  : text.size();
        }
        end = std::min(at, text.size());
      } else if (code_page.is_utf8()) {
        for (std::size_t back = 0; back < 3 && back < end - begin; ++back) {
          const auto b = static_cast<unsigned char>(text[end - 1 - back]);
          if ((b & 0xC0) == 0x80) continue;
          const std::size_t length = b >= 0xF8   ? 1
                                     : b >= 0xF0 ? 4
                                     : b >= 0xE0 ? 3
                                     : b >= 0xC0 ? 2
                                                 : 1;
          std::size_t missing = length > back + 1 ? length - back - 1 : 0;
          while (missing-- > 0 && end < text.size() &&
                 (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
          break;
        }
      }
    }
    pieces.push_back(text.substr(begin, end - begin));
    begin = end;
  } while (begin < text.size());
  return pieces;
}

// FindFrom, taking only hits where a character begins, read from `start`
// on (which begins one: the text's start or the end of the hit before).
std::int64_t FindWhole(const std::string& marker, const std::string& text, std::int64_t start,
                       const CodePage& code_page) {
  for (std::int64_t from = start;;) {
    const std::int64_t hit = FindFrom(marker, text, from);
    if (hit == 0 || !code_page.has_inner_bytes()) return hit;
    auto at = static_cast<std::size_t>(start - 1);
    while (at + 1 < static_cast<std::size_t>(hit))
      at +=
          static_cast<std::size_t>(code_page.CharacterAt(std::string_view(text).substr(at)).length);
    if (at + 1 == static_cast<std::size_t>(hit)) return hit;
    from = hit + 1;
  }
}

std::vector<std::string> ModelMarkerSplit(const std::string& text, const std::string& marker,
                                          const CodePage& code_page) {
  std::int64_t hit = FindWhole(marker, text, 1, code_page);
  if (hit == 0) return {};
  std::vector<std::string> pieces;
  std::int64_t start = 1;
  while (hit != 0) {
    pieces.push_back(text.substr(start - 1, hit - start));
    start = hit;
    hit = FindWhole(marker, text, start + static_cast<std::int64_t>(marker.size()), code_page);
  }
  pieces.push_back(text.substr(start - 1));
  return pieces;
}

std::string ModelSpans(const std::vector<std::string>& texts, const std::string& start,
                       const std::string& end, const CodePage& code_page) {
  std::string out;
  for (const std::string& text : texts) {
    std::int64_t position = 1;
    for (;;) {
      const std::int64_t s = FindWhole(start, text, position, code_page);
      const std::int64_t e = s == 0 ? 0 : FindWhole(end, text, s, code_page);
      if (s == 0 || e <= s) break;
      out += text.substr(s - 1, e + end.size() - s);
      position = e + static_cast<std::int64_t>(end.size());
    }
  }
  return out;
}

std::vector<std::string> Pieces(const std::string& path) {
  std::vector<std::string> pieces;
  for (std::int64_t n = 1; testing::Exists(PieceName(path, n)); ++n)
    pieces.push_back(ReadBytes(PieceName(path, n)));
  return pieces;
}

void RemovePieces(const std::string& path) {
  for (std::int64_t n = 1; testing::Exists(PieceName(path, n)); ++n)
    std::filesystem::remove(PieceName(path, n));
}

TEST(StreamTest, EveryJobMatchesTheWholeTextAtEveryBlockSize) {
  std::mt19937 random(20261217);
  TempDir dir;
  const std::string path = dir.Path("t.txt");
  const std::string other = dir.Path("u.txt");
  for (int round = 0; round < 60; ++round) {
    const std::string bytes = WithMark(random, RandomText(random, 1 + random() % 40));
    const std::string second = RandomText(random, random() % 20);
    WriteBytes(path, bytes);
    WriteBytes(other, second);
    for (int number : {65001, 936, 1252, 932, 54936, 20932}) {
      const CodePage code_page(number);
      const std::string text = WholeText(path, code_page);
      const std::string text2 = WholeText(other, code_page);
      const std::size_t chunk = 1 + random() % 9;
      // Lone lead bytes: in GB18030 and EUC-JP the byte after one may tell
      // whether a character begins there.
      const std::string marker =
          std::vector<std::string>{"S", "\x81\x41", "0", "\x81", "\xA1"}[random() % 5];
      const std::string replacement = random() % 2 ? "" : "xyz";
      for (std::size_t block : kBlockSizes) {
        const ReaderOptions reading = Blocks(block);
        const std::string name = "round " + std::to_string(round) + ", code page " +
                                 std::to_string(number) + ", block " + std::to_string(block);

        TextReader reader(path, TextSettings::Forced(code_page, reading));
        ASSERT_EQ(reader.ReadAll(), text) << name;

        RemovePieces(path);
        SplitBySize(path, static_cast<std::int64_t>(text.size()) + 1000, 1, code_page, {}, reading);
        RemovePieces(path);
        Outcome split =
            SplitBySize(path, 1 << 20, static_cast<std::int64_t>(chunk), code_page, {}, reading);
        if (split.status == Status::kDone) {
          EXPECT_EQ(Pieces(path), ModelSizeSplit(text, chunk, code_page)) << name;
        }
        RemovePieces(path);
        SplitByString(path, marker, code_page, {}, reading);
        EXPECT_EQ(Pieces(path), ModelMarkerSplit(text, marker, code_page)) << name << " marker";
        RemovePieces(path);

        SpanOutcome spans = CollectSpans({path, other, path}, "S", "E", code_page, {}, reading);
        EXPECT_EQ(spans.spans.ReadAll(), ModelSpans({text, text2, text}, "S", "E", code_page))
            << name;

        std::string streamed;
        StreamReplacer replacer(marker, replacement, code_page,
                                [&](std::string_view out) { streamed.append(out); });
        for (std::size_t at = 0; at < text.size(); at += block)
          replacer.Feed(std::string_view(text).substr(at, block));
        replacer.Finish();
        EXPECT_EQ(streamed, ReplaceAll(text, marker, replacement, code_page)) << name;
      }
    }
  }
}

// Whether the rest of a file decodes is decided at its very end: a
// sequence cut off there may still be whole by the lenient rule.
TEST(StreamTest, LookAheadJudgesTheLastBytesByTheLenientRule) {
  TempDir dir;
  const std::string path = dir.Path("t.txt");
  for (const std::string& bytes : {std::string("abc\xF1\xA4\x80"), std::string("abc\xE4\xB8"),
                                   std::string("\xC3\xA9\xF1\xA4\x80")}) {
    WriteBytes(path, bytes);
    for (int number : {950, 65001}) {
      const CodePage code_page(number);
      TextReader reader(path, TextSettings::Forced(code_page, Blocks(3)));
      EXPECT_EQ(reader.ReadAll(), WholeText(path, code_page)) << number;
    }
  }
}

// A stray continuation byte must not be pulled into the piece before it:
// a piece grows only to finish a UTF-8 sequence it cuts.
TEST(StreamTest, Utf8PiecesGrowOnlyToFinishACutCharacter) {
  TempDir dir;
  const std::string path = dir.Path("t.txt");
  struct Row {
    const char* name;
    std::string text;
    std::int64_t chunk;
    std::vector<std::string> pieces;
  } rows[] = {
      {"stray continuations start a piece",
       Bytes({0x61, 0x62, 0x80, 0x80, 0x63, 0xC3}),
       2,
       {"ab", Bytes({0x80, 0x80}), Bytes({0x63, 0xC3})}},
      {"a cut character is finished",
       "a\xE4\xB8\xAD"
       "b",
       2,
       {"a\xE4\xB8\xAD", "b"}},
      {"a four-byte character cut after its first",
       "\xF0\x9F\x98\x80"
       "ab",
       1,
       {"\xF0\x9F\x98\x80", "a", "b"}},
  };
  for (const Row& row : rows) {
    WriteBytes(path, row.text);
    RemovePieces(path);
    SplitBySize(path, static_cast<std::int64_t>(row.text.size()), row.chunk, CodePage(65001));
    EXPECT_EQ(Pieces(path), row.pieces) << row.name;
  }
}

// Files read in their own code page: what the reader decides, and that the
// jobs then work in it.
TEST(StreamTest, EachFileInItsOwnCodePage) {
  TempDir dir;
  TextSettings settings;  // nothing forced, a UTF-8 locale
  settings.locale = 65001;
  settings.language = 936;
  const std::string gbk =
      "\xD5\xE2\xCA\xC7\xD2\xBB\xB6\xCE\xBC\xF2\xCC\xE5\xCE\xC4\xD7\xD6"
      "\xA3\xAC\xD3\xC3\xC0\xB4\xB2\xE2\xCA\xD4\xA1\xA3";  // GBK sentence
  struct Row {
    const char* name;
    std::string bytes;
    int code_page;
    CodePageOrigin origin;
    std::string text;
  } rows[] = {
      {"pure ASCII is UTF-8", "plain text", 65001, CodePageOrigin::kValidity, "plain text"},
      {"valid UTF-8", "caf\xC3\xA9", 65001, CodePageOrigin::kValidity, "caf\xC3\xA9"},
      {"GBK keeps its bytes", gbk, 936, CodePageOrigin::kDetection, gbk},
      {"GBK after a long ASCII head", std::string(70000, 'x') + gbk, 936,
       CodePageOrigin::kDetection, std::string(70000, 'x') + gbk},
      {"1252 read with the words before its first byte above 0x7F",
       std::string(39, '.') + "\nLes r\xE9sultats de la recherche\n", 1252,
       CodePageOrigin::kDetection, std::string(39, '.') + "\nLes r\xE9sultats de la recherche\n"},
      {"a UTF-8 mark converts to the locale's",
       "\xEF\xBB\xBF"
       "ab",
       65001, CodePageOrigin::kMark, "ab"},
      {"a UTF-16 mark too", Bytes({0xFF, 0xFE, 0x2D, 0x4E}), 65001, CodePageOrigin::kMark,
       "\xE4\xB8\xAD"},
  };
  for (const Row& row : rows) {
    const std::string path = dir.Path("f.txt");
    WriteBytes(path, row.bytes);
    for (std::size_t block : {std::size_t{3}, std::size_t{0}}) {
      settings.reading = Blocks(block);
      LoadedText loaded = LoadTextAs(path, settings);
      EXPECT_EQ(loaded.text, row.text) << row.name;
      EXPECT_EQ(loaded.format.code_page, row.code_page) << row.name;
      EXPECT_EQ(loaded.format.origin, row.origin) << row.name;
      EXPECT_EQ(IdentifyFile(path, settings).code_page, row.code_page) << row.name;
    }
  }

  // A word typed as text is found in the GBK file and cut in front of.
  const std::string path = dir.Path("g.txt");
  WriteBytes(path, gbk);
  Outcome split = SplitByString(path, u"\u7B80\u4F53", settings);  // 简体
  EXPECT_EQ(split.status, Status::kDone);
  EXPECT_EQ(split.code_page, 936);
  EXPECT_EQ(ReadBytes(PieceName(path, 2)), gbk.substr(8));
  // A text GBK cannot hold is refused, not looked for as "?".
  RemovePieces(path);
  split = SplitByString(path, u"\u0E01", settings);  // a Thai letter
  EXPECT_EQ(split.status, Status::kNotEncodable);
  EXPECT_FALSE(testing::Exists(PieceName(path, 1)));
}

// Spans from files in different code pages are gathered in UTF-8, so no
// character is lost; files sharing one code page keep it.
TEST(StreamTest, SpansFromMixedCodePagesAreCollectedInUtf8) {
  TempDir dir;
  TextSettings settings;
  settings.locale = 65001;
  settings.language = 936;
  const std::string gbk =
      "\xD5\xE2\xCA\xC7S\xD6\xD0"
      "E\xD2\xBB\xB6\xCE\xBC\xF2\xCC\xE5";
  WriteBytes(dir.Path("g.txt"), gbk);
  WriteBytes(dir.Path("u.txt"),
             "xS\xC3\xA9"
             "Ey");
  SpanOutcome mixed = CollectSpans({dir.Path("g.txt"), dir.Path("u.txt")}, u"S", u"E", settings);
  ASSERT_EQ(mixed.status, Status::kDone);
  EXPECT_EQ(mixed.spans.code_page(), 65001);
  EXPECT_EQ(mixed.spans.ReadAll(),
            "S\xE4\xB8\xAD"
            "ES\xC3\xA9"
            "E");

  SpanOutcome same = CollectSpans({dir.Path("g.txt"), dir.Path("g.txt")}, u"S", u"E", settings);
  // A file of plain ASCII fits every code page: it does not make the
  // output UTF-8.
  WriteBytes(dir.Path("a.txt"), "xSaEy");
  SpanOutcome with_ascii =
      CollectSpans({dir.Path("g.txt"), dir.Path("a.txt")}, u"S", u"E", settings);
  EXPECT_EQ(with_ascii.spans.code_page(), 936);
  EXPECT_EQ(with_ascii.spans.ReadAll(),
            "S\xD6\xD0"
            "ESaE");
  EXPECT_EQ(same.spans.code_page(), 936);
  EXPECT_EQ(same.spans.ReadAll(),
            "S\xD6\xD0"
            "ES\xD6\xD0"
            "E");

  // The output named as an input is refused before anything is written.
  EXPECT_EQ(SaveSpans(same.spans, {dir.Path("g.txt")}, dir.Path("g.txt")).status,
            Status::kOutputIsInput);
  EXPECT_EQ(ReadBytes(dir.Path("g.txt")), gbk);
  EXPECT_EQ(MergeSpans({dir.Path("u.txt")}, u"S", u"E", settings, dir.Path("./u.txt")).status,
            Status::kOutputIsInput);
  EXPECT_EQ(MergeSpans({dir.Path("u.txt")}, u"Q", u"E", settings, dir.Path("out.txt")).status,
            Status::kNoSpans);
  EXPECT_FALSE(testing::Exists(dir.Path("out.txt")));
  // Straight into the output, converted as CollectSpans does.
  EXPECT_EQ(
      MergeSpans({dir.Path("g.txt"), dir.Path("u.txt")}, u"S", u"E", settings, dir.Path("out.txt"))
          .status,
      Status::kDone);
  EXPECT_EQ(ReadBytes(dir.Path("out.txt")),
            "S\xE4\xB8\xAD"
            "ES\xC3\xA9"
            "E");
}

// Large generated texts with the default block size: markers, spans and
// characters fall on block boundaries many times over.
TEST(StreamTest, LargeTextsAcrossManyBlocks) {
  TempDir dir;
  const std::string path = dir.Path("big.txt");
  std::string text;
  std::mt19937 random(7);
  while (text.size() < (std::size_t{24} << 20)) {
    text += "line \xE4\xB8\xAD\xE6\x96\x87 ";
    text += std::to_string(random());
    text += random() % 50 == 0 ? " Sta span End\n" : "\n";
  }
  WriteBytes(path, text);
  const CodePage utf8(65001);

  Outcome split =
      SplitBySize(path, static_cast<std::int64_t>(text.size()), (std::int64_t{5} << 20) + 1, utf8);
  EXPECT_EQ(split.status, Status::kDone);
  EXPECT_EQ(Pieces(path), ModelSizeSplit(text, (std::size_t{5} << 20) + 1, utf8));
  RemovePieces(path);

  SpanOutcome spans = CollectSpans({path}, "Sta", "End", utf8);
  EXPECT_EQ(spans.spans.ReadAll(), ModelSpans({text}, "Sta", "End", utf8));

  // Replace fed in large, uneven blocks, through GBK lead-byte runs that
  // cross them: hits at block edges and trail bytes that look like hits.
  std::string gbk;
  while (gbk.size() < (std::size_t{3} << 20)) {
    gbk += std::string(random() % 300, '\x81');
    gbk += random() % 2 ? "A" : "xA";
  }
  const CodePage cp936(936);
  std::string streamed;
  StreamReplacer replacer("xA", "--", cp936, [&](std::string_view out) { streamed.append(out); });
  for (std::size_t at = 0; at < gbk.size();) {
    const std::size_t n = 1 + random() % (std::size_t{200} << 10);
    replacer.Feed(std::string_view(gbk).substr(at, n));
    at += n;
  }
  replacer.Finish();
  EXPECT_EQ(streamed, ReplaceAll(gbk, "xA", "--", cp936));
  streamed.clear();
  StreamReplacer single("A", "b", cp936, [&](std::string_view out) { streamed.append(out); });
  for (std::size_t at = 0; at < gbk.size(); at += 70001)
    single.Feed(std::string_view(gbk).substr(at, 70001));
  single.Finish();
  EXPECT_EQ(streamed, ReplaceAll(gbk, "A", "b", cp936));

  split = SplitByString(path, "Sta", utf8);
  EXPECT_EQ(split.count, static_cast<std::int64_t>(ModelMarkerSplit(text, "Sta", utf8).size()));
  std::string joined;
  for (const std::string& piece : Pieces(path)) joined += piece;
  EXPECT_EQ(joined, text);
}

// What a scripted source does besides handing its bytes over.
struct Script {
  std::string bytes;
  std::size_t fail_at = 0;  // reading past this many bytes fails; 0: never
  bool changed = false;     // the input is found changed at its end
  bool spooled = false;     // set when the reader spools the input
};

// Bytes from memory, three at a time, as a stream that can be read only
// once until it is spooled: leveldb's Env for the reader.
class ScriptedSource final : public ByteSource {
 public:
  explicit ScriptedSource(Script& script) : script_(script) {}

  void Fill(std::size_t want) override {
    while (end_ - pos_ < want && end_ < script_.bytes.size()) {
      if (script_.fail_at != 0 && end_ >= script_.fail_at) ThrowReadError();
      end_ = std::min(script_.bytes.size(), end_ + 3);
    }
  }
  std::string_view Pending() const override {
    return std::string_view(script_.bytes).substr(pos_, end_ - pos_);
  }
  void Use(std::size_t n) override { pos_ += n; }
  bool ended() const override { return end_ == script_.bytes.size(); }
  void Spool() override { script_.spooled = true; }
  std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    EXPECT_TRUE(script_.spooled) << "a stream looked ahead of without a spool";
    if (offset >= script_.bytes.size()) return 0;
    const std::size_t got = std::min<std::size_t>(n, script_.bytes.size() - offset);
    std::memcpy(into, script_.bytes.data() + offset, got);
    return got;
  }
  std::uint64_t position() const override { return pos_; }
  void ReadOn(BlockCheck) override {}
  CheckedRange checked() const override { return {}; }
  std::uint64_t consumed() const override { return pos_; }
  std::uint64_t size() const override { return 0; }
  FileId id() const override { return {}; }
  void CheckUnchanged() const override {
    if (script_.changed) ThrowReadError();
  }

 private:
  Script& script_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

TextSettings Scripted(Script& script, int forced) {
  TextSettings settings;
  settings.forced = forced;
  settings.language = 936;
  settings.reading.open = [&script](const std::string&) {
    return std::make_unique<ScriptedSource>(script);
  };
  return settings;
}

// A read that fails, or an input found changed at its end, fails every
// text job with "Stream read error": none reports success, and a result
// renamed into place only at the end is never put there.
TEST(StreamTest, EveryJobFailsOnAFailedReadOrAChangedInput) {
  TempDir dir;
  const std::string path = dir.Path("in.txt");
  const std::string output = dir.Path("out.txt");
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += "aSb\nc E\n";
  WriteBytes(path, bytes);
  struct Job {
    const char* name;
    std::function<void(const TextSettings&)> run;
  } jobs[] = {
      {"reading", [&](const TextSettings& s) { TextReader(path, s).ReadAll(); }},
      {"text split", [&](const TextSettings& s) { SplitBySize(path, 1000, 7, s); }},
      {"marker split", [&](const TextSettings& s) { SplitByString(path, u"S", s); }},
      {"line split",
       [&](const TextSettings& s) {
         SplitFileLines(path, {LineLimit::kLines, 3}, s);
       }},
      {"span merge", [&](const TextSettings& s) { MergeSpans({path}, u"S", u"E", s, output); }},
  };
  struct Row {
    const char* name;
    std::size_t fail_at;
    bool changed;
  } rows[] = {
      {"a read fails half-way", 160, false},
      {"the input changed before its end", 0, true},
  };
  for (const Row& row : rows) {
    for (const Job& job : jobs) {
      Script script{bytes, row.fail_at, row.changed};
      RemovePieces(path);
      std::filesystem::remove(output);
      try {
        job.run(Scripted(script, 1252));
        ADD_FAILURE() << row.name << ", " << job.name << ": no error";
      } catch (const FileError& error) {
        // A split adds which of its pieces are whole and stay.
        EXPECT_EQ(std::string(error.what()).rfind("Stream read error", 0), 0u)
            << row.name << ", " << job.name << ": " << error.what();
      }
      EXPECT_FALSE(testing::Exists(output)) << row.name << ", " << job.name;
    }
  }
}

// A file truncated while it is read, or replaced once it has been read,
// is no longer what the job read.
TEST(StreamTest, AFileThatChangesUnderTheReaderIsAReadError) {
  TempDir dir;
  const std::string path = dir.Path("f.txt");
  const std::string other = dir.Path("g.txt");
  const std::string bytes(4000, 'x');
  WriteBytes(path, bytes);
  TextReader truncated(path, TextSettings::Forced(CodePage(1252), Blocks(16)));
  ASSERT_FALSE(truncated.Next().empty());
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  EXPECT_THROW(truncated.ReadAll(), FileError);

  WriteBytes(path, bytes);
  TextReader replaced(path, TextSettings::Forced(CodePage(1252), Blocks(16)));
  EXPECT_EQ(replaced.ReadAll(), bytes);
  EXPECT_NO_THROW(replaced.CheckUnchanged());
  WriteBytes(other, bytes);  // the same bytes, another file
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  EXPECT_THROW(replaced.CheckUnchanged(), FileError);
}

// A stream is spooled only once the reader must look ahead of it (an
// endless pipe must not fill the temporary folder), and reads the same
// either way.
TEST(StreamTest, AStreamIsSpooledOnlyWhenALookAheadNeedsIt) {
  TempDir dir;
  const std::string path = dir.Path("p.txt");
  struct Row {
    const char* name;
    std::string bytes;
    int forced;
    bool spooled;
  } rows[] = {
      {"ASCII under a forced GBK", "plain text\n", 936, false},
      {"valid UTF-8 under a forced 65001", "caf\xC3\xA9 \xE4\xB8\xAD", 65001, false},
      {"nothing forced", "\xD6\xD0 and ASCII", 0, false},
      {"a byte above 0x7F under a forced GBK", "abc\xD6\xD0", 936, true},
      {"invalid UTF-8 under a forced 65001", "abc\xD6\xD0", 65001, true},
      {"a UTF-8 mark",
       "\xEF\xBB\xBF"
       "abc",
       936, true},
  };
  for (const Row& row : rows) {
    Script script{row.bytes};
    TextReader reader(path, Scripted(script, row.forced));
    const std::string text = reader.ReadAll();
    EXPECT_EQ(script.spooled, row.spooled) << row.name;
    if (row.forced != 0) {
      EXPECT_EQ(text, DecodeText(SplitMark(row.bytes), CodePage(row.forced))) << row.name;
    }
  }
}

// Detection looks at 64 KiB from the first byte above 0x7F. A character
// cut by the end of that sample is unfinished, not invalid; one cut by the
// end of the file is invalid.
TEST(StreamTest, ACharacterCutByTheEndOfTheDetectionSample) {
  TempDir dir;
  const std::string path = dir.Path("u.txt");
  const std::string head = "\xC3\xA9" + std::string(65533, 'x');  // é, then 中 at 64 KiB - 1
  struct Row {
    const char* name;
    std::string bytes;
    bool utf8;  // else some legacy page, whichever detection prefers
  } rows[] = {
      {"first high byte 448 KiB in", std::string(458752, 'a') + head + "\xE4\xB8\xAD\xE6\x96\x87",
       true},
      {"the same after a later block start",
       std::string(524288 + 458752, 'a') + head + "\xE4\xB8\xAD\xE6\x96\x87", true},
      {"cut by the end of the file", std::string(458752, 'a') + head + "\xE4", false},
  };
  TextSettings settings;
  settings.locale = 65001;
  settings.language = 936;
  for (const Row& row : rows) {
    WriteBytes(path, row.bytes);
    EXPECT_EQ(IdentifyFile(path, settings).code_page == 65001, row.utf8) << row.name;
  }
}

}  // namespace
}  // namespace kelvra
