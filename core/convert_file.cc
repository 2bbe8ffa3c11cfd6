// Converting a file (kelvra-cli convert): the source read as every text job
// reads it, the transcoder's output written whole, and a refusal placed on
// its line.
#include "core/convert.h"

#include <memory>
#include <vector>

#include "core/codepage.h"
#include "core/convert_tables.h"
#include "core/file_io.h"
#include "core/text_file.h"

namespace kelvra {
namespace {

using convert_internal::Kind;
using convert_internal::KindOf;

constexpr std::size_t kReadSize = std::size_t{1} << 20;

// The source of a conversion: the working text of a TextReader, or for a
// file with a mark, its raw bytes after the mark.
class Source {
 public:
  Source(const std::string& path, const TextSettings& settings) {
    reader_ = std::make_unique<TextReader>(path, settings);
    const TextKind mark = reader_->format().mark;
    if (mark == TextKind::kPlain) return;
    reader_.reset();
    raw_ = std::make_unique<InputFile>(path);
    skip_ = mark == TextKind::kUtf16Le ? 2 : 3;
    from_ = mark == TextKind::kUtf16Le ? kCodePageUtf16Le : CodePage::kUtf8;
    char head[3];
    raw_->ReadExactly(head, skip_);
    buffer_.resize(kReadSize);
  }

  // The next block, empty at the end.
  std::string_view Next() {
    if (reader_) return reader_->Next().text;
    const std::size_t n = raw_->ReadSome(buffer_.data(), buffer_.size());
    consumed_ += n;
    return {buffer_.data(), n};
  }
  // The code page of the block Next() last handed out.
  int from() const { return reader_ ? reader_->code_page().number() : from_; }
  // Bytes in front of the text (the mark), which offsets count.
  std::uint64_t skip() const { return skip_; }
  std::uint64_t consumed() const { return reader_ ? reader_->consumed() : consumed_ + skip_; }
  std::uint64_t size() const {
    return reader_ ? reader_->size() : static_cast<std::uint64_t>(raw_->size());
  }

 private:
  std::unique_ptr<TextReader> reader_;
  std::unique_ptr<InputFile> raw_;
  std::vector<char> buffer_;
  std::uint64_t skip_ = 0;
  std::uint64_t consumed_ = 0;
  int from_ = 0;
};

// The line (from 1) holding source offset `offset`: line breaks (LF, CR LF,
// lone CR) before it, counted in a second reading, as problems are rare.
std::uint64_t LineAt(const std::string& path, const TextSettings& settings, std::uint64_t offset) {
  Source source(path, settings);
  const std::size_t unit = source.from() == kCodePageUtf16Le ? 2 : 1;
  std::uint64_t at = source.skip();
  std::uint64_t line = 1;
  bool cr = false;
  std::string pending;  // half a UTF-16 unit
  for (std::string_view block; at < offset && !(block = source.Next()).empty();) {
    pending.append(block);
    std::size_t i = 0;
    for (; i + unit <= pending.size() && at < offset; i += unit, at += unit) {
      const char c = pending[i];
      const bool other = unit == 2 && pending[i + 1] != 0;
      const bool lf = c == '\n' && !other;
      if (cr && !lf) ++line;
      cr = c == '\r' && !other;
      if (lf) ++line;
    }
    pending.erase(0, i);
  }
  return line + (cr ? 1 : 0);
}

// The byte-order mark of code page `to`, where it has one.
void WriteMark(OutputFile& file, int to) {
  switch (KindOf(to)) {
    case Kind::kUtf8:
      file.Write("\xEF\xBB\xBF");
      break;
    case Kind::kUtf16Le:
      file.Write("\xFF\xFE");
      break;
    case Kind::kUtf16Be:
      file.Write("\xFE\xFF");
      break;
    case Kind::kTable:
      break;
  }
}

}  // namespace

ConvertOutcome ConvertFile(const std::string& path, const std::string& output,
                           const ConvertOptions& options, const TextSettings& settings,
                           const Progress& progress) {
  Source source(path, settings);
  ConvertOutcome outcome;
  Transcoder transcoder(source.from(), options.to, options.lossy);
  OutputFile file(output);
  if (options.mark) WriteMark(file, options.to);
  auto refuse = [&] {
    outcome.status = Status::kNotConvertible;
    outcome.problem = transcoder.problem();
    outcome.problem.offset += source.skip();
    outcome.code_page = transcoder.from();
    outcome.problem.line = LineAt(path, settings, outcome.problem.offset);
    return outcome;
  };
  std::string_view converted;
  for (std::string_view block; !(block = source.Next()).empty();) {
    if (source.from() != transcoder.from()) transcoder.SetSource(source.from());
    if (!transcoder.Feed(block, &converted)) return refuse();
    file.Write(converted);
    if (!ReportProgress(progress, source.consumed(), source.size())) {
      outcome.status = Status::kStopped;
      return outcome;
    }
  }
  if (!transcoder.Finish(&converted)) return refuse();
  file.Write(converted);
  file.Commit();
  outcome.code_page = source.from();
  outcome.replaced = transcoder.replaced();
  return outcome;
}

}  // namespace kelvra
