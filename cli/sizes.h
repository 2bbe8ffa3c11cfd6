// Byte sizes as people type them on a command line: "4096", "512K", "10M",
// "1.5MiB", "2GB".
//
// The binary units follow split(1): K, M and G (also KiB, MiB and GiB) are
// powers of 1024; KB, MB and GB are powers of 1000. The kilo may be written
// k or K. A number may have a decimal fraction when the result is a whole
// number of bytes ("1.5K" is 1536; "1.3K" is refused rather than rounded,
// since a piece size that silently differs from the one typed is worse than
// a usage error).
#ifndef KELVRA_CLI_SIZES_H_
#define KELVRA_CLI_SIZES_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvra::cli {

// The number of bytes `text` names, or nothing when it is not a size: empty,
// signs, spaces, other suffixes, hexadecimal, a fraction that does not give
// whole bytes, or a value beyond 64-bit signed. Zero is a size ("0" gives
// 0); callers that need more decide so themselves.
std::optional<std::int64_t> ParseByteSize(std::string_view text);

}  // namespace kelvra::cli

#endif  // KELVRA_CLI_SIZES_H_
