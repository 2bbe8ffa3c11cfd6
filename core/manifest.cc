#include "core/manifest.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>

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

// Where a name listed in the manifest lies: relative names are taken from
// the manifest's folder.
std::string ResolveBeside(const std::string& manifest_path, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  const auto slash = manifest_path.rfind('/');
  if (slash == std::string::npos) return name;
  return manifest_path.substr(0, slash + 1) + name;
}

// sha256sum's escaping: only these three bytes would break a line apart.
bool NeedsEscape(std::string_view name) {
  return name.find_first_of("\\\n\r") != std::string_view::npos;
}

std::string Escape(std::string_view name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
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
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return false;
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

std::string AppendLine(const ManifestLine& line, std::string_view comment, bool annotated) {
  std::string out;
  if (!annotated) return line.sum + "  " + line.name + "\n";
  if (line.size >= 0) {
    out += comment;
    out += std::to_string(line.size);
    out += '\n';
  }
  if (NeedsEscape(line.name)) out += '\\';
  out += line.sum;
  out += "  ";
  out += Escape(line.name);
  out += '\n';
  return out;
}

// Size of a listed file, or -1 when it does not exist. Other failures (a
// folder we may not search) are left for opening the file to report.
std::int64_t ExistingSize(const std::string& path, bool& exists) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  exists = !(error && (error.value() == ENOENT || error.value() == ENOTDIR)) &&
           status.type() != std::filesystem::file_type::not_found;
  if (!exists || !std::filesystem::is_regular_file(status)) return -1;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace

std::string ManifestPath(std::string_view input, HashKind kind) {
  return std::string(input) + "." + std::string(HashName(kind));
}

std::string FormatManifest(const Manifest& manifest) {
  const bool annotated = manifest.kind == HashKind::kSha256;
  std::string text(annotated ? kHeader : "");
  for (const ManifestLine& line : manifest.pieces) text += AppendLine(line, kSizeComment, annotated);
  text += AppendLine(manifest.whole, kWholeComment, annotated);
  return text;
}

ManifestParse ParseManifest(std::string_view text) {
  ManifestParse result;
  std::vector<ManifestLine> lines;
  std::int64_t pending_size = -1;
  int whole_index = -1;
  bool pending_whole = false;
  std::size_t number = 0;
  auto fail = [&](std::string why) {
    result.ok = false;
    result.error = "line " + std::to_string(number) + ": " + why;
    return result;
  };
  while (!text.empty()) {
    ++number;
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line[0] == '#') {
      std::int64_t size = -1;
      if (line.starts_with(kSizeComment) &&
          ParseSize(line.substr(kSizeComment.size()), size)) {
        pending_size = size;
        pending_whole = false;
      } else if (line.starts_with(kWholeComment) &&
                 ParseSize(line.substr(kWholeComment.size()), size)) {
        pending_size = size;
        pending_whole = true;
      }
      continue;  // any other comment is a remark
    }
    const bool escaped = line[0] == '\\';
    if (escaped) line.remove_prefix(1);
    if (lines.empty()) {
      const auto digits = line.find(' ');
      result.manifest.kind = digits == HashDigits(HashKind::kXxh128) ? HashKind::kXxh128 : HashKind::kSha256;
    }
    const std::size_t digits = HashDigits(result.manifest.kind);
    if (line.size() < digits + 2 || !IsHex(line.substr(0, digits)) ||
        line[digits] != ' ' || (line[digits + 1] != ' ' && line[digits + 1] != '*')) {
      return fail("not a checksum line (\"<hex digits>  <name>\")");
    }
    ManifestLine entry;
    entry.sum = std::string(line.substr(0, digits));
    std::transform(entry.sum.begin(), entry.sum.end(), entry.sum.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c); });
    const std::string_view name = line.substr(digits + 2);
    if (escaped ? !Unescape(name, entry.name) : (entry.name = name, false)) {
      return fail("bad escape in the name");
    }
    if (entry.name.empty()) return fail("no file name");
    entry.size = pending_size;
    if (pending_whole) {
      if (whole_index >= 0) return fail("a second line for the whole input");
      whole_index = static_cast<int>(lines.size());
    }
    pending_size = -1;
    pending_whole = false;
    lines.push_back(std::move(entry));
  }
  if (lines.empty()) return fail("no checksum line");
  if (whole_index < 0) whole_index = static_cast<int>(lines.size()) - 1;
  result.manifest.whole = lines[static_cast<std::size_t>(whole_index)];
  lines.erase(lines.begin() + whole_index);
  result.manifest.pieces = std::move(lines);
  result.ok = true;
  return result;
}

