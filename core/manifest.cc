#include "core/manifest.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/file_io.h"
#include "core/text_file.h"

namespace kelvra {
namespace {

constexpr std::string_view kHeader =
    "# Kelvra split: the pieces in order, then the whole input. Check with\n"
    "# sha256sum -c in this folder; each size comment is for the line after it.\n";
constexpr std::string_view kSizeComment = "# size ";
constexpr std::string_view kWholeComment = "# whole ";

std::string BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Where a name listed in the manifest lies: in the manifest's folder (the
// name is plain, IsPlainName).
std::string ResolveBeside(const std::string& manifest_path, const std::string& name) {
  const auto slash = manifest_path.rfind('/');
  if (slash == std::string::npos) return name;
  return manifest_path.substr(0, slash + 1) + name;
}

// sha256sum's escaping: only these three bytes would break a line apart.
// The fast form escapes only where it must (see the header).
bool NeedsEscape(std::string_view name, HashKind kind) {
  return name.find_first_of(kind == HashKind::kSha256 ? "\\\n\r" : "\n\r") !=
         std::string_view::npos;
}

std::string Escape(std::string_view name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool Unescape(std::string_view name, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      out += name[i];
      continue;
    }
    if (++i == name.size()) return false;
    switch (name[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

bool IsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool ParseSize(std::string_view text, std::int64_t& size) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && size >= 0;
}

void AppendLine(std::string& out, const ManifestLine& line, std::string_view comment,
                HashKind kind) {
  if (kind == HashKind::kSha256 && line.size >= 0) {
    out += comment;
    out += std::to_string(line.size);
    out += '\n';
  }
  const bool escaped = NeedsEscape(line.name, kind);
  if (escaped) out += '\\';
  out += line.sum;
  out += "  ";
  out += escaped ? Escape(line.name) : line.name;
  out += '\n';
}

[[noreturn]] void ThrowNotRegular(const std::string& path) {
  throw FileError("Cannot open file \"" + FullPath(path) + "\". Not a regular file");
}

// What a listed name is, looked at without opening it: nothing (missing),
// or a regular file of the given size. Anything else, a symbolic link
// included, is refused: opening a FIFO would wait for a writer, a device
// could be endless, and a link could lead out of the folder.
std::optional<std::int64_t> LookAt(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (error) ThrowOpenError(path, error.value());
  if (!std::filesystem::is_regular_file(status)) ThrowNotRegular(path);
  const auto size = std::filesystem::file_size(path, error);
  if (error && error.value() == ENOENT) return std::nullopt;
  if (error) ThrowOpenError(path, error.value());
  return static_cast<std::int64_t>(size);
}

// Opens a listed file that LookAt() found regular. With `strict`, makes
// sure that what was opened is still that: a regular file under that very
// name, not a link put there meanwhile (two more looks at the name, so
// only the copy that writes the output pays for them; checking only reads).
std::unique_ptr<InputFile> OpenRegular(const std::string& path, bool strict) {
  auto file = std::make_unique<InputFile>(path);
  if (!file->is_regular()) ThrowNotRegular(path);
  if (!strict) return file;
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status) || IdentityOf(path) != file->id()) {
    ThrowNotRegular(path);
  }
  return file;
}

// A piece that is the output file, met while the pieces are hashed.
struct OutputIsPiece {
  std::string path;
};

// Piece lines are checked in batches of this many: their state, and the
// sums of their files, are all that is held at a time (about 3 MiB).
std::size_t g_batch = 16384;
// Bytes read from the manifest at a time, and written to it.
constexpr std::size_t kBufferSize = 64 << 10;

// The input's identity, so that a manifest name that leads to the input
// (a link left by someone) does not replace it.
std::vector<FileId> InputIds(const std::string& input) {
  std::vector<FileId> ids;
  if (const std::optional<FileId> id = IdentityOf(input)) ids.push_back(*id);
  return ids;
}

VerifyOutcome Verdict(Status status, std::string file = {}, std::int64_t pieces = 0) {
  VerifyOutcome outcome;
  outcome.status = status;
  outcome.count = pieces;
  outcome.file = std::move(file);
  return outcome;
}

}  // namespace

std::string ManifestPath(std::string_view input, HashKind kind) {
  return std::string(input) + "." + std::string(HashName(kind));
}

std::string FormatManifest(const Manifest& manifest) {
  std::string text(manifest.kind == HashKind::kSha256 ? kHeader : "");
  for (const ManifestLine& line : manifest.pieces) {
    AppendLine(text, line, kSizeComment, manifest.kind);
  }
  AppendLine(text, manifest.whole, kWholeComment, manifest.kind);
  return text;
}

void SetManifestBatchForTests(std::size_t pieces) { g_batch = std::max<std::size_t>(pieces, 1); }

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// ---------------------------------------------------------------------------

ManifestReader::ManifestReader(InputFile& file)
    : file_(&file), buffer_(std::make_unique<char[]>(kBufferSize)) {}

ManifestReader::ManifestReader(std::string_view text) : data_(text), at_end_(true) {}

bool ManifestReader::Fail(const std::string& why) {
  error_ = "line " + std::to_string(number_) + ": " + why;
  done_ = true;
  return false;
}

// The next line without its line feed; false when there is none. Of a line
// longer than kMaxLine only the first kMaxLine + 1 bytes are kept.
bool ManifestReader::RawLine(std::string_view& line) {
  line_.clear();
  bool any = false;
  for (;;) {
    if (data_.empty()) {
      if (at_end_) break;
      const std::size_t got = file_->ReadSome(buffer_.get(), kBufferSize);
      if (got == 0) {
        at_end_ = true;
        break;
      }
      data_ = {buffer_.get(), got};
    }
    any = true;
    const auto newline = data_.find('\n');
    const std::string_view part = data_.substr(0, newline);
    if (line_.size() <= kMaxLine) line_.append(part.substr(0, kMaxLine + 1 - line_.size()));
    if (newline != std::string_view::npos) {
      data_.remove_prefix(newline + 1);
      break;
    }
    data_ = {};
  }
  if (!any) return false;
  ++number_;
  line = line_;
  return true;
}

ManifestReader::Parsed ManifestReader::Parse(std::string_view line, ManifestLine& entry,
                                             bool& whole) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return Parsed::kNothing;
  if (line[0] == '#') {
    std::int64_t size = -1;
    if (line.starts_with(kSizeComment) && ParseSize(line.substr(kSizeComment.size()), size)) {
      pending_size_ = size;
      pending_whole_ = false;
    } else if (line.starts_with(kWholeComment) &&
               ParseSize(line.substr(kWholeComment.size()), size)) {
      pending_size_ = size;
      pending_whole_ = true;
    }
    return Parsed::kNothing;  // any other comment, however long, is a remark
  }
  const auto fail = [&](const char* why) {
    Fail(why);
    return Parsed::kError;
  };
  if (line.size() > kMaxLine) return fail("too long for a checksum line");
  const bool escaped = line[0] == '\\';
  if (escaped) line.remove_prefix(1);
  if (!sums_seen_) {
    sums_seen_ = true;
    kind_ = line.find(' ') == HashDigits(HashKind::kXxh128) ? HashKind::kXxh128 : HashKind::kSha256;
  }
  const std::size_t digits = HashDigits(kind_);
  if (line.size() < digits + 2 || !IsHex(line.substr(0, digits)) || line[digits] != ' ' ||
      (line[digits + 1] != ' ' && line[digits + 1] != '*')) {
    return fail("not a checksum line (\"<hex digits>  <name>\")");
  }
  entry.sum = std::string(line.substr(0, digits));
  std::transform(entry.sum.begin(), entry.sum.end(), entry.sum.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c); });
  const std::string_view name = line.substr(digits + 2);
  if (escaped ? !Unescape(name, entry.name) : (entry.name = name, false)) {
    return fail("bad escape in the name");
  }
  if (entry.name.empty()) return fail("no file name");
  if (!IsPlainName(entry.name)) return fail("not the name of a file in the manifest's own folder");
  entry.size = pending_size_;
  whole = pending_whole_;
  pending_size_ = -1;
  pending_whole_ = false;
  return Parsed::kEntry;
}

