// The chapter split: the text cut at the lines HeadingMatcher finds to be
// headings (chapter_matcher.cc; the built-in headings are in
// chapter_headings.cc), and the table of contents.
#include "core/chapters.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/chapter_matcher.h"
#include "core/file_io.h"
#include "core/line_split.h"
#include "core/pieces.h"
#include "core/text_file.h"

namespace kelvra {
namespace {

using chapters_internal::HeadingMatcher;
using chapters_internal::Trimmed;

class Cutter {
 public:
  // `sink` is null for a dry run.
  Cutter(const ChapterOptions& options, TextReader& reader, PieceSink* sink)
      : options_(options), reader_(reader), matcher_(options.heading), sink_(sink) {}
  Cutter(const Cutter&) = delete;
  Cutter& operator=(const Cutter&) = delete;

  void Feed(std::string_view block) {
    Rekey();
    const char* p = block.data();
    const char* const end = p + block.size();
    const char* run = p;  // bytes of the current piece not yet written
    if (open_cr_) {
      open_cr_ = false;
      if (*p == '\n') ++p;  // the LF of a CR LF cut between two blocks
    }
    if (!pending_.empty()) {
      if (!CompletePending(p, end)) return;  // still undecided
      run = p;
    }
    if (long_line_ && !PassLongLine(p, end, run)) return;
    CutLines(p, end, run);
  }

  ChapterOutcome Finish() {
    if (!pending_.empty()) {
      Rekey();
      Decide(pending_);
      Emit(pending_);
      pending_.clear();
    }
    const int code_page = reader_.code_page().number();
    if (outcome_.chapters == 0) {
      // The preface alone is no split.
      if (sink_) sink_->Refuse(Status::kMarkerNotFound, code_page);
      ChapterOutcome none;
      none.status = Status::kMarkerNotFound;
      none.code_page = code_page;
      return none;
    }
    outcome_.code_page = code_page;
    if (sink_) {
      const std::int64_t counted = outcome_.count;
      static_cast<Outcome&>(outcome_) = sink_->Finish(code_page);
      outcome_.count = counted;
    }
    return outcome_;
  }

  // Stops: the piece being written is dropped.

 private:
  // The start of a line that the last block left undecided, completed from
  // the front of this one and decided once it is whole or kHeadingLook
  // long; false while it is neither.
  bool CompletePending(const char*& p, const char* end) {
    const char* e = FindLineBreak(p, end);
    const std::size_t room = kHeadingLook - pending_.size();
    const std::size_t take = std::min<std::size_t>(room, static_cast<std::size_t>(e - p));
    pending_.append(p, take);
    p += take;
    if (e == end && pending_.size() < kHeadingLook) return false;
    Decide(pending_);
    Emit(pending_);
    pending_.clear();
    long_line_ = true;  // the rest of the line, if any, follows
    return true;
  }

  // The rest of a line already decided, written as it is; false when it
  // takes up the rest of the block.
  bool PassLongLine(const char*& p, const char* end, const char* run) {
    const char* e = FindLineBreak(p, end);
    if (e == end) {
      Emit(std::string_view(run, static_cast<std::size_t>(end - run)));
      return false;
    }
    long_line_ = false;
    p = EndLine(e, end);
    if (p == nullptr) {
      Emit(std::string_view(run, static_cast<std::size_t>(end - run)));
      return false;
    }
    return true;
  }

  // The lines from `p` on, cut in front of each heading; `run` is where the
  // bytes of the current piece not yet written begin.
  void CutLines(const char* p, const char* end, const char* run) {
    matcher_.MarkBlock(p, end);
    std::size_t index = 0;  // of the line at p among the block's whole lines
    while (p < end) {
      const char* e = FindLineBreak(p, end);
      if (e == end) {
        Emit(std::string_view(run, static_cast<std::size_t>(p - run)));
        if (static_cast<std::size_t>(end - p) < kHeadingLook) {
          pending_.assign(p, static_cast<std::size_t>(end - p));
        } else {
          Decide(std::string_view(p, kHeadingLook));
          Emit(std::string_view(p, static_cast<std::size_t>(end - p)));
          long_line_ = true;
        }
        return;
      }
      const std::string_view line(p, std::min<std::size_t>(e - p, kHeadingLook));
      const bool heading = matcher_.IsHeadingLine(index, line);
      ++index;
      if (heading) {
        Emit(std::string_view(run, static_cast<std::size_t>(p - run)));
        run = p;
        Cut(line);
      }
      p = EndLine(e, end);
      if (p == nullptr) break;  // a CR ends the block
    }
    Emit(std::string_view(run, static_cast<std::size_t>(end - run)));
  }

