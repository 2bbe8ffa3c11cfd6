// A split as a user asks for it, and the rules that turn the request into
// the cut: N parts into a chunk size, a text file or a binary one, and the
// manifest a checksum asks for. Both front ends fill a SplitRequest and
// call RunSplit; neither knows these rules.
#ifndef KELVRA_CORE_SPLIT_REQUEST_H_
#define KELVRA_CORE_SPLIT_REQUEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/checksum.h"
#include "core/outcome.h"
#include "core/progress.h"
#include "core/text_source.h"

namespace kelvra {

// Pieces of `bytes` bytes (a text file cut as text, others byte for byte).
struct BySize {
  std::int64_t bytes = 0;
};
// `parts` equal parts: pieces of the file's size divided by `parts`,
// rounded down; refused (kNotLargerThanChunk) when that is not below the
// file's size, which is when parts is 1 or above the size.
struct ByParts {
  std::int64_t parts = 0;
};
// In front of every occurrence of a typed text.
struct AtMarker {
  std::u16string marker;
};
// Pieces of `lines` lines; the first `header` lines of the file begin
// every piece and count among its lines.
struct ByLines {
  std::int64_t lines = 0;
  std::int64_t header = 0;
};
// Pieces of at most `bytes` bytes that end at a line break; the first
// `header` lines begin every piece and count among its bytes.
struct ByWholeLines {
  std::int64_t bytes = 0;
  std::int64_t header = 0;
};

using SplitMode = std::variant<BySize, ByParts, AtMarker, ByLines, ByWholeLines>;

struct SplitRequest {
  std::string path;
  SplitMode mode;
  // Also write the manifest (manifest.h) beside the pieces. Its name is
  // checked before any piece is written.
  std::optional<HashKind> checksum;
};

// Runs the split. REQUIRES: the counts above 0 (std::invalid_argument
// otherwise). Throws FileError as the splits do.
Outcome RunSplit(const SplitRequest& request, const TextSettings& settings,
                 const Progress& progress = {});

}  // namespace kelvra

#endif  // KELVRA_CORE_SPLIT_REQUEST_H_