Manifest SplitManifest(const std::string& input, HashKind kind,
                       const std::vector<FileSum>& pieces, const FileSum& whole) {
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

Outcome SplitBinaryWithManifest(const std::string& path, std::int64_t file_size,
                                std::int64_t chunk, HashKind kind,
                                const Progress& progress) {
  PieceSums sums(kind);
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
  // Sizes as written: every piece is the chunk, the last one takes the rest.
  const auto total = static_cast<std::uint64_t>(file_size);
  const auto step = static_cast<std::uint64_t>(chunk);
  std::vector<FileSum> pieces;
  for (std::size_t i = 0; i < sums.piece_sums().size(); ++i) {
    const bool last = i + 1 == sums.piece_sums().size();
    pieces.push_back({sums.piece_sums()[i], last ? total - step * i : step});
  }
  WriteManifest(ManifestPath(path, kind),
                SplitManifest(path, kind, pieces, {sums.whole_sum(), total}));
  return outcome;
}

void WriteManifestAfterSplit(const std::string& input, std::int64_t pieces,
                             HashKind kind, const Progress& progress) {
  // The input goes first: it is the longest file, so it starts at once.
  std::vector<std::string> paths{input};
  for (std::int64_t i = 1; i <= pieces; ++i) paths.push_back(PieceName(input, i));
  std::vector<FileSum> sums = SumFiles(paths, kind, 4, progress);
  if (sums.empty()) return;  // stopped
  const FileSum whole = sums.front();
  sums.erase(sums.begin());
  WriteManifest(ManifestPath(input, kind), SplitManifest(input, kind, sums, whole));
}

VerifyOutcome MergeVerified(const std::string& manifest_path, const std::string& output,
                            const Progress& progress) {
  VerifyOutcome outcome;
  const ManifestParse parse = [&] {
    InputFile in(manifest_path);
    return ParseManifest(in.ReadToEnd());
  }();
  if (!parse.ok) return {VerifyStatus::kBadManifest, manifest_path, parse.error};
  const Manifest& manifest = parse.manifest;
  const std::size_t count = manifest.pieces.size();
  outcome.pieces = static_cast<std::int64_t>(count);

  std::vector<std::string> paths;
  for (const ManifestLine& line : manifest.pieces) paths.push_back(ResolveBeside(manifest_path, line.name));
  if (IsSameFile(manifest_path, output)) return {VerifyStatus::kOutputIsInput, manifest_path, {}};
  for (const std::string& path : paths) {
    if (IsSameFile(path, output)) return {VerifyStatus::kOutputIsInput, path, {}};
  }

  // Missing pieces and wrong sizes show without reading; the first of them
  // still comes second to a wrong sum in a piece before it.
  std::size_t first_unreadable = count;
  VerifyStatus unreadable_status = VerifyStatus::kDone;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count && first_unreadable == count; ++i) {
    bool exists = false;
    const std::int64_t size = ExistingSize(paths[i], exists);
    if (!exists) {
      first_unreadable = i;
      unreadable_status = VerifyStatus::kMissing;
    } else if (manifest.pieces[i].size >= 0 && size >= 0 && size != manifest.pieces[i].size) {
      first_unreadable = i;
      unreadable_status = VerifyStatus::kWrongSize;
    } else if (size > 0) {
      total += static_cast<std::uint64_t>(size);
    }
  }
  // Two passes over the pieces: checking them, then copying them.
  const std::uint64_t progress_total = 2 * total;
  const std::vector<std::string> checked(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(first_unreadable));
  const std::vector<FileSum> sums = SumFiles(checked, manifest.kind, 4, [&](std::uint64_t done, std::uint64_t) {
    return ReportProgress(progress, done, progress_total);
  });
  if (sums.size() != checked.size()) return {VerifyStatus::kStopped, {}, {}};
  for (std::size_t i = 0; i < checked.size(); ++i) {
    if (manifest.pieces[i].size >= 0 && static_cast<std::int64_t>(sums[i].size) != manifest.pieces[i].size) {
      return {VerifyStatus::kWrongSize, paths[i], {}};
    }
    if (sums[i].sum != manifest.pieces[i].sum) return {VerifyStatus::kWrongSum, paths[i], {}};
  }
  if (first_unreadable < count) return {unreadable_status, paths[first_unreadable], {}};

  // The copy hashes what it writes: the output's sum is taken from the very
  // bytes handed to it, and the pieces are checked a second time on the way
  // (one could have changed since the first pass).
  std::vector<FileId> inputs;
  for (const std::string& path : paths) {
    if (const std::optional<FileId> id = IdentityOf(path)) inputs.push_back(*id);
  }
  OutputFile out(output, OutputFile::Mode::kReplace, inputs);
  PieceSums copy_sums(manifest.kind);
  std::uint64_t done = total;
  for (const std::string& path : paths) {
    InputFile in(path);
    for (;;) {
      const std::span<char> buffer = copy_sums.Acquire();
      const std::size_t got = in.ReadSome(buffer.data(), buffer.size());
      if (got == 0) break;
      copy_sums.Submit(got);
      out.Write({buffer.data(), got});
      done += got;
      if (!ReportProgress(progress, done, progress_total)) {
        copy_sums.Finish();
        return {VerifyStatus::kStopped, {}, {}};
      }
    }
    copy_sums.EndPiece();
  }
  copy_sums.Finish();
  for (std::size_t i = 0; i < count; ++i) {
    if (copy_sums.piece_sums()[i] != manifest.pieces[i].sum) return {VerifyStatus::kWrongSum, paths[i], {}};
  }
  if (copy_sums.whole_sum() != manifest.whole.sum ||
      (manifest.whole.size >= 0 && done - total != static_cast<std::uint64_t>(manifest.whole.size))) {
    return {VerifyStatus::kWrongWhole, manifest.whole.name, {}};
  }
  out.Commit();
  return outcome;
}

}  // namespace kelvra
