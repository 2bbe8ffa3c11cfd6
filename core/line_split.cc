#include "core/line_split.h"

#include <emmintrin.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/file_io.h"
#include "core/text_file.h"

namespace kelvra {
namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// Writes the pieces. Bytes given by Add() are views into the current block
// and are gathered into one write per piece and block. Piece 1 is kept back
// unrenamed until piece 2 begins: a text that fits into one piece is
// refused with nothing written.
class PieceWriter {
 public:
  explicit PieceWriter(const std::string& path) : path_(path) {}

  bool open() const { return current_ != nullptr; }
  std::uint64_t bytes() const { return bytes_; }

  void Add(std::string_view bytes) {
    Open();
    if (bytes.data() != run_end_) {
      Flush();
      run_begin_ = bytes.data();
    }
    run_end_ = bytes.data() + bytes.size();
    bytes_ += bytes.size();
  }

  // Bytes that outlive the block (a line carried over from the last one).
  void AddCopy(std::string_view bytes) {
    Open();
    Flush();
    current_->Write(bytes);
    bytes_ += bytes.size();
  }

  // Writes what is gathered; the block may go after this.
  void Flush() {
    if (run_end_ != run_begin_) current_->Write({run_begin_, static_cast<std::size_t>(run_end_ - run_begin_)});
    run_begin_ = run_end_ = nullptr;
  }

  void Close() {
    Flush();
    if (number_ == 1) {
      first_ = std::move(current_);
    } else {
      current_->Commit();
      ++committed_;
    }
    current_.reset();
    bytes_ = 0;
  }

  // The outcome once the text has ended (or a stop was asked for).
  SplitOutcome Finish(bool stopped) {
    if (first_ && (stopped || number_ > 1)) CommitFirst();
    if (stopped) return {SplitStatus::kStopped, committed_};
    if (number_ <= 1) return {SplitStatus::kNotLargerThanChunk, 0};
    return {SplitStatus::kDone, committed_};
  }

 private:
  void Open() {
    if (current_) return;
    ++number_;
    if (number_ == 2) CommitFirst();
    current_ = std::make_unique<OutputFile>(PieceName(path_, number_));
  }

  void CommitFirst() {
    first_->Commit();
    first_.reset();
    ++committed_;
  }

  const std::string& path_;
  std::unique_ptr<OutputFile> current_;
  std::unique_ptr<OutputFile> first_;  // piece 1, complete, not yet renamed
  std::int64_t number_ = 0;            // pieces begun
  std::int64_t committed_ = 0;         // pieces renamed into place
  std::uint64_t bytes_ = 0;            // bytes given to the current piece
  const char* run_begin_ = nullptr;
  const char* run_end_ = nullptr;
};

// Pieces of `count` lines.
class LinesPolicy {
 public:
  LinesPolicy(PieceWriter& writer, std::int64_t count) : writer_(writer), count_(count) {}

  void Segment(std::string_view bytes, bool line_ends) {
    if (!bytes.empty()) writer_.Add(bytes);
    if (line_ends && ++lines_ == count_) {
      writer_.Close();
      lines_ = 0;
    }
  }
  void EndOfBlock() { writer_.Flush(); }
  void EndOfText() {
    if (writer_.open()) writer_.Close();
  }

 private:
  PieceWriter& writer_;
  const std::int64_t count_;
  std::int64_t lines_ = 0;
};

// Pieces of at most `limit` bytes ending at line breaks. A line is taken
// into the current piece only once it is known to fit; until then its bytes
// stay where they are (in the block) or, across a block's end, in `carry_`.
// A line that cannot fit even into an empty piece is written as it comes,
// as a piece of its own.
class BytesPolicy {
 public:
  BytesPolicy(PieceWriter& writer, std::int64_t limit)
      : writer_(writer), limit_(static_cast<std::uint64_t>(limit)) {}

  void Segment(std::string_view bytes, bool line_ends) {
    if (long_line_) {
      if (!bytes.empty()) writer_.Add(bytes);
      if (line_ends) {
        writer_.Close();
        long_line_ = false;
      }
      return;
    }
    if (!bytes.empty()) {
      if (!view_begin_) view_begin_ = bytes.data();
      view_end_ = bytes.data() + bytes.size();
      line_size_ += bytes.size();
    }
    if (writer_.bytes() > 0 && writer_.bytes() + line_size_ > limit_) writer_.Close();
    if (line_size_ > limit_) {
      TakeLine();
      if (line_ends) {
        writer_.Close();
      } else {
        long_line_ = true;
      }
      return;
    }
    if (line_ends) TakeLine();
  }

  void EndOfBlock() {
    if (view_begin_) carry_.append(view_begin_, view_end_);
    view_begin_ = view_end_ = nullptr;
    writer_.Flush();
  }

