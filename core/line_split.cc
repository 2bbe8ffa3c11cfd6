#include "core/line_split.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/file_io.h"
#include "core/pieces.h"
#include "core/text_file.h"
#include "core/text_source.h"

namespace kelvra {
namespace {

// Hands the pieces to the sink. Bytes given by Add() are views into the
// current block and are gathered into one write per piece and block. Piece
// 1 is held back by the sink until piece 2 begins: a text that fits into
// one piece is refused with nothing written.
class PieceWriter {
 public:
  // Every piece begins with `header` (counted in its bytes).
  explicit PieceWriter(PieceSink& sink, std::string_view header = {})
      : sink_(sink), header_(header), bytes_(header.size()) {}

  bool open() const { return open_; }
  std::uint64_t bytes() const { return bytes_; }
  // True once the current piece holds more than the header.
  bool has_body() const { return bytes_ > header_.size(); }

  void Add(std::string_view bytes) {
    Begin();
    if (bytes.data() != run_end_) {
      Flush();
      run_begin_ = bytes.data();
    }
    run_end_ = bytes.data() + bytes.size();
    bytes_ += bytes.size();
  }

  // Bytes that outlive the block (a line carried over from the last one).
  void AddCopy(std::string_view bytes) {
    Begin();
    Flush();
    sink_.Write(bytes);
    bytes_ += bytes.size();
  }
  void AddCopy(const ScratchFile& bytes) {
    Begin();
    Flush();
    sink_.Append(bytes);
    bytes_ += bytes.size();
  }

  // Writes what is gathered; the block may go after this.
  void Flush() {
    if (run_end_ != run_begin_) {
      sink_.Write({run_begin_, static_cast<std::size_t>(run_end_ - run_begin_)});
    } else if (open_ && !sink_.open()) {
      sink_.Write({});  // an empty piece is a piece too
    }
    run_begin_ = run_end_ = nullptr;
  }

  void Close() {
    Flush();
    sink_.Cut();
    open_ = false;
    bytes_ = header_.size();
  }

  bool Report(std::uint64_t done, std::uint64_t total) const { return sink_.Report(done, total); }

  // The outcome once the text has ended (or a stop was asked for).
  Outcome Finish(bool stopped) {
    if (stopped) return sink_.Stop(0);
    if (sink_.begun() <= 1) return sink_.Refuse(Status::kNotLargerThanChunk, 0);
    return sink_.Finish(0);
  }

 private:
  // A new piece starts with the header; nothing of it is gathered yet.
  void Begin() {
    if (open_) return;
    open_ = true;
    if (!header_.empty()) sink_.Write(header_);
  }

  PieceSink& sink_;
  const std::string_view header_;
  bool open_ = false;
  std::uint64_t bytes_ = 0;  // bytes given to the current piece, the header's too
  const char* run_begin_ = nullptr;
  const char* run_end_ = nullptr;
};

// The undecided bytes of a line that began in an earlier block. A line may
// be as long as the piece limit (gigabytes) before it is known whether it
// fits: past a few MiB it waits in an unnamed temporary file, so memory
// does not grow with the limit.
class Carry {
 public:
  bool empty() const { return size_ == 0; }
  std::uint64_t size() const { return size_; }
  char back() const { return last_; }

  void append(const char* begin, const char* end) {
    if (begin == end) return;
    const auto n = static_cast<std::size_t>(end - begin);
    if (!spill_ && memory_.size() + n > kInMemory) {
      spill_.emplace();
      spill_->Write(memory_);
      memory_.clear();
      memory_.shrink_to_fit();
    }
    if (spill_) {
      spill_->Write({begin, n});
    } else {
      memory_.append(begin, n);
    }
    size_ += n;
    last_ = end[-1];
  }

  void MoveTo(PieceWriter& writer) {
    if (spill_) {
      writer.AddCopy(*spill_);
    } else {
      writer.AddCopy(memory_);
    }
    memory_.clear();
    spill_.reset();
    size_ = 0;
  }

