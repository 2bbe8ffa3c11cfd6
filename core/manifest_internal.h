// What the files behind manifest.h share: the comments that mark a sum
// line, the size of a read or write, and how many pieces go in a batch.
// Only the manifest*.cc files include it.
#ifndef KELVRA_CORE_MANIFEST_INTERNAL_H_
#define KELVRA_CORE_MANIFEST_INTERNAL_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvra::manifest_internal {

inline constexpr std::string_view kSizeComment = "# size ";
inline constexpr std::string_view kWholeComment = "# whole ";

// Bytes read from the manifest at a time, and written to it.
inline constexpr std::size_t kBufferSize = 64 << 10;

// Piece lines are checked (and hashed after a split) in batches of this
// many: their state, and the sums of their files, are all that is held at a
// time (about 3 MiB). SetManifestBatchForTests changes it.
std::size_t Batch();

// The last name of `path`.
std::string BaseName(std::string_view path);

}  // namespace kelvra::manifest_internal

#endif  // KELVRA_CORE_MANIFEST_INTERNAL_H_