  void EndOfText() {
    if (long_line_) {
      writer_.Close();
      long_line_ = false;
      return;
    }
    if (line_size_ > 0) Segment({}, true);
    if (writer_.open()) writer_.Close();
  }

 private:
  void TakeLine() {
    if (!carry_.empty()) {
      writer_.AddCopy(carry_);
      carry_.clear();
    }
    if (view_begin_) writer_.Add({view_begin_, static_cast<std::size_t>(view_end_ - view_begin_)});
    view_begin_ = view_end_ = nullptr;
    line_size_ = 0;
  }

  PieceWriter& writer_;
  const std::uint64_t limit_;
  std::string carry_;  // undecided bytes of the current line from earlier blocks
  const char* view_begin_ = nullptr;  // undecided bytes in the current block
  const char* view_end_ = nullptr;
  std::uint64_t line_size_ = 0;  // carry_ plus the view
  bool long_line_ = false;       // the current line is being written as it comes
};

// Hands the text to `policy` as line segments: each line in one or more
// segments, the last one flagged as ending the line. A CR at the end of a
// block waits for the next block to tell whether an LF belongs to it.
template <class Policy>
SplitOutcome Scan(const TextBlocks& blocks, PieceWriter& writer, Policy& policy,
                  const Progress& progress) {
  bool pending_cr = false;
  for (;;) {
    const std::string_view block = blocks.next();
    if (block.empty()) break;
    const char* p = block.data();
    const char* const end = p + block.size();
    if (pending_cr) {
      pending_cr = false;
      if (*p == '\n') {
        policy.Segment({p, 1}, true);
        ++p;
      } else {
        policy.Segment({}, true);
      }
    }
    while (p < end) {
      const char* q = FindLineBreak(p, end);
      if (q == end) {
        policy.Segment({p, static_cast<std::size_t>(end - p)}, false);
        break;
      }
      if (*q == '\r' && q + 1 == end) {
        policy.Segment({p, static_cast<std::size_t>(end - p)}, false);
        pending_cr = true;
        break;
      }
      const char* line_end = q + 1 + (*q == '\r' && q[1] == '\n');
      policy.Segment({p, static_cast<std::size_t>(line_end - p)}, true);
      p = line_end;
    }
    policy.EndOfBlock();
    const std::uint64_t done = blocks.consumed ? blocks.consumed() : 0;
    if (!ReportProgress(progress, done, std::max(done, blocks.size))) {
      return writer.Finish(/*stopped=*/true);
    }
  }
  if (pending_cr) policy.Segment({}, true);
  policy.EndOfText();
  return writer.Finish(/*stopped=*/false);
}

}  // namespace

const char* FindLineBreak(const char* begin, const char* end) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const char* p = begin;
  for (; end - p >= 16; p += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
  for (; p < end; ++p) {
    if (*p == '\n' || *p == '\r') return p;
  }
  return end;
}

SplitOutcome SplitLines(const std::string& path, const TextBlocks& blocks,
                        const LineLimit& limit, const Progress& progress) {
  if (limit.count < 1) throw std::invalid_argument("line split limit must be at least 1");
  PieceWriter writer(path);
  if (limit.kind == LineLimit::kLines) {
    LinesPolicy policy(writer, limit.count);
    return Scan(blocks, writer, policy, progress);
  }
  BytesPolicy policy(writer, limit.count);
  return Scan(blocks, writer, policy, progress);
}

SplitOutcome SplitFileLines(const std::string& path, const LineLimit& limit,
                            const CodePage& code_page, const Progress& progress) {
  InputFile input(path);
  char head[2] = {};
  const std::size_t got = input.ReadSome(head, 2);
  const bool marked = got == 2 && ((head[0] == '\xFF' && head[1] == '\xFE') ||
                                   (head[0] == '\xEF' && head[1] == '\xBB'));
  if (marked) {
    const std::string text = LoadText(path, code_page);
    bool handed = false;
    TextBlocks blocks;
    blocks.next = [&]() -> std::string_view {
      if (handed) return {};
      handed = true;
      return text;
    };
    blocks.consumed = [&] { return handed ? text.size() : 0; };
    blocks.size = text.size();
    return SplitLines(path, blocks, limit, progress);
  }
  input.Seek(0);
  auto buffer = std::make_unique<char[]>(kBlockSize);
  std::uint64_t consumed = 0;
  TextBlocks blocks;
  blocks.next = [&]() -> std::string_view {
    const std::size_t got = input.ReadSome(buffer.get(), kBlockSize);
    consumed += got;
    return {buffer.get(), got};
  };
  blocks.consumed = [&] { return consumed; };
  blocks.size = static_cast<std::uint64_t>(input.size());
  return SplitLines(path, blocks, limit, progress);
}

}  // namespace kelvra