 private:
  static constexpr std::size_t kInMemory = std::size_t{4} << 20;
  std::string memory_;
  std::optional<ScratchFile> spill_;
  std::uint64_t size_ = 0;
  char last_ = 0;
};

// Where the first line break at or after `from` ends: after its LF, after
// the LF of a CR LF, after a CR followed by anything else. Null when there
// is none, and also when the first break is a CR at the very end (`*open_cr`
// is then set: the next block decides).
const char* FirstBreakEnd(const char* from, const char* end, bool* open_cr) {
  *open_cr = false;
  const char* q = FindLineBreak(from, end);
  if (q == end) return nullptr;
  if (*q == '\n') return q + 1;
  if (q + 1 == end) {
    *open_cr = true;
    return nullptr;
  }
  return q + 1 + (q[1] == '\n');
}

// The last end of a line break found in [begin, end) that is not behind
// `limit`; null when there is none. A CR at the very end counts as no break
// yet (its LF may come with the next block).
const char* LastBreakEnd(const char* begin, const char* limit, const char* end) {
  const char* search_end = limit < end ? limit : end;
  for (;;) {
    const char* q = FindLastLineBreak(begin, search_end);
    if (!q) return nullptr;
    const char* break_end = nullptr;
    if (*q == '\n') {
      break_end = q + 1;
    } else if (q + 1 < end) {
      break_end = q + 1 + (q[1] == '\n');
    }
    if (break_end && break_end <= limit) return break_end;
    search_end = q;  // a CR whose LF lies behind the limit, or whose LF is unknown
  }
}

// SkipLines for text without CR: only LFs to count, 64 bytes at a time.
const char* SkipLinesLf(const char* p, const char* end, std::int64_t need, std::int64_t* found) {
  const __m128i lf = _mm_set1_epi8('\n');
  std::int64_t count = 0;
  for (; end - p >= 64; p += 64) {
    const auto lanes = [&](int i) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      return static_cast<std::uint64_t>(
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lf))));
    };
    std::uint64_t mask = lanes(0) | lanes(1) << 16 | lanes(2) << 32 | lanes(3) << 48;
    const int breaks = __builtin_popcountll(mask);
    if (count + breaks >= need) {
      for (;; mask &= mask - 1) {
        if (++count == need) {
          *found = count;
          return p + __builtin_ctzll(mask) + 1;
        }
      }
    }
    count += breaks;
  }
  for (; p < end; ++p) {
    if (*p == '\n' && ++count == need) {
      *found = count;
      return p + 1;
    }
  }
  *found = count;
  return end;
}

// The position right behind the `need`-th line break in [p, end), or `end`
// with `*found` telling how many breaks it passed. A CR as the last byte is
// not counted (`*open_cr`): the next block tells whether an LF follows.
// Sixteen bytes at a time: a break is an LF, or a CR not followed by an LF.
const char* SkipLines(const char* p, const char* end, std::int64_t need, std::int64_t* found,
                      bool* open_cr) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  std::int64_t count = 0;
  *open_cr = false;
  for (; end - p >= 17; p += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(here, lf),
                     _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(here, cr)))));
    const int breaks = __builtin_popcount(mask);
    if (count + breaks >= need) {
      for (;; mask &= mask - 1) {
        if (++count == need) {
          *found = count;
          return p + __builtin_ctz(mask) + 1;
        }
      }
    }
    count += breaks;
  }
  for (; p < end; ++p) {
    const bool line_ends = *p == '\n' || (*p == '\r' && p + 1 < end && p[1] != '\n');
    if (line_ends && ++count == need) {
      *found = count;
      return p + 1;
    }
  }
  *open_cr = end[-1] == '\r';
  *found = count;
  return end;
}

