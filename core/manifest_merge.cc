// The verified merge: the pieces a manifest lists joined, proving on the way
// that they give the input back.
#include "core/manifest.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "core/file_io.h"
#include "core/manifest_internal.h"
#include "core/text_file.h"

namespace kelvra {
namespace {

using manifest_internal::BaseName;

// Where a name listed in the manifest lies: in the manifest's folder (the
// name is plain, IsPlainName).
std::string ResolveBeside(const std::string& manifest_path, const std::string& name) {
  const auto slash = manifest_path.rfind('/');
  if (slash == std::string::npos) return name;
  return manifest_path.substr(0, slash + 1) + name;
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

VerifyOutcome Verdict(Status status, std::string file = {}, std::int64_t pieces = 0) {
  VerifyOutcome outcome;
  outcome.status = status;
  outcome.count = pieces;
  outcome.file = std::move(file);
  return outcome;
}

// Only what a name is, before it is opened: false when nothing is there
// (the size comes with the opened file).
bool IsThere(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (error || !std::filesystem::is_regular_file(status)) ThrowNotRegular(path);
  return true;
}

// The steps of MergeVerified, which share what the manifest names and how
// far the work has come.
class VerifiedMerge {
 public:
  VerifiedMerge(const std::string& manifest_path, const std::string& output,
                const Progress& progress, const std::string& pieces_of)
      : manifest_path_(manifest_path),
        output_(output),
        progress_(progress),
        pieces_of_(pieces_of) {}

  VerifyOutcome Run();

 private:
  VerifyOutcome BadManifest(std::string why) const {
    VerifyOutcome verdict = Verdict(Status::kBadManifest, manifest_path_);
    verdict.detail = std::move(why);
    return verdict;
  }
  // The names that `pieces_of` asks for, when it is given.
  bool Theirs(const ManifestLine& line) const {
    return pieces_of_.empty() || line.name == BaseName(PieceName(pieces_of_, number_));
  }
  VerifyOutcome NotTheirs() const {
    return BadManifest("line of piece " + std::to_string(number_) + " is not piece " +
                       std::to_string(number_) + " of " + pieces_of_);
  }
  bool Report(std::uint64_t done) const {
    return ReportProgress(progress_, done, std::max<std::uint64_t>(2 * total_, done));
  }

  std::optional<VerifyOutcome> CheckAll(InputFile& manifest);
  std::optional<VerifyOutcome> CheckBatch(const std::vector<ManifestLine>& lines,
                                          const std::vector<std::string>& paths, HashKind kind,
                                          const std::optional<FileId>& output_id,
                                          std::uint64_t& checked);
  VerifyOutcome CopyAll(InputFile& manifest);
  bool CopyPiece(InputFile& in, PieceSums& sums, OutputFile& out, std::uint64_t& done,
                 std::uint64_t& copied) const;

  const std::string& manifest_path_;
  const std::string& output_;
  const Progress& progress_;
  const std::string& pieces_of_;
  std::int64_t number_ = 0;  // of the piece line last read
  std::uint64_t total_ = 0;  // bytes of the pieces met so far
  HashKind kind_ = HashKind::kSha256;
};

VerifyOutcome VerifiedMerge::Run() {
  // A list of pieces is a regular file: a device or a pipe could be
  // endless (/dev/zero), and the list is read twice.
  {
    std::error_code error;
    const auto status = std::filesystem::status(manifest_path_, error);
    if (!error && !std::filesystem::is_regular_file(status)) {
      return BadManifest("not a regular file");
    }
  }
  InputFile manifest(manifest_path_);
  if (!manifest.is_regular()) return BadManifest("not a regular file");
  if (IsSameFile(manifest_path_, output_)) {
    return Verdict(Status::kOutputIsInput, manifest_path_);
  }
  if (std::optional<VerifyOutcome> refused = CheckAll(manifest)) return *std::move(refused);
  return CopyAll(manifest);
}

// First pass: every piece is looked at and hashed, a batch at a time.
// Missing pieces and wrong sizes show without reading; the first of them
// still comes second to a wrong sum in a piece before it.
std::optional<VerifyOutcome> VerifiedMerge::CheckAll(InputFile& manifest) {
  const std::optional<FileId> output_id = IdentityOf(output_);
  const std::size_t batch = manifest_internal::Batch();
  ManifestReader reader(manifest);
  std::uint64_t checked = 0;
  std::vector<ManifestLine> lines;
  std::vector<std::string> paths;
  for (;;) {
    lines.clear();
    paths.clear();
    ManifestLine line;
    while (lines.size() < batch && reader.Next(line)) {
      ++number_;
      if (!Theirs(line)) return NotTheirs();
      paths.push_back(ResolveBeside(manifest_path_, line.name));
      lines.push_back(std::move(line));
    }
    if (!reader.ok()) return BadManifest(reader.error());
    if (lines.empty()) break;
    if (std::optional<VerifyOutcome> refused =
            CheckBatch(lines, paths, reader.kind(), output_id, checked)) {
      return refused;
    }
  }
  kind_ = reader.kind();
  if (!pieces_of_.empty() && reader.whole().name != BaseName(pieces_of_)) {
    return BadManifest("its whole line is not that of " + pieces_of_);
  }
  return std::nullopt;
}

// One batch of the first pass: sizes looked at, then sums taken of the
// pieces before the first missing or wrong-sized one.
std::optional<VerifyOutcome> VerifiedMerge::CheckBatch(const std::vector<ManifestLine>& lines,
                                                       const std::vector<std::string>& paths,
                                                       HashKind kind,
                                                       const std::optional<FileId>& output_id,
                                                       std::uint64_t& checked) {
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
    total_ += static_cast<std::uint64_t>(*size);
  }
  const std::vector<std::string> hashed(paths.begin(),
                                        paths.begin() + static_cast<std::ptrdiff_t>(readable));
  std::vector<FileSum> sums;
  try {
    sums = SumFiles(
        hashed, kind, 4,
        [&](std::uint64_t done, std::uint64_t) { return Report(checked + done); },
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
  return std::nullopt;
}

// Second pass: the copy hashes what it writes, so the output's sum is
// taken from the very bytes handed to it, and every piece is checked a
// second time on the way (one could have changed since the first pass).
// The manifest is read again, and this pass alone proves the output
// against what it says.
VerifyOutcome VerifiedMerge::CopyAll(InputFile& manifest) {
  manifest.Seek(0);
  ManifestReader reader(manifest);
  const FileId manifest_id[] = {manifest.id()};
  OutputFile out(output_, OutputFile::Mode::kReplace, manifest_id);
  const std::optional<FileId> output_id = IdentityOf(output_);
  // The sum each piece must have, from its line to the hashing thread;
  // PieceSums bounds how many wait.
  struct Expected {
    std::string sum;
    std::string path;
  };
  std::mutex mutex;
  std::deque<Expected> expected;
  std::string wrong;  // the first piece whose sum differs
  PieceSums copy_sums(kind_, [&](std::string_view sum, std::uint64_t) {
    std::lock_guard lock(mutex);
    if (wrong.empty() && sum != expected.front().sum) wrong = expected.front().path;
    expected.pop_front();
  });
  std::uint64_t done = total_;
  std::uint64_t copied = 0;
  number_ = 0;
  ManifestLine line;
  while (reader.Next(line)) {
    ++number_;
    if (reader.kind() != kind_) return BadManifest("changed while it was read");
    if (!Theirs(line)) return NotTheirs();
    const std::string path = ResolveBeside(manifest_path_, line.name);
    if (!IsThere(path)) return Verdict(Status::kMissing, path);
    const std::unique_ptr<InputFile> in = OpenRegular(path, true);
    if (output_id && in->id() == *output_id) return Verdict(Status::kOutputIsInput, path);
    if (line.size >= 0 && in->size() != line.size) return Verdict(Status::kWrongSize, path);
    {
      std::lock_guard lock(mutex);
      expected.push_back({line.sum, path});
    }
    if (!CopyPiece(*in, copy_sums, out, done, copied)) return Verdict(Status::kStopped);
    copy_sums.EndPiece();
  }
  if (!reader.ok()) return BadManifest(reader.error());
  copy_sums.Finish();
  if (!wrong.empty()) return Verdict(Status::kWrongSum, wrong);
  const ManifestLine& whole = reader.whole();
  if (copy_sums.whole_sum() != whole.sum ||
      (whole.size >= 0 && copied != static_cast<std::uint64_t>(whole.size))) {
    return Verdict(Status::kWrongWhole, whole.name);
  }
  if (!manifest.Unchanged()) ThrowReadError();
  out.Commit();
  return Verdict(Status::kDone, {}, number_);
}

// Copies one piece to `out` while `sums` hashes it; false when the
// progress callback stopped the merge.
bool VerifiedMerge::CopyPiece(InputFile& in, PieceSums& sums, OutputFile& out,
                              std::uint64_t& done, std::uint64_t& copied) const {
  for (;;) {
    const std::span<char> buffer = sums.Acquire();
    const std::size_t got = in.ReadSome(buffer.data(), buffer.size());
    if (got == 0) return true;
    sums.Submit(got);
    out.Write({buffer.data(), got});
    done += got;
    copied += got;
    if (!Report(done)) {
      sums.Finish();
      return false;
    }
  }
}

}  // namespace

VerifyOutcome MergeVerified(const std::string& manifest_path, const std::string& output,
                            const Progress& progress, const std::string& pieces_of) {
  return VerifiedMerge(manifest_path, output, progress, pieces_of).Run();
}

}  // namespace kelvra
