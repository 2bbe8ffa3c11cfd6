#include "core/split_request.h"

#include <stdexcept>

#include "core/file_io.h"
#include "core/line_split.h"
#include "core/manifest.h"
#include "core/split.h"
#include "core/text_file.h"

namespace kelvra {
namespace {

void RequireAboveZero(std::int64_t count) {
  if (count < 1) throw std::invalid_argument("split count must be at least 1");
}

// The size the parts are taken of: what the file holds, read to its end
// where the kernel does not say (/proc, /sys); 0 for a pipe, which cannot
// be read twice.
std::int64_t SizeForParts(const std::string& path) {
  InputFile input(path);
  if (input.size_known() || !input.is_regular()) return input.size();
  char buffer[1 << 16];
  std::int64_t size = 0;
  for (std::size_t got; (got = input.ReadSome(buffer, sizeof buffer)) > 0;)
    size += static_cast<std::int64_t>(got);
  return size;
}

class SplitRun {
 public:
  SplitRun(const SplitRequest& request, const TextSettings& settings, const Progress& progress)
      : request_(request), settings_(settings), progress_(progress) {}

  Outcome operator()(const BySize& mode) const { return Sized(mode.bytes); }

  Outcome operator()(const ByParts& mode) const {
    RequireAboveZero(mode.parts);
    const std::int64_t size = SizeForParts(request_.path);
    if (mode.parts > size) return {Status::kNotLargerThanChunk, 0, 0, {}};
    return Sized(size / mode.parts);
  }

  Outcome operator()(const AtMarker& mode) const {
    return WithManifest(SplitByString(request_.path, mode.marker, settings_, progress_));
  }

  Outcome operator()(const ByLines& mode) const {
    RequireAboveZero(mode.lines);
    return WithManifest(SplitFileLines(request_.path, {LineLimit::kLines, mode.lines, mode.header},
                                       settings_, progress_));
  }

  Outcome operator()(const ByWholeLines& mode) const {
    RequireAboveZero(mode.bytes);
    return WithManifest(SplitFileLines(request_.path, {LineLimit::kBytes, mode.bytes, mode.header},
                                       settings_, progress_));
  }

 private:
  Outcome Sized(std::int64_t chunk) const {
    RequireAboveZero(chunk);
    const std::int64_t size = QueryFileSize(request_.path);
    if (request_.checksum && !HasTextExtension(request_.path)) {
      // The byte path hashes its pieces while it writes them.
      return SplitBinaryWithManifest(request_.path, size, chunk, *request_.checksum, progress_);
    }
    return WithManifest(SplitBySize(request_.path, size, chunk, settings_, progress_));
  }

  // Splits that write decoded text are hashed afterwards, reading the
  // pieces and the input back.
  Outcome WithManifest(Outcome outcome) const {
    if (request_.checksum && outcome.status == Status::kDone)
      WriteManifestAfterSplit(request_.path, outcome.count, *request_.checksum, progress_);
    return outcome;
  }

  const SplitRequest& request_;
  const TextSettings& settings_;
  const Progress& progress_;
};

}  // namespace

Outcome RunSplit(const SplitRequest& request, const TextSettings& settings,
                 const Progress& progress) {
  // A manifest that cannot have its name would fail only after every
  // piece is written.
  if (request.checksum) CheckOutputName(ManifestPath(request.path, *request.checksum));
  return std::visit(SplitRun(request, settings, progress), request.mode);
}

}  // namespace kelvra