// Pieces of `count` lines: whole stretches of a block are written at once.
Outcome SplitByCount(const TextBlocks& blocks, PieceWriter& writer, std::int64_t count) {
  std::int64_t need = count;  // line breaks until the current piece is full
  bool open_cr = false;
  for (;;) {
    const std::string_view block = blocks.next();
    if (block.empty()) break;
    const char* p = block.data();
    const char* const end = p + block.size();
    // A CR that ended the last block, not followed by an LF, ended a line
    // right at the block's edge (an LF is counted as the break itself).
    if (open_cr && *p != '\n' && --need == 0) {
      writer.Close();
      need = count;
    }
    // Most texts hold no CR at all; they take the simpler count.
    const bool lf_only = std::memchr(p, '\r', block.size()) == nullptr;
    while (p < end) {
      std::int64_t found = 0;
      const char* cut = lf_only ? (open_cr = false, SkipLinesLf(p, end, need, &found))
                                : SkipLines(p, end, need, &found, &open_cr);
      writer.Add({p, static_cast<std::size_t>(cut - p)});
      need -= found;
      if (need == 0) {
        writer.Close();
        need = count;
      }
      p = cut;
    }
    writer.Flush();
    const std::uint64_t done = blocks.consumed ? blocks.consumed() : 0;
    if (!writer.Report(done, blocks.size)) return writer.Finish(true);
  }
  if (writer.open()) writer.Close();
  return writer.Finish(false);
}

// Pieces of at most `limit` bytes that end at line breaks. The piece's last
// break within the limit is looked for from the limit backwards, so lines
// are not visited one by one. Bytes after the last break of the current
// piece are undecided: they stay in the block or, across a block's edge, in
// `carry` (a line longer than the limit is written as it comes instead).
class ByteLimitSplit {
 public:
  ByteLimitSplit(PieceWriter& writer, std::int64_t limit)
      : writer_(writer), limit_(static_cast<std::uint64_t>(limit)) {}

  Outcome Run(const TextBlocks& blocks) {
    for (;;) {
      const std::string_view block = blocks.next();
      if (block.empty()) break;
      Block(block.data(), block.data() + block.size());
      writer_.Flush();
      const std::uint64_t done = blocks.consumed ? blocks.consumed() : 0;
      if (!writer_.Report(done, blocks.size)) return writer_.Finish(true);
    }
    // An open CR at the end of the text ends its line; the carry fits.
    if (long_line_) {
      writer_.Close();
    } else {
      TakeCarry();
      if (writer_.open()) writer_.Close();
    }
    return writer_.Finish(false);
  }

 private:
  void Block(const char* p, const char* end) {
    if (open_cr_) {
      open_cr_ = false;
      const char* line_end = p + (*p == '\n');
      if (long_line_) {
        writer_.Add({p, static_cast<std::size_t>(line_end - p)});
        writer_.Close();
        long_line_ = false;
      } else {
        const std::uint64_t line = carry_.size() + static_cast<std::uint64_t>(line_end - p);
        if (writer_.has_body() && writer_.bytes() + line > limit_) writer_.Close();
        TakeCarry();
        writer_.Add({p, static_cast<std::size_t>(line_end - p)});
        if (writer_.bytes() > limit_) writer_.Close();  // a long line, a piece of its own
      }
      p = line_end;
    }
    while (p < end) {
      if (long_line_) {
        const char* line_end = FirstBreakEnd(p, end, &open_cr_);
        if (!line_end) {
          writer_.Add({p, static_cast<std::size_t>(end - p)});
          return;
        }
        writer_.Add({p, static_cast<std::size_t>(line_end - p)});
        writer_.Close();
        long_line_ = false;
        p = line_end;
        continue;
      }
      const std::uint64_t room = limit_ - writer_.bytes() - carry_.size();
      const auto left = static_cast<std::uint64_t>(end - p);
      if (room >= left) {
        // All of the rest fits: take it up to its last break, carry the rest.
        if (const char* cut = LastBreakEnd(p, end, end)) {
          TakeCarry();
          writer_.Add({p, static_cast<std::size_t>(cut - p)});
          p = cut;
        }
        carry_.append(p, end);
        open_cr_ = !carry_.empty() && carry_.back() == '\r';
        return;
      }
      const char* limit = p + room;
      if (const char* cut = LastBreakEnd(p, limit, end)) {
        TakeCarry();
        writer_.Add({p, static_cast<std::size_t>(cut - p)});
        writer_.Close();
        p = cut;
        continue;
      }
      if (writer_.has_body()) {
        writer_.Close();  // the line does not fit: it begins the next piece
        continue;
      }
      // A line longer than the limit: a piece of its own, uncut. It has no
      // break before `limit` (a CR right before it can only be a CR LF).
      TakeCarry();
      const char* line_end = FirstBreakEnd(limit, end, &open_cr_);
      if (!line_end) {
        writer_.Add({p, static_cast<std::size_t>(end - p)});
        long_line_ = true;
        return;
      }
      writer_.Add({p, static_cast<std::size_t>(line_end - p)});
      writer_.Close();
      p = line_end;
    }
  }

