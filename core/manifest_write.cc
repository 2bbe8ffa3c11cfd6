// Writing split manifests: the text of one, a writer that adds a piece's
// line as soon as its sum is known, and the splits that leave one beside
// their pieces.
#include "core/manifest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/file_io.h"
#include "core/manifest_internal.h"
#include "core/text_file.h"

namespace kelvra {
namespace {

using manifest_internal::BaseName;
using manifest_internal::kBufferSize;
using manifest_internal::kSizeComment;
using manifest_internal::kWholeComment;

constexpr std::string_view kHeader =
    "# Kelvra split: the pieces in order, then the whole input. Check with\n"
    "# sha256sum -c in this folder; each size comment is for the line after it.\n";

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

// The input's identity, so that a manifest name that leads to the input
// (a link left by someone) does not replace it.
std::vector<FileId> InputIds(const std::string& input) {
  std::vector<FileId> ids;
  if (const std::optional<FileId> id = IdentityOf(input)) ids.push_back(*id);
  return ids;
}

}  // namespace

std::string FormatManifest(const Manifest& manifest) {
  std::string text(manifest.kind == HashKind::kSha256 ? kHeader : "");
  for (const ManifestLine& line : manifest.pieces) {
    AppendLine(text, line, kSizeComment, manifest.kind);
  }
  AppendLine(text, manifest.whole, kWholeComment, manifest.kind);
  return text;
}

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

namespace {

// The input's size as the file system gives it, 0 when it cannot.
std::uint64_t SizeOf(const std::string& input) {
  std::error_code ignored;
  const auto size = std::filesystem::file_size(input, ignored);
  return ignored ? 0 : static_cast<std::uint64_t>(size);
}

// The sum of the whole input, taken on a thread of its own from the start.
// Destroying it stops the reading and waits for the thread.
class InputSum {
 public:
  InputSum(const std::string& input, HashKind kind) : thread_([this, &input, kind] {
    try {
      InputFile in(input);
      Hasher hasher(kind);
      auto buffer = std::make_unique<char[]>(PieceSums::kBlockSize);
      while (!stop_) {
        const std::size_t got = in.ReadSome(buffer.get(), PieceSums::kBlockSize);
        if (got == 0) break;
        hasher.Update({buffer.get(), got});
        whole_.size += got;
        done_ += got;
      }
      whole_.sum = hasher.FinishHex();
    } catch (...) {
      error_ = std::current_exception();
    }
    finished_ = true;
  }) {}
  ~InputSum() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  InputSum(const InputSum&) = delete;
  InputSum& operator=(const InputSum&) = delete;

  // Bytes hashed so far, and whether the whole input is.
  std::uint64_t done() const { return done_; }
  bool finished() const { return finished_; }
  // The sum, once finished(); throws what the reading met.
  const FileSum& Take() {
    thread_.join();
    if (error_) std::rethrow_exception(error_);
    return whole_;
  }

 private:
  std::atomic<std::uint64_t> done_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  FileSum whole_;
  std::exception_ptr error_;
  std::thread thread_;  // last: it starts once the rest is there
};

}  // namespace

void WriteManifestAfterSplit(const std::string& input, std::int64_t pieces, HashKind kind,
                             const Progress& progress) {
  const std::vector<FileId> inputs = InputIds(input);
  ManifestWriter writer(ManifestPath(input, kind), kind, inputs);

  // The input is the longest file: it is read on a thread of its own from
  // the start, beside the pieces, which three more read in batches.
  const std::uint64_t input_size = SizeOf(input);
  InputSum whole(input, kind);

  // The pieces hold about as many bytes as the input.
  std::uint64_t pieces_done = 0;
  const auto report = [&](std::uint64_t done_now) {
    const std::uint64_t done = pieces_done + done_now + whole.done();
    return ReportProgress(progress, done, std::max(done, 2 * input_size));
  };
  const std::size_t batch = manifest_internal::Batch();
  std::vector<std::string> paths;
  for (std::int64_t first = 1; first <= pieces; first += static_cast<std::int64_t>(batch)) {
    paths.clear();
    for (std::int64_t n = first; n <= pieces && paths.size() < batch; ++n) {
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
  while (!whole.finished()) {
    if (!report(0)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const FileSum& sum = whole.Take();
  writer.Commit({BaseName(input), sum.sum, static_cast<std::int64_t>(sum.size)});
}

}  // namespace kelvra
