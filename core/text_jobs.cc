#include "core/text_jobs.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "core/convert.h"
#include "core/replace_preview.h"
#include "core/text_file.h"
#include "core/text_tools.h"

namespace kelvra {
namespace {

// The tools' output is produced and written in slices of this many input
// bytes, so it never has to exist whole in memory.
constexpr std::size_t kToolSlice = std::size_t{1} << 20;

bool IsAscii(std::u16string_view text) {
  for (char16_t unit : text)
    if (unit >= 0x80) return false;
  return true;
}

bool HasLineBreak(std::u16string_view text) {
  return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

Outcome Refused(Status status, int code_page, const std::string& file) {
  return {status, 0, code_page, file};
}

// What the steps of a job give: a refusal that ends it, or nothing.
using Refusal = std::optional<Outcome>;

// Where the result of a replace to an output goes: the sink, or a file
// replaced only once all of it is written. Output can be held back (in an
// unnamed temporary file) while a refusal may still come, so a refusal
// writes nothing even where nothing can be taken back.
class TextOutput {
 public:
  TextOutput(const std::string& path, const TextSink& sink) : sink_(sink) {
    if (!path.empty()) file_.emplace(path);
  }
  // True when a result can still be dropped unseen: it goes to a
  // temporary file that only Commit() puts in place.
  bool replaces() const { return file_ && file_->replaces(); }
  // Holds what is written back (where it could not be dropped) until
  // Release().
  void Hold() {
    if (!replaces()) held_ = std::make_unique<ScratchFile>();
  }
  void Release() {
    if (!held_) return;
    const std::unique_ptr<ScratchFile> held = std::move(held_);
    held->CopyTo([this](std::string_view bytes) { Write(bytes); });
  }
  void Write(std::string_view bytes) {
    if (held_) {
      held_->Write(bytes);
    } else if (file_) {
      file_->Write(bytes);
    } else {
      sink_.write(bytes);
    }
  }
  void Commit() {
    Release();
    if (file_) file_->Commit();
  }

 private:
  const TextSink& sink_;
  std::optional<OutputFile> file_;
  std::unique_ptr<ScratchFile> held_;
};

// The texts put into the code page in effect, and a replacer keyed with
// them, rekeyed when the page changes.
class KeyedReplacer {
 public:
  KeyedReplacer(const ReplaceRequest& request, StreamReplacer::Sink sink)
      : request_(request), sink_(std::move(sink)) {}

  // False when `code_page` cannot hold one of the texts.
  bool Key(const CodePage& code_page) {
    if (keyed_ == code_page.number()) return true;
    if (!code_page.EncodeTyped(request_.search, search_) ||
        !code_page.EncodeTyped(request_.replacement, replacement_))
      return false;
    keyed_ = code_page.number();
    if (replacer_) {
      replacer_->Rekey(search_, replacement_, code_page);
    } else {
      replacer_.emplace(search_, replacement_, code_page, sink_);
    }
    return true;
  }
  void Feed(std::string_view text) { replacer_->Feed(text); }
  void Finish() { replacer_->Finish(); }
  std::uint64_t hits() const { return replacer_ ? replacer_->hits() : 0; }

 private:
  const ReplaceRequest& request_;
  StreamReplacer::Sink sink_;
  int keyed_ = 0;  // the code page the texts are in
  std::string search_, replacement_;
  std::optional<StreamReplacer> replacer_;
};

// One replace: the reader, the replacer, and what the target needs.
class ReplaceRun {
 public:
  ReplaceRun(const ReplaceRequest& request, const TextSettings& settings, const Progress& progress)
      : request_(request), settings_(settings), progress_(progress), reader_(request.file, settings) {}

  Outcome ToOutput(const TextSink& sink);
  Outcome InPlace(const std::function<void(const ChangedLine&)>& lines);

 private:
  Refusal LookAhead(KeyedReplacer& keyed, TextOutput* output);
  Refusal Stream(KeyedReplacer& keyed, const std::function<void(std::string_view)>& before);
  Outcome Done(const KeyedReplacer& keyed) const {
    return {Status::kDone, static_cast<std::int64_t>(keyed.hits()),
            reader_.code_page().number(), request_.file};
  }
  Refusal Unchanged() const;
  std::string MarkBytes(TextKind mark) const;
  void WriteBackup() const;

  const ReplaceRequest& request_;
  const TextSettings& settings_;
  const Progress& progress_;
  TextReader reader_;
  std::optional<CodePage> ahead_;
};

// Until the file's code page is known, whether it holds texts that are not
// ASCII is not, and what they are in it. A file is looked at ahead of the
// job, as far as its first byte above 0x7F, and the texts are put into its
// code page from the first block on (the ASCII before that byte reads the
// same in every candidate), so one result never mixes two code pages; what
// a pipe gives is held back where it cannot be taken back (`output`), so a
// refusal writes nothing.
Refusal ReplaceRun::LookAhead(KeyedReplacer& keyed, TextOutput* output) {
  if (!reader_.provisional() || (IsAscii(request_.search) && IsAscii(request_.replacement)))
    return {};
  if (reader_.size() == 0) {
    if (output) output->Hold();
    return {};
  }
  ahead_.emplace(IdentifyFile(request_.file, settings_).code_page);
  if (!keyed.Key(*ahead_)) return Refused(Status::kNotEncodable, ahead_->number(), request_.file);
  return {};
}

// Feeds the whole text through the replacer; `before` sees each block
// before the replacer does.
Refusal ReplaceRun::Stream(KeyedReplacer& keyed,
                           const std::function<void(std::string_view)>& before) {
  for (TextBlock block; !(block = reader_.Next()).empty();) {
    const CodePage& code_page = ahead_ && reader_.provisional() ? *ahead_ : *block.code_page;
    if (!keyed.Key(code_page))
      return Refused(Status::kNotEncodable, code_page.number(), request_.file);
    if (!ReportProgress(progress_, reader_.consumed(), reader_.size()))
      return Refused(Status::kStopped, 0, request_.file);
    before(block.text);
    keyed.Feed(block.text);
  }
  if (!keyed.Key(reader_.code_page()))
    return Refused(Status::kNotEncodable, reader_.code_page().number(), request_.file);
  keyed.Finish();
  return {};
}

// Another writer's finished rewrite of the file must not be lost under a
// result made from the old one.
Refusal ReplaceRun::Unchanged() const {
  try {
    reader_.CheckUnchanged();
  } catch (const FileError&) {
    return Refused(Status::kChangedWhileRead, 0, request_.file);
  }
  return {};
}

Outcome ReplaceRun::ToOutput(const TextSink& sink) {
  if (Outcome checked = CheckReplaceTexts(request_); checked.status != Status::kDone)
    return checked;
  if (request_.output.empty() && sink.file && *sink.file == reader_.file_id())
    return Refused(Status::kOutputIsInput, 0, request_.file);
  TextOutput output(request_.output, sink);
  const std::optional<FileId> target = IdentityOf(request_.output);
  const bool in_place = !request_.output.empty() && target && *target == reader_.file_id();
  if (in_place && !output.replaces()) return Refused(Status::kOutputIsInput, 0, request_.output);
  KeyedReplacer keyed(request_, [&](std::string_view bytes) { output.Write(bytes); });
  if (Refusal refused = LookAhead(keyed, &output)) return *refused;
  Refusal refused = Stream(keyed, [&](std::string_view) {
    if (!reader_.provisional()) output.Release();
  });
  if (!refused && in_place) refused = Unchanged();
  if (refused) return *refused;
  output.Commit();
  return Done(keyed);
}

// A file with a byte-order mark is read decoded; in place it gets its mark
// and its encoding back. Only a UTF-8 working text holds every character
// of it.
Outcome ReplaceRun::InPlace(const std::function<void(const ChangedLine&)>& lines) {
  const bool dry = request_.target == ReplaceRequest::Target::kDryRun;
  const TextKind mark = reader_.format().mark;
  std::optional<LineChanges> changes;
  std::optional<OutputFile> output;
  std::optional<Transcoder> encode_back;
  const std::string cannot_encode_back = request_.file + ": the text cannot be written back in UTF-16";
  if (dry) {
    changes.emplace([&](std::uint64_t line, std::string_view before, std::string_view after,
                        bool cut) {
      if (lines) lines({line, before, after, cut, reader_.code_page()});
    });
  } else {
    if (mark != TextKind::kPlain) {
      if (reader_.code_page().number() != CodePage::kUtf8)
        return Refused(Status::kMarkNeedsUtf8, reader_.code_page().number(), request_.file);
      if (mark == TextKind::kUtf16Le) encode_back.emplace(CodePage::kUtf8, kCodePageUtf16Le, false);
    }
    const std::string mark_bytes = MarkBytes(mark);
    output.emplace(request_.file);  // renamed over the file once whole
    output->Write(mark_bytes);
  }
  KeyedReplacer keyed(request_, [&](std::string_view bytes) {
    if (changes) {
      changes->After(bytes);
      return;
    }
    // The working text came from UTF-16: every character goes back.
    if (encode_back && !encode_back->Feed(bytes, &bytes)) throw FileError(cannot_encode_back);
    output->Write(bytes);
  });
  if (Refusal refused = LookAhead(keyed, nullptr)) return *refused;
  Refusal refused = Stream(keyed, [&](std::string_view text) {
    if (changes) changes->Before(text);
  });
  if (refused) return *refused;
  if (changes) {
    changes->Finish();
    return Done(keyed);
  }
  std::string_view tail;
  if (encode_back && !encode_back->Finish(&tail)) throw FileError(cannot_encode_back);
  output->Write(tail);
  if (Refusal changed = Unchanged()) return *changed;
  if (!request_.backup.empty()) WriteBackup();
  output->Commit();
  return Done(keyed);
}

// The mark as the file has it: a UTF-8 mark is known by its first two
// bytes and takes a third whatever it is, which the text does not hold, so
// only the file can give it back.
std::string ReplaceRun::MarkBytes(TextKind mark) const {
  InputFile head(request_.file);
  std::string bytes(MarkSize(mark, 3), '\0');
  std::size_t got = 0;
  for (std::size_t n; got < bytes.size() && (n = head.ReadSome(&bytes[got], bytes.size() - got));)
    got += n;
  bytes.resize(got);  // a file that is its mark's first two bytes only
  return bytes;
}

// The file as it is now, beside it under its name + the suffix, whole
// before the result takes its place.
void ReplaceRun::WriteBackup() const {
  InputFile original(request_.file);
  OutputFile backup(request_.file + request_.backup);
  backup.CopyFrom(original, static_cast<std::uint64_t>(original.size()));
  backup.Commit();
}

std::string ApplyTool(TextTool tool, std::string_view text, const CodePage& code_page,
                      std::string* head) {
  switch (tool) {
    case TextTool::kByteValues:
      return FormatByteValues(text);
    case TextTool::kUpper:
      return ToUpperAscii(text, code_page, head);
    case TextTool::kLower:
      return ToLowerAscii(text, code_page, head);
  }
  return {};
}

}  // namespace

Outcome CheckReplaceTexts(const ReplaceRequest& request) {
  if (request.search.empty()) return Refused(Status::kNoSearch, 0, request.file);
  if (request.target == ReplaceRequest::Target::kDryRun &&
      (HasLineBreak(request.search) || HasLineBreak(request.replacement)))
    throw std::invalid_argument("a dry run shows lines: the texts may not hold a line break");
  return {};
}

Outcome RunReplace(const ReplaceRequest& request, const TextSettings& settings,
                   const TextSink& sink, const std::function<void(const ChangedLine&)>& lines,
                   const Progress& progress) {
  if (request.target == ReplaceRequest::Target::kOutput)
    return ReplaceRun(request, settings, progress).ToOutput(sink);
  if (request.target == ReplaceRequest::Target::kInPlace && request.file == "-")
    throw std::invalid_argument("standard input cannot be replaced in place");
  if (Outcome checked = CheckReplaceTexts(request); checked.status != Status::kDone)
    return checked;
  return ReplaceRun(request, settings, progress).InPlace(lines);
}

// Each output byte depends on one input byte and the character it belongs
// to, which `head` carries across the ends of slices.
Outcome RunTextTool(TextTool tool, const std::string& file, const TextSettings& settings,
                    const TextSink& sink, const Progress& progress) {
  TextReader reader(file, settings);
  if (sink.file && *sink.file == reader.file_id())
    return Refused(Status::kOutputIsInput, 0, file);
  std::string head;
  for (TextBlock block; !(block = reader.Next()).empty();) {
    if (!ReportProgress(progress, reader.consumed(), reader.size()))
      return Refused(Status::kStopped, 0, file);
    for (std::string_view rest = block.text; !rest.empty();) {
      const std::string_view slice = rest.substr(0, kToolSlice);
      sink.write(ApplyTool(tool, slice, *block.code_page, &head));
      rest.remove_prefix(slice.size());
    }
  }
  return {Status::kDone, 0, reader.code_page().number(), file};
}

}  // namespace kelvra