bool ManifestReader::Next(ManifestLine& piece) {
  // A line under "# whole" is the whole input's; without one, the last sum
  // line is. So an unmarked line is held until the next one shows that it
  // was not the last.
  while (!done_) {
    std::string_view raw;
    if (!RawLine(raw)) {
      done_ = true;
      if (!marked_ && !held_) return Fail("no checksum line");
      if (!marked_) {
        whole_ = std::move(held_line_);
        held_ = false;
      }
      break;
    }
    ManifestLine entry;
    bool whole = false;
    const Parsed parsed = Parse(raw, entry, whole);
    if (parsed == Parsed::kError) return false;
    if (parsed == Parsed::kNothing) continue;
    if (whole) {
      if (marked_) return Fail("a second line for the whole input");
      marked_ = true;
      whole_ = std::move(entry);
      continue;
    }
    if (held_) {
      piece = std::exchange(held_line_, std::move(entry));
      return true;
    }
    held_ = true;
    held_line_ = std::move(entry);
  }
  if (held_ && ok()) {  // the last sum line, under a marked whole line elsewhere
    held_ = false;
    piece = std::move(held_line_);
    return true;
  }
  return false;
}

ManifestParse ParseManifest(std::string_view text) {
  ManifestParse result;
  ManifestReader reader(text);
  ManifestLine line;
  while (reader.Next(line)) result.manifest.pieces.push_back(line);
  result.ok = reader.ok();
  result.error = reader.error();
  result.manifest.kind = reader.kind();
  result.manifest.whole = reader.whole();
  return result;
}

