// Split manifests: the sum of every piece of a split and of the whole
// input, in the format `sha256sum -c` (or `xxh128sum -c`) reads, and the
// merge that proves it gave the input back.
//
// A manifest is written beside the pieces as INPUT.sha256 (INPUT.xxh128 in
// the fast form). Each sum line is "<hex digits>  <name>", the name that of
// a file in the manifest's own folder (pieces and input lie there). A name
// holding a backslash, a line feed or a carriage return is escaped ("\\",
// "\n", "\r") and its line starts with a backslash, as sha256sum does.
// Before each sum line a comment gives the file's size, which sha256sum
// skips:
//   # size 16777216          the next line is a piece
//   # whole 536870912        the next line is the whole input
// The pieces come in their order. The fast form has no comments (xxh128sum
// 0.8.1 refuses them), so its whole line is the last; it escapes a name
// only when the name holds a line break: xxh128sum 0.8.1 reads no escaped
// line at all, later ones read both forms, so a name with a backslash alone
// stays readable by every version, and one with a line break is readable
// by those that can read it at all.
// When reading, the kind follows from the number of digits, size comments are
// optional (a manifest made by sha256sum itself reads too; its last line is
// then the whole input) and "*" before a name (binary mode) is accepted.
// A manifest is read as a stream, a line at a time: its size costs time,
// never memory. Names that leave the folder (absolute, with a "/", "." or
// "..") make the manifest unreadable: they are refused before any file is
// looked at.
#ifndef KELVRA_CORE_MANIFEST_H_
#define KELVRA_CORE_MANIFEST_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/checksum.h"
#include "core/file_io.h"
#include "core/outcome.h"
#include "core/progress.h"
#include "core/split.h"

namespace kelvra {

struct ManifestLine {
  std::string name;        // as the line gives it (unescaped)
  std::string sum;         // lower-case hexadecimal
  std::int64_t size = -1;  // -1: not given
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

// True for a name that stays in its folder: not empty, no "/", not "." or
// "..", no NUL byte.
bool IsPlainName(std::string_view name);

// A manifest read one line at a time, from a file or from a text, in
// bounded memory: a line longer than kMaxLine is an error (a comment is
// skipped instead), so a file without line breaks is not held whole.
class ManifestReader {
 public:
  static constexpr std::size_t kMaxLine = 4096;

  // Reads `file` from its current position; `file` must outlive the reader.
  explicit ManifestReader(InputFile& file);
  // Reads `text`, which must outlive the reader.
  explicit ManifestReader(std::string_view text);

  // The next piece line. False at the end of the manifest, where whole()
  // is the whole input's line, or at an error (ok() false, error() says
  // which line is wrong and how). Throws FileError when the file cannot be
  // read.
  bool Next(ManifestLine& piece);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const ManifestLine& whole() const { return whole_; }
  // The kind, known from the first sum line on.
  HashKind kind() const { return kind_; }

 private:
  bool RawLine(std::string_view& line);
  enum class Parsed { kNothing, kEntry, kError };
  Parsed Parse(std::string_view line, ManifestLine& entry, bool& whole);
  bool Fail(const std::string& why);

  InputFile* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::string_view data_;  // what is read and not yet taken
  std::string line_;
  std::uint64_t number_ = 0;  // of the last line read
  bool at_end_ = false;
  bool done_ = false;
  bool sums_seen_ = false;
  std::int64_t pending_size_ = -1;
  bool pending_whole_ = false;
  bool held_ = false;  // an unmarked line waits: a piece, or the last one
  ManifestLine held_line_;
  bool marked_ = false;  // a line under "# whole" was met
  ManifestLine whole_;
  HashKind kind_ = HashKind::kSha256;
  std::string error_;
};

// A manifest written as the pieces are done, one line at a time, into a
// temporary file that Commit() renames into place (as the pieces are):
// its size costs no memory. The temporary file is made at once, so a name
// that cannot be made fails before a piece is written; a writer destroyed
// without Commit() leaves no manifest (and an earlier one as it was).
// Throws FileError.
class ManifestWriter {
 public:
  ManifestWriter(const std::string& path, HashKind kind, std::span<const FileId> inputs = {});
  void AddPiece(const ManifestLine& line);
  void Commit(const ManifestLine& whole);

 private:
  void Flush();

  OutputFile out_;
  HashKind kind_;
  std::string buffer_;
};
// The manifest of a split of `input` into pieces with the given sums.
Manifest SplitManifest(const std::string& input, HashKind kind, const std::vector<FileSum>& pieces,
                       const FileSum& whole);

// Writes `manifest` to `path` atomically (a temporary file renamed into
// place), like the pieces. Throws FileError.
void WriteManifest(const std::string& path, const Manifest& manifest);

// The byte-for-byte split (SplitBinary) with the manifest written beside
// the pieces. Every block is read once: it is hashed for its piece and for
// the whole input while it is written. Each piece's line goes to the
// manifest's temporary file (ManifestWriter) as soon as its sum is known;
// the manifest is renamed into place only when the split is done.
Outcome SplitBinaryWithManifest(const std::string& path, std::int64_t file_size, std::int64_t chunk,
                                HashKind kind = HashKind::kSha256, const Progress& progress = {});

// Writes the manifest of a split that is done (pieces 1..pieces of `input`,
// under their piece names), reading the pieces and the input back, in
// parallel: the input on a thread of its own, the pieces in batches. For splits that write decoded
// text: the whole line is then the input's own sum, so a merge of such pieces is rightly refused as
// not giving the input back.
void WriteManifestAfterSplit(const std::string& input, std::int64_t pieces,
                             HashKind kind = HashKind::kSha256, const Progress& progress = {});

// A verified merge's outcome: kDone (count: the pieces joined), or
// kBadManifest (file: the manifest; detail says why), kMissing, kWrongSize,
// kWrongSum (file: the piece's path), kWrongWhole (file: the whole line's
// name), kOutputIsInput (file: the piece or manifest the output names),
// kStopped; nothing is written but for kDone.
struct VerifyOutcome : Outcome {
  std::string detail;  // kBadManifest: the parse error
};

// Joins the pieces a manifest lists into `output`, proving on the way that
// they give the input back. First every piece is checked in order (exists,
// has the listed size, has the listed sum; the first bad one is named);
// then they are copied into `output` while the bytes written are hashed,
// and the output is renamed into place only when its sum is the whole
// line's (and each piece still has its sum). On any mismatch nothing is
// left at `output` (an earlier file there stays as it was). Piece names are
// files of the manifest's folder; a manifest that is no regular file is
// refused (kBadManifest), and so is a piece that is no regular file (a
// symbolic link, a device, a FIFO: FileError, "Cannot open file", before
// it is opened). The manifest is read twice as a stream, never held, and
// the pieces in batches: memory stays bounded for any number of pieces.
// With `pieces_of`, piece N must be named as piece N of a split of that
// input (PieceName) and the whole line as the input, or the manifest is
// refused as not being theirs. Throws FileError for a manifest, piece or
// output that cannot be read or written for other reasons, and "Stream
// read error" when the manifest changed while it was read.
VerifyOutcome MergeVerified(const std::string& manifest_path, const std::string& output,
                            const Progress& progress = {}, const std::string& pieces_of = {});

// How many pieces are checked (and hashed after a split) at a time; tests
// make it small to try the seams between batches with few pieces.
void SetManifestBatchForTests(std::size_t pieces);

}  // namespace kelvra

#endif  // KELVRA_CORE_MANIFEST_H_
