// Split manifests: the sum of every piece of a split and of the whole
// input, in the format `sha256sum -c` (or `xxh128sum -c`) reads, and the
// merge that proves it gave the input back.
//
// A manifest is written beside the pieces as INPUT.sha256 (INPUT.xxh128 in
// the fast form). Each sum line is "<hex digits>  <name>", the name relative to the manifest's folder
// (pieces and input lie there, so it is the bare file name; a name holding
// a backslash, a line feed or a carriage return is escaped and the line
// starts with a backslash, as sha256sum does). Before each sum line a
// comment gives the file's size, which sha256sum skips:
//   # size 16777216          the next line is a piece
//   # whole 536870912        the next line is the whole input
// The pieces come in their order. The fast form has no comments (xxh128sum
// refuses them) and does not escape names, so its whole line is the last.
// When reading, the kind follows from the number of digits, size comments are
// optional (a manifest made by sha256sum itself reads too; its last line is
// then the whole input) and "*" before a name (binary mode) is accepted.
#ifndef KELVRA_CORE_MANIFEST_H_
#define KELVRA_CORE_MANIFEST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/checksum.h"
#include "core/progress.h"
#include "core/split.h"

namespace kelvra {

struct ManifestLine {
  std::string name;       // as the line gives it (unescaped)
  std::string sum;        // lower-case hexadecimal
  std::int64_t size = -1; // -1: not given
};

struct Manifest {
  HashKind kind = HashKind::kSha256;
  std::vector<ManifestLine> pieces;
  ManifestLine whole;
};

// The manifest's name for a split of `input`: input + ".sha256" (or
// ".xxh128").
std::string ManifestPath(std::string_view input, HashKind kind = HashKind::kSha256);

// The manifest's text.
std::string FormatManifest(const Manifest& manifest);

struct ManifestParse {
  bool ok = false;
  std::string error;  // when !ok: which line is wrong, in words
  Manifest manifest;
};

// Reads a manifest's text. Blank lines are skipped; any other line that is
// neither a comment nor a sum line, and a manifest without a sum line, are
// errors.
ManifestParse ParseManifest(std::string_view text);

// The manifest of a split of `input` into pieces with the given sums.
Manifest SplitManifest(const std::string& input, HashKind kind,
                       const std::vector<FileSum>& pieces, const FileSum& whole);

// Writes `manifest` to `path` atomically (a temporary file renamed into
// place), like the pieces. Throws FileError.
void WriteManifest(const std::string& path, const Manifest& manifest);

// The byte-for-byte split (SplitBinary) with the manifest written beside
// the pieces. Every block is read once: it is hashed for its piece and for
// the whole input while it is written. The manifest is written only when
// the split is done.
Outcome SplitBinaryWithManifest(const std::string& path, std::int64_t file_size,
                                std::int64_t chunk, HashKind kind = HashKind::kSha256,
                                const Progress& progress = {});

// Writes the manifest of a split that is done (pieces 1..pieces of `input`,
// under their piece names), reading the pieces and the input back, in
// parallel. For splits that write decoded text: the whole line is then
// the input's own sum, so a merge of such pieces is rightly refused as not
// giving the input back.
void WriteManifestAfterSplit(const std::string& input, std::int64_t pieces,
                             HashKind kind = HashKind::kSha256, const Progress& progress = {});

enum class VerifyStatus {
  kDone,           // every piece and the output matched; output written
  kBadManifest,    // the manifest cannot be read as one (detail says why)
  kMissing,        // `name` does not exist
  kWrongSize,      // `name` has another size than listed
  kWrongSum,       // `name` has another sum than listed
  kWrongWhole,     // the joined pieces do not give the whole input's sum
  kOutputIsInput,  // the output names a piece or the manifest
  kStopped,        // the progress callback asked to stop
};

struct VerifyOutcome {
  VerifyStatus status = VerifyStatus::kDone;
  std::string name;    // the file concerned: a piece's path, or the whole line's name
  std::string detail;  // kBadManifest: the parse error
  std::int64_t pieces = 0;
};

// Joins the pieces a manifest lists into `output`, proving on the way that
// they give the input back. First every piece is checked in order (exists,
// has the listed size, has the listed sum; the first bad one is named);
// then they are copied into `output` while the bytes written are hashed,
// and the output is renamed into place only when its sum is the whole
// line's (and each piece still has its sum). On any mismatch nothing is
// left at `output` (an earlier file there stays as it was). Piece names are
// taken relative to the manifest's folder. Throws FileError for a manifest,
// piece or output that cannot be read or written for other reasons.
VerifyOutcome MergeVerified(const std::string& manifest_path, const std::string& output,
                            const Progress& progress = {});

}  // namespace kelvra

#endif  // KELVRA_CORE_MANIFEST_H_