// ---------------------------------------------------------------------------

ManifestWriter::ManifestWriter(const std::string& path, HashKind kind,
                               std::span<const FileId> inputs)
    : out_(path, OutputFile::Mode::kReplace, inputs), kind_(kind) {
  if (kind_ == HashKind::kSha256) buffer_ = kHeader;
}

void ManifestWriter::AddPiece(const ManifestLine& line) {
  AppendLine(buffer_, line, kSizeComment, kind_);
  if (buffer_.size() >= kBufferSize) Flush();
}

void ManifestWriter::Commit(const ManifestLine& whole) {
  AppendLine(buffer_, whole, kWholeComment, kind_);
  Flush();
  out_.Commit();
}

void ManifestWriter::Flush() {
  out_.Write(buffer_);
  buffer_.clear();
}

Manifest SplitManifest(const std::string& input, HashKind kind, const std::vector<FileSum>& pieces,
                       const FileSum& whole) {
  Manifest manifest;
  manifest.kind = kind;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    manifest.pieces.push_back({BaseName(PieceName(input, static_cast<std::int64_t>(i + 1))),
                               pieces[i].sum, static_cast<std::int64_t>(pieces[i].size)});
  }
  manifest.whole = {BaseName(input), whole.sum, static_cast<std::int64_t>(whole.size)};
  return manifest;
}

void WriteManifest(const std::string& path, const Manifest& manifest) {
  WriteWholeFile(path, FormatManifest(manifest));
}

Outcome SplitBinaryWithManifest(const std::string& path, std::int64_t file_size, std::int64_t chunk,
                                HashKind kind, const Progress& progress) {
  const std::vector<FileId> inputs = InputIds(path);
  ManifestWriter writer(ManifestPath(path, kind), kind, inputs);
  std::int64_t number = 0;
  // What the pieces hold, not what the size query said: a file whose size
  // the kernel does not know (/proc) is read to its end.
  std::int64_t whole_size = 0;
  // Each piece's line goes out as soon as its sum is known: nothing here
  // grows with the number of pieces.
  PieceSums sums(kind, [&](std::string_view sum, std::uint64_t size) {
    writer.AddPiece(
        {BaseName(PieceName(path, ++number)), std::string(sum), static_cast<std::int64_t>(size)});
    whole_size += static_cast<std::int64_t>(size);
  });
  const Outcome outcome = SplitBinary(path, file_size, chunk, progress, &sums);
  if (outcome.status != Status::kDone) {
    // No manifest is written: whatever the sums met, a stop stays a stop.
    try {
      sums.Finish();
    } catch (const FileError&) {
    }
    return outcome;
  }
  sums.Finish();
  writer.Commit({BaseName(path), sums.whole_sum(), whole_size});
  return outcome;
}