  // The line [p, e) ends at the break e points to; returns where the next
  // line starts, or null when the break is a CR at the end of the block
  // (its LF, if any, comes first in the next one).
  const char* EndLine(const char* e, const char* end) {
    ++line_;
    if (*e == '\n') return e + 1;
    if (e + 1 == end) {
      open_cr_ = true;
      return nullptr;
    }
    return e + 1 + (e[1] == '\n');
  }

  void Rekey() { matcher_.Rekey(reader_.code_page().number()); }

  // A line at the start of the pending bytes, decided once it is whole or
  // kHeadingLook long.
  void Decide(std::string_view bytes) {
    std::string_view line = bytes.substr(0, std::min(bytes.size(), kHeadingLook));
    const std::size_t cut = line.find_first_of("\r\n");
    if (cut != std::string_view::npos) line = line.substr(0, cut);
    if (matcher_.IsHeading(line)) Cut(line);
  }

  // A heading starts here: a new piece when its group begins.
  void Cut(std::string_view line) {
    const bool new_piece = outcome_.chapters % options_.every == 0;
    ++outcome_.chapters;
    if (!new_piece) return;
    if (sink_ && sink_->open()) sink_->Cut();
    open_new_ = true;
    const std::u16string_view text = matcher_.Decode(line);
    outcome_.contents.push_back({outcome_.count + 1, line_, std::u16string(Trimmed(text))});
  }

  void Emit(std::string_view bytes) {
    if (bytes.empty()) return;
    if (open_new_ || outcome_.count == 0) {
      if (outcome_.count == 0 && !open_new_) {
        outcome_.contents.push_back({1, 1, std::u16string()});  // the preface
      }
      open_new_ = false;
      ++outcome_.count;
    }
    if (sink_) sink_->Write(bytes);
  }

  const ChapterOptions& options_;
  TextReader& reader_;
  HeadingMatcher matcher_;
  PieceSink* sink_;
  bool open_new_ = false;   // the next bytes begin a new piece
  bool open_cr_ = false;    // the last block ended with a CR
  bool long_line_ = false;  // inside a line already decided
  std::string pending_;     // the start of a line still undecided
  std::uint64_t line_ = 1;  // the line p is in
  ChapterOutcome outcome_;
};

}  // namespace

std::string CheckHeadingPattern(std::u16string_view pattern) {
  std::string error;
  chapters_internal::Compile(pattern, &error);
  return error;
}

ChapterOutcome SplitChapters(const std::string& path, const ChapterOptions& options,
                             const TextSettings& settings, const Progress& progress) {
  if (options.every < 1) throw std::invalid_argument("every must be at least 1");
  TextReader reader(path, settings);
  std::optional<PieceSink> sink;
  if (!options.dry_run)
    sink.emplace(path, std::vector<FileId>{reader.file_id()}, progress,
                 PieceSink::Options{.hold_first = true});
  try {
    Cutter cutter(options, reader, sink ? &*sink : nullptr);
    for (TextBlock block; !(block = reader.Next()).empty();) {
      cutter.Feed(block.text);
      if (!ReportProgress(progress, reader.consumed(), reader.size())) {
        ChapterOutcome stopped;
        if (sink) static_cast<Outcome&>(stopped) = sink->Stop(reader.code_page().number());
        stopped.status = Status::kStopped;
        stopped.code_page = reader.code_page().number();
        return stopped;
      }
    }
    return cutter.Finish();
  } catch (const FileError& error) {
    if (sink) sink->Fail(error);
    throw;
  }
}

}  // namespace kelvra