  void TakeCarry() {
    if (!carry_.empty()) carry_.MoveTo(writer_);
  }

  PieceWriter& writer_;
  const std::uint64_t limit_;
  Carry carry_;             // undecided bytes from earlier blocks
  bool long_line_ = false;  // a line longer than the limit is being written
  bool open_cr_ = false;    // the last block ended in a CR whose line end is unknown
};

}  // namespace

const char* FindLineBreak(const char* begin, const char* end) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const char* p = begin;
  for (; end - p >= 16; p += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
  for (; p < end; ++p) {
    if (*p == '\n' || *p == '\r') return p;
  }
  return end;
}

const char* FindLastLineBreak(const char* begin, const char* end) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const char* p = end;
  for (; p - begin >= 16; p -= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 16));
    const int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr)));
    if (mask != 0) return p - 16 + (31 - __builtin_clz(static_cast<unsigned>(mask)));
  }
  while (p > begin) {
    --p;
    if (*p == '\n' || *p == '\r') return p;
  }
  return nullptr;
}

Outcome SplitLines(const std::string& path, const TextBlocks& blocks, const LineLimit& limit,
                   const Progress& progress) {
  std::vector<FileId> inputs;
  // A piece name that leads to the input (a link left behind) must not
  // replace it.
  if (const std::optional<FileId> id = IdentityOf(path)) inputs.push_back(*id);
  return SplitLines(path, inputs, blocks, limit, progress);
}

Outcome SplitLines(const std::string& path, const std::vector<FileId>& inputs,
                   const TextBlocks& blocks, const LineLimit& limit, const Progress& progress) {
  if (limit.count < 1) throw std::invalid_argument("line split limit must be at least 1");
  if (limit.header < 0) throw std::invalid_argument("the header cannot be negative");
  if (limit.kind == LineLimit::kLines && limit.count <= limit.header) {
    throw std::invalid_argument("pieces must hold more lines than the header");
  }
  // The header's lines are taken off the text and begin every piece; the
  // rest of the block they end in is the first block of the body.
  std::string header;
  std::string_view rest;
  for (std::int64_t need = limit.header; need > 0;) {
    bool open_cr = !header.empty() && header.back() == '\r';
    const std::string_view block = blocks.next();
    if (block.empty()) break;
    const char* p = block.data();
    const char* const end = p + block.size();
    if (open_cr && *p != '\n' && --need == 0) {
      rest = block;
      break;
    }
    std::int64_t found = 0;
    const char* cut = SkipLines(p, end, need, &found, &open_cr);
    header.append(p, cut);
    need -= found;
    if (need == 0) rest = std::string_view(cut, static_cast<std::size_t>(end - cut));
  }
  if (limit.kind == LineLimit::kBytes && header.size() >= static_cast<std::uint64_t>(limit.count)) {
    throw std::invalid_argument("the header is as long as a piece or longer");
  }
  TextBlocks body = blocks;
  body.next = [&, first = true]() mutable {
    if (first) {
      first = false;
      if (!rest.empty()) return rest;
    }
    return blocks.next();
  };
  PieceSink sink(path, inputs, progress, {.hold_first = true});
  try {
    PieceWriter writer(sink, header);
    if (limit.kind == LineLimit::kLines) {
      return SplitByCount(body, writer, limit.count - limit.header);
    }
    ByteLimitSplit split(writer, limit.count);
    return split.Run(body);
  } catch (const FileError& error) {
    sink.Fail(error);
  }
}

Outcome SplitFileLines(const std::string& path, const LineLimit& limit,
                       const TextSettings& settings, const Progress& progress) {
  TextReader reader(path, settings);
  TextBlocks blocks;
  blocks.next = [&] { return reader.Next().text; };
  blocks.consumed = [&] { return reader.consumed(); };
  blocks.size = reader.size();
  Outcome outcome = SplitLines(path, {reader.file_id()}, blocks, limit, progress);
  outcome.code_page = reader.format().code_page;
  return outcome;
}

}  // namespace kelvra