void WriteManifestAfterSplit(const std::string& input, std::int64_t pieces, HashKind kind,
                             const Progress& progress) {
  const std::vector<FileId> inputs = InputIds(input);
  ManifestWriter writer(ManifestPath(input, kind), kind, inputs);

  // The input is the longest file: it is read on a thread of its own from
  // the start, beside the pieces, which three more read in batches.
  std::uint64_t input_size = 0;
  {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(input, ignored);
    if (!ignored) input_size = static_cast<std::uint64_t>(size);
  }
  std::atomic<std::uint64_t> input_done{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> input_finished{false};
  FileSum whole;
  std::exception_ptr input_error;
  std::thread input_thread([&] {
    try {
      InputFile in(input);
      Hasher hasher(kind);
      auto buffer = std::make_unique<char[]>(PieceSums::kBlockSize);
      while (!stop) {
        const std::size_t got = in.ReadSome(buffer.get(), PieceSums::kBlockSize);
        if (got == 0) break;
        hasher.Update({buffer.get(), got});
        whole.size += got;
        input_done += got;
      }
      whole.sum = hasher.FinishHex();
    } catch (...) {
      input_error = std::current_exception();
    }
    input_finished = true;
  });
  struct Joiner {
    std::thread& thread;
    std::atomic<bool>& stop;
    ~Joiner() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } joiner{input_thread, stop};

  // The pieces hold about as many bytes as the input.
  std::uint64_t pieces_done = 0;
  const auto report = [&](std::uint64_t done_now) {
    const std::uint64_t done = pieces_done + done_now + input_done;
    return ReportProgress(progress, done, std::max(done, 2 * input_size));
  };
  std::vector<std::string> paths;
  for (std::int64_t first = 1; first <= pieces; first += static_cast<std::int64_t>(g_batch)) {
    paths.clear();
    for (std::int64_t n = first; n <= pieces && paths.size() < g_batch; ++n) {
      paths.push_back(PieceName(input, n));
    }
    const std::vector<FileSum> sums =
        SumFiles(paths, kind, 3, [&](std::uint64_t done, std::uint64_t) { return report(done); });
    if (sums.size() != paths.size()) return;  // stopped
    for (std::size_t i = 0; i < sums.size(); ++i) {
      writer.AddPiece({BaseName(paths[i]), sums[i].sum, static_cast<std::int64_t>(sums[i].size)});
      pieces_done += sums[i].size;
    }
  }
  while (!input_finished) {
    if (!report(0)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  input_thread.join();
  if (input_error) std::rethrow_exception(input_error);
  writer.Commit({BaseName(input), whole.sum, static_cast<std::int64_t>(whole.size)});
}

VerifyOutcome MergeVerified(const std::string& manifest_path, const std::string& output,
                            const Progress& progress, const std::string& pieces_of) {
  const auto bad_manifest = [&](std::string why) {
    VerifyOutcome verdict = Verdict(Status::kBadManifest, manifest_path);
    verdict.detail = std::move(why);
    return verdict;
  };
  // A list of pieces is a regular file: a device or a pipe could be
  // endless (/dev/zero), and the list is read twice.
  {
    std::error_code error;
    const auto status = std::filesystem::status(manifest_path, error);
    if (!error && !std::filesystem::is_regular_file(status)) {
      return bad_manifest("not a regular file");
    }
  }
  InputFile manifest(manifest_path);
  if (!manifest.is_regular()) return bad_manifest("not a regular file");
  if (IsSameFile(manifest_path, output)) {
    return Verdict(Status::kOutputIsInput, manifest_path);
  }

  // The names that `pieces_of` asks for, when it is given.
  std::int64_t number = 0;
  const auto theirs = [&](const ManifestLine& line) {
    return pieces_of.empty() || line.name == BaseName(PieceName(pieces_of, number));
  };
  const auto not_theirs = [&] {
    return bad_manifest("line of piece " + std::to_string(number) + " is not piece " +
                        std::to_string(number) + " of " + pieces_of);
  };

  // First pass: every piece is looked at and hashed, a batch at a time.
  // Missing pieces and wrong sizes show without reading; the first of them
  // still comes second to a wrong sum in a piece before it.
  std::uint64_t total = 0;  // bytes of the pieces met so far
  HashKind kind = HashKind::kSha256;
  const auto report = [&](std::uint64_t done) {
    return ReportProgress(progress, done, std::max<std::uint64_t>(2 * total, done));
  };
  {
    const std::optional<FileId> output_id = IdentityOf(output);
    ManifestReader reader(manifest);
    std::uint64_t checked = 0;
    std::vector<ManifestLine> lines;
    std::vector<std::string> paths;
    for (;;) {
      lines.clear();
      paths.clear();
      ManifestLine line;
      while (lines.size() < g_batch && reader.Next(line)) {
        ++number;
        if (!theirs(line)) return not_theirs();
        paths.push_back(ResolveBeside(manifest_path, line.name));
        lines.push_back(std::move(line));
      }
      if (!reader.ok()) return bad_manifest(reader.error());
      if (lines.empty()) break;
      std::size_t readable = lines.size();
      Status unreadable_status = Status::kDone;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<std::int64_t> size = LookAt(paths[i]);
        if (!size) {
          readable = i;
          unreadable_status = Status::kMissing;
          break;
        }
        if (lines[i].size >= 0 && *size != lines[i].size) {
          readable = i;
          unreadable_status = Status::kWrongSize;
          break;
        }
        total += static_cast<std::uint64_t>(*size);
      }
      const std::vector<std::string> hashed(paths.begin(),
                                            paths.begin() + static_cast<std::ptrdiff_t>(readable));
      std::vector<FileSum> sums;
      try {
        sums = SumFiles(
            hashed, reader.kind(), 4,
            [&](std::uint64_t done, std::uint64_t) { return report(checked + done); },
            [&](const std::string& path) {
              std::unique_ptr<InputFile> file = OpenRegular(path, false);
              if (output_id && file->id() == *output_id) throw OutputIsPiece{path};
              return file;
            });
      } catch (const OutputIsPiece& piece) {
        return Verdict(Status::kOutputIsInput, piece.path);
      }
      if (sums.size() != hashed.size()) return Verdict(Status::kStopped);
      for (std::size_t i = 0; i < hashed.size(); ++i) {
        if (lines[i].size >= 0 && static_cast<std::int64_t>(sums[i].size) != lines[i].size) {
          return Verdict(Status::kWrongSize, paths[i]);
        }
        if (sums[i].sum != lines[i].sum) return Verdict(Status::kWrongSum, paths[i]);
        checked += sums[i].size;
      }
      if (readable < lines.size()) return Verdict(unreadable_status, paths[readable]);
    }
    kind = reader.kind();
    if (!pieces_of.empty() && reader.whole().name != BaseName(pieces_of)) {
      return bad_manifest("its whole line is not that of " + pieces_of);
    }
  }

  // Second pass: the copy hashes what it writes, so the output's sum is
  // taken from the very bytes handed to it, and every piece is checked a
  // second time on the way (one could have changed since the first pass).
  // The manifest is read again, and this pass alone proves the output
  // against what it says.
  manifest.Seek(0);
  ManifestReader reader(manifest);
  const FileId manifest_id[] = {manifest.id()};
  OutputFile out(output, OutputFile::Mode::kReplace, manifest_id);
  const std::optional<FileId> output_id = IdentityOf(output);
  // The sum each piece must have, from its line to the hashing thread;
  // PieceSums bounds how many wait.
  struct Expected {
    std::string sum;
    std::string path;
  };
  std::mutex mutex;
  std::deque<Expected> expected;
  std::string wrong;  // the first piece whose sum differs
  PieceSums copy_sums(kind, [&](std::string_view sum, std::uint64_t) {
    std::lock_guard lock(mutex);
    if (wrong.empty() && sum != expected.front().sum) wrong = expected.front().path;
    expected.pop_front();
  });
  std::uint64_t done = total;
  std::uint64_t copied = 0;
  number = 0;
  ManifestLine line;
  while (reader.Next(line)) {
    ++number;
    if (reader.kind() != kind) return bad_manifest("changed while it was read");
    if (!theirs(line)) return not_theirs();
    const std::string path = ResolveBeside(manifest_path, line.name);
    {
      // Only what the name is: the size comes with the opened file.
      std::error_code error;
      const auto status = std::filesystem::symlink_status(path, error);
      if (status.type() == std::filesystem::file_type::not_found) {
        return Verdict(Status::kMissing, path);
      }
      if (error || !std::filesystem::is_regular_file(status)) ThrowNotRegular(path);
    }
    const std::unique_ptr<InputFile> in = OpenRegular(path, true);
    if (output_id && in->id() == *output_id) return Verdict(Status::kOutputIsInput, path);
    if (line.size >= 0 && in->size() != line.size) return Verdict(Status::kWrongSize, path);
    {
      std::lock_guard lock(mutex);
      expected.push_back({line.sum, path});
    }
    for (;;) {
      const std::span<char> buffer = copy_sums.Acquire();
      const std::size_t got = in->ReadSome(buffer.data(), buffer.size());
      if (got == 0) break;
      copy_sums.Submit(got);
      out.Write({buffer.data(), got});
      done += got;
      copied += got;
      if (!report(done)) {
        copy_sums.Finish();
        return Verdict(Status::kStopped);
      }
    }
    copy_sums.EndPiece();
  }
  if (!reader.ok()) return bad_manifest(reader.error());
  copy_sums.Finish();
  if (!wrong.empty()) return Verdict(Status::kWrongSum, wrong);
  const ManifestLine& whole = reader.whole();
  if (copy_sums.whole_sum() != whole.sum ||
      (whole.size >= 0 && copied != static_cast<std::uint64_t>(whole.size))) {
    return Verdict(Status::kWrongWhole, whole.name);
  }
  if (!manifest.Unchanged()) ThrowReadError();
  out.Commit();
  return Verdict(Status::kDone, {}, number);
}

}  // namespace kelvra
