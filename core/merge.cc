#include "core/merge.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/file_io.h"
#include "core/needle.h"
#include "core/search.h"
#include "core/text_file.h"

namespace kelvra {
namespace {

// Progress is reported, and a stop honoured, after each block of this many
// bytes; the kernel copies a block in one go.
constexpr std::uint64_t kProgressBlock = std::uint64_t{64} << 20;
// Pipes and devices are read through a buffer of this size.
constexpr std::size_t kStreamBuffer = std::size_t{1} << 20;

// The size of a regular file, learnt without opening it (opening a pipe or
// a device can have effects of its own); 0 for anything else, which is
// counted as it is read.
std::uint64_t SizeWithoutOpening(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return 0;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

class CollectedSpans::Impl {
 public:
  ScratchFile file;
  int code_page = CodePage::kUtf8;
};

CollectedSpans::CollectedSpans() = default;
CollectedSpans::~CollectedSpans() = default;
CollectedSpans::CollectedSpans(CollectedSpans&&) noexcept = default;
CollectedSpans& CollectedSpans::operator=(CollectedSpans&&) noexcept = default;
std::uint64_t CollectedSpans::size() const { return impl_ ? impl_->file.size() : 0; }
int CollectedSpans::code_page() const { return impl_ ? impl_->code_page : CodePage::kUtf8; }
std::string CollectedSpans::ReadAll() const {
  return impl_ ? impl_->file.ReadAll() : std::string();
}

namespace {

// Where collected spans go: the output's own temporary file, or an unnamed
// scratch file when the output is not known yet or cannot be cut back.
class SpanSink {
 public:
  virtual ~SpanSink() = default;
  virtual void Write(std::string_view bytes) = 0;
  virtual std::uint64_t size() const = 0;
  virtual void TruncateTo(std::uint64_t size) = 0;
};

template <typename File>
class FileSink : public SpanSink {
 public:
  explicit FileSink(File& file) : file_(file) {}
  void Write(std::string_view bytes) override { file_.Write(bytes); }
  std::uint64_t size() const override { return Size(file_); }
  void TruncateTo(std::uint64_t size) override { file_.TruncateTo(size); }

 private:
  static std::uint64_t Size(const OutputFile& f) { return f.written(); }
  static std::uint64_t Size(const ScratchFile& f) { return f.size(); }
  File& file_;
};

// A sink whose write failure waits until the merge knows whether it has
// anything to write at all: a START that never meets its END is no span,
// and that refusal must not be hidden behind a full disk. Sizes go on being
// counted after a failure, so spans are still cut back where they would be.
template <typename File>
class HoldingSink : public SpanSink {
 public:
  explicit HoldingSink(File& file) : file_(file) {}
  void Write(std::string_view bytes) override {
    if (!failed_) {
      try {
        file_.Write(bytes);
      } catch (const FileError& error) {
        failed_.emplace(error);
      }
    }
    size_ += bytes.size();
  }
  std::uint64_t size() const override { return size_; }
  void TruncateTo(std::uint64_t size) override {
    if (size >= size_) return;
    if (!failed_) file_.TruncateTo(size);
    size_ = size;
  }
  // Throws the held failure: there are spans to write after all.
  void Check() const {
    if (failed_) throw *failed_;
  }

 private:
  File& file_;
  std::uint64_t size_ = 0;
  std::optional<FileError> failed_;
};

// Turns text of one code page into another as it streams past, holding
// back a character cut by the end of what it was given.
class Transcoder {
 public:
  Transcoder(const CodePage& from, const CodePage& to) : from_(from), to_(to) {}

  std::string Feed(std::string_view bytes, bool end) {
    held_.append(bytes);
    std::size_t whole = end ? held_.size() : WholePrefix(held_);
    std::string out =
        to_.FromUtf16Escaped(from_.ToUtf16Escaped(std::string_view(held_).substr(0, whole), false));
    held_.erase(0, whole);
    return out;
  }

 private:
  std::size_t WholePrefix(std::string_view text) const {
    return text.size() - from_.UnfinishedTail(text);
  }

  const CodePage& from_;
  const CodePage& to_;
  std::string held_;
};

// Collects the spans of one file's text as it streams past. The span being
// collected is written out as it grows, and cut back off the output when the
// file ends before its end marker does.
class SpanScanner {
 public:
  SpanScanner(SpanSink& sink, Needle& start, Needle& end, const CodePage* output)
      : sink_(sink), start_(start), end_(end), output_(output) {}

  // Returns false once the file can give no further span.
  bool Feed(std::string_view block, const CodePage& code_page) {
    const std::string& start = start_.In(code_page);
    const std::string& end = end_.In(code_page);
    if (start.empty() || end.empty()) return false;
    code_page_ = &code_page;
    if (!code_page.has_inner_bytes()) head_.clear();
    if (output_ && output_->number() != code_page.number() && !transcoder_) {
      transcoder_.emplace(code_page, *output_);
    }
    window_.append(block);
    for (;;) {
      if (!in_span_) {
        const std::size_t hit = Find(start);
        if (hit == kNone) {
          Drop(start.size());
          return true;
        }
        window_.erase(0, hit);
        head_.clear();
        from_ = 0;  // the end is looked for from the start hit itself
        in_span_ = true;
        span_begin_ = sink_.size();
        span_written_ = 0;
        continue;
      }
      const std::size_t hit = Find(end);
      if (hit == kNone) {
        Flush(end.size());
        return true;
      }
      if (hit == 0 && span_written_ == 0) {
        // The end marker begins at the start hit: this file is done.
        in_span_ = false;
        return false;
      }
      Emit(std::string_view(window_).substr(0, hit + end.size()), true);
      window_.erase(0, hit + end.size());
      head_.clear();
      from_ = 0;
      in_span_ = false;
    }
  }

  // The file has ended: a span without its end marker is not a span.
  void Finish() {
    if (in_span_) sink_.TruncateTo(span_begin_);
    in_span_ = false;
    window_.clear();
    head_.clear();
    transcoder_.reset();
  }

 private:
  static constexpr std::size_t kNone = std::string_view::npos;

  // The next hit at or after from_. A match that begins inside a
  // character is none: the search goes on behind its first byte.
  std::size_t Find(const std::string& needle) {
    std::optional<CharacterStarts> starts;
    for (;;) {
      if (from_ >= window_.size()) return kNone;
      const std::size_t hit = FindBytes(std::string_view(window_).substr(from_), needle);
      if (hit == kNone) return kNone;
      const std::size_t at = from_ + hit;
      if (!code_page_->has_inner_bytes()) return at;
      if (!starts) starts.emplace(*code_page_, window_, head_);
      if (starts->StartsAt(at)) return at;
      if (!starts->decided()) {
        from_ = at;  // the next block tells; the window keeps it
        return kNone;
      }
      from_ = at + 1;
    }
  }

  // Takes the first `n` bytes off the window, keeping the head of a
  // character they cut.
  void EraseFront(std::size_t n) {
    if (code_page_->has_inner_bytes()) head_ = CharacterStarts(*code_page_, window_, head_).Head(n);
    window_.erase(0, n);
  }

  // Forgets the bytes no start marker can begin at any more.
  void Drop(std::size_t needle_size) {
    const std::size_t n = Checked(needle_size);
    EraseFront(n);
    from_ = from_ > n ? from_ - n : 0;
  }

  // Writes the bytes of the span no end marker can begin at any more.
  void Flush(std::size_t needle_size) {
    const std::size_t n = Checked(needle_size);
    if (n == 0) return;
    Emit(std::string_view(window_).substr(0, n), false);
    span_written_ += n;
    EraseFront(n);
    from_ = from_ > n ? from_ - n : 0;
  }

  std::size_t Checked(std::size_t needle_size) const {
    const std::size_t keep = needle_size - 1 + code_page_->look_ahead();
    const std::size_t checked = window_.size() > keep ? window_.size() - keep : 0;
    return std::min(window_.size(), std::max(from_, checked));
  }

  void Emit(std::string_view bytes, bool span_ends) {
    if (transcoder_) {
      sink_.Write(transcoder_->Feed(bytes, span_ends));
    } else {
      sink_.Write(bytes);
    }
  }

  SpanSink& sink_;
  Needle& start_;
  Needle& end_;
  const CodePage* output_;  // null: no conversion
  std::optional<Transcoder> transcoder_;
  const CodePage* code_page_ = nullptr;  // of the block being scanned
  std::string head_;                     // a character begun before window_ (CharacterStarts)
  std::string window_;
  std::size_t from_ = 0;
  bool in_span_ = false;
  std::uint64_t span_begin_ = 0;
  std::uint64_t span_written_ = 0;
};

struct Collection {
  Status status = Status::kDone;
  std::string file;
  int code_page = CodePage::kUtf8;
};

// The code page the collected text is written in, and a file whose code
// page cannot hold a marker. With a code page forced, that one: every file
// is read in it. Otherwise the one every file with text beyond ASCII
// shares, else UTF-8, which holds every character; a file of plain ASCII
// (no mark, no byte above 0x7F) fits every code page and has no say.
// Both front ends ask this one rule.
Collection ChooseOutput(const std::vector<std::string>& paths, Needle& start, Needle& end,
                        const TextSettings& settings) {
  Collection result;
  if (settings.forced) {
    const CodePage code_page(settings.forced);
    start.In(code_page);
    end.In(code_page);
    if (!start.encodable() || !end.encodable()) {
      result.status = Status::kNotEncodable;
      if (!paths.empty()) result.file = paths.front();
    }
    result.code_page = settings.forced;
    return result;
  }
  int shared = 0;
  bool mixed = false;
  for (const std::string& path : paths) {
    // A pipe or a device can be read only once, and that is for its spans;
    // a code page other than the output's is converted as its spans come.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) continue;
    TextReader reader(path, settings);
    while (reader.provisional() && !reader.Next().empty()) {
    }
    const TextFormat format = reader.format();
    const CodePage code_page(format.code_page);
    start.In(code_page);
    end.In(code_page);
    if (!start.encodable() || !end.encodable()) {
      result.status = Status::kNotEncodable;
      result.file = path;
      result.code_page = format.code_page;
      return result;
    }
    // Still undecided at its end: nothing but ASCII.
    if (reader.provisional()) continue;
    if (shared == 0) {
      shared = format.code_page;
    } else if (shared != format.code_page) {
      mixed = true;
    }
  }
  result.code_page = mixed || shared == 0 ? CodePage::kUtf8 : shared;
  return result;
}

// Reads every file and feeds its blocks to a scanner. Returns kFound when
// the sink holds spans, kNotFound or kStopped otherwise.
Status ScanFiles(const std::vector<std::string>& paths, Needle& start, Needle& end,
                 const TextSettings& settings, const CodePage* output, SpanSink& sink,
                 const Progress& progress) {
  std::uint64_t total = 0;
  for (const std::string& path : paths) total += SizeWithoutOpening(path);
  std::uint64_t done = 0;
  for (const std::string& path : paths) {
    if (!ReportProgress(progress, done, total)) return Status::kStopped;
    TextReader reader(path, settings);
    SpanScanner scanner(sink, start, end, output);
    for (TextBlock block; !(block = reader.Next()).empty();) {
      if (!scanner.Feed(block.text, *block.code_page)) break;
      if (!ReportProgress(progress, done + reader.consumed(), total)) return Status::kStopped;
    }
    scanner.Finish();
    reader.CheckUnchanged();  // a file left early is checked all the same
    done += reader.size();
  }
  ReportProgress(progress, total, total);
  return sink.size() > 0 ? Status::kDone : Status::kNoSpans;
}

SpanOutcome Collect(const std::vector<std::string>& paths, Needle start, Needle end,
                    const TextSettings& settings, const Progress& progress) {
  SpanOutcome outcome;
  const Collection choice = ChooseOutput(paths, start, end, settings);
  if (choice.status != Status::kDone) {
    outcome.status = choice.status;
    outcome.file = choice.file;
    outcome.code_page = choice.code_page;
    return outcome;
  }
  auto impl = std::make_unique<CollectedSpans::Impl>();
  impl->code_page = choice.code_page;
  const CodePage output(choice.code_page);
  FileSink<ScratchFile> sink(impl->file);
  outcome.status =
      ScanFiles(paths, start, end, settings, settings.forced ? nullptr : &output, sink, progress);
  outcome.code_page = choice.code_page;
  if (outcome.status == Status::kDone) outcome.spans = CollectedSpans(std::move(impl));
  return outcome;
}

bool OutputIsInput(const std::vector<std::string>& inputs, const std::string& output) {
  for (const std::string& input : inputs)
    if (IsSameFile(input, output)) return true;
  return false;
}

}  // namespace

CollectedSpans::CollectedSpans(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SpanOutcome CollectSpans(const std::vector<std::string>& paths, std::u16string_view start_marker,
                         std::u16string_view end_marker, const TextSettings& settings,
                         const Progress& progress) {
  return Collect(paths, Needle::Typed(start_marker), Needle::Typed(end_marker), settings, progress);
}

SpanOutcome CollectSpans(const std::vector<std::string>& paths, std::string_view start_marker,
                         std::string_view end_marker, const CodePage& code_page,
                         const Progress& progress, const ReaderOptions& reading) {
  return Collect(paths, Needle::Bytes(start_marker), Needle::Bytes(end_marker),
                 TextSettings::Forced(code_page, reading), progress);
}

Outcome SaveSpans(const CollectedSpans& spans, const std::vector<std::string>& inputs,
                  const std::string& output) {
  if (OutputIsInput(inputs, output)) return {Status::kOutputIsInput, 0, spans.code_page(), {}};
  OutputFile file(output);
  if (spans.impl_) spans.impl_->file.CopyTo(file);
  file.Commit();
  return {Status::kDone, static_cast<std::int64_t>(inputs.size()), spans.code_page(), {}};
}

Outcome MergeSpans(const std::vector<std::string>& paths, std::u16string_view start_marker,
                   std::u16string_view end_marker, const TextSettings& settings,
                   const std::string& output, const Progress& progress) {
  if (OutputIsInput(paths, output)) return {Status::kOutputIsInput, 0, 0, {}};
  Needle start = Needle::Typed(start_marker);
  Needle end = Needle::Typed(end_marker);
  const Collection choice = ChooseOutput(paths, start, end, settings);
  if (choice.status != Status::kDone) return {choice.status, 0, choice.code_page, choice.file};
  const CodePage output_page(choice.code_page);
  const CodePage* convert_to = settings.forced ? nullptr : &output_page;
  const auto outcome = [&](Status status) {
    return Outcome{status, static_cast<std::int64_t>(paths.size()), choice.code_page, {}};
  };
  OutputFile out(output);
  if (!out.replaces()) {
    // A device or a pipe cannot be cut back when a span finds no end: the
    // spans gather in a scratch file first.
    ScratchFile scratch;
    HoldingSink<ScratchFile> sink(scratch);
    const Status status = ScanFiles(paths, start, end, settings, convert_to, sink, progress);
    if (status != Status::kDone) return outcome(status);
    sink.Check();
    scratch.CopyTo(out);
    out.Commit();
    return outcome(status);
  }
  // Spans go straight to the output's temporary file, renamed into place
  // only when there is something in it.
  HoldingSink<OutputFile> sink(out);
  const Status status = ScanFiles(paths, start, end, settings, convert_to, sink, progress);
  if (status != Status::kDone) return outcome(status);
  sink.Check();
  out.Commit();
  return outcome(status);
}

Outcome MergePlainFiles(const std::vector<std::string>& inputs, const std::string& output,
                        const Progress& progress) {
  // The output replaces its old file, which would then be read back as an
  // input; a name that does not exist yet counts too, as the merge would
  // create it before reading it.
  for (const std::string& input : inputs) {
    if (IsSameFile(input, output)) return {Status::kOutputIsInput, 0, 0, {}};
  }

  // Created before any input is opened, so an output that cannot be created
  // fails first; it replaces the old output only once every input is copied.
  OutputFile out(output);

  std::vector<std::uint64_t> expected(inputs.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    expected[i] = SizeWithoutOpening(inputs[i]);
    total += expected[i];
  }

  std::uint64_t done = 0;
  // True when the callback asks to stop; the old output then stays.
  auto stop = [&] { return !ReportProgress(progress, done, std::max(done, total)); };
  if (stop()) return {Status::kStopped, 0, 0, {}};

  std::unique_ptr<char[]> buffer;  // only for pipes and devices
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    InputFile in(inputs[i]);
    if (in.size_known()) {
      // The file may have changed since its size was taken. Files whose
      // size says nothing (/proc, /sys, pipes) are read to their end below.
      const auto size = static_cast<std::uint64_t>(in.size());
      total = total - expected[i] + size;
      std::uint64_t left = size;
      do {
        const std::uint64_t block = std::min(left, kProgressBlock);
        out.CopyFrom(in, block);
        left -= block;
        done += block;
        if (stop()) return {Status::kStopped, 0, 0, {}};
      } while (left > 0);
    } else {
      if (!buffer) buffer = std::make_unique<char[]>(kStreamBuffer);
      std::uint64_t since_report = 0;
      for (;;) {
        const std::size_t got = in.ReadSome(buffer.get(), kStreamBuffer);
        if (got == 0) break;
        out.Write(std::string_view(buffer.get(), got));
        done += got;
        total += got;
        since_report += got;
        if (since_report >= kProgressBlock) {
          since_report = 0;
          if (stop()) return {Status::kStopped, 0, 0, {}};
        }
      }
      if (stop()) return {Status::kStopped, 0, 0, {}};
    }
  }
  out.Commit();
  return {Status::kDone, static_cast<std::int64_t>(inputs.size()), 0, {}};
}

}  // namespace kelvra
