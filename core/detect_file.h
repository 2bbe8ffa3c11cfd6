// What detection makes of a whole file, beyond the code page it is read in
// (IdentifyFile, text_source.h): the candidates it ranked, and whether the
// file decodes throughout (kelvra-cli detect).
#ifndef KELVRA_CORE_DETECT_FILE_H_
#define KELVRA_CORE_DETECT_FILE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "core/text_source.h"

namespace kelvra {

// The bytes detection looks at in a file, as the reader takes them
// (DetectionSample of detect.h); empty for pure ASCII. Throws the open
// error.
std::string DetectionSample(const std::string& path);

struct DecodeCheck {
  // The code page the file's bytes are in: a marked file's mark's
  // encoding (1200 for UTF-16LE), else the one it is read in.
  int code_page = 0;
  // The offset in the file of the first byte sequence that does not
  // decode; nothing when the file decodes throughout.
  std::optional<std::uint64_t> stop;
};

// Reads the whole file, after its mark, in the code page `format` says.
// Throws FileError.
DecodeCheck CheckDecoding(const std::string& path, const TextFormat& format);

}  // namespace kelvra

#endif  // KELVRA_CORE_DETECT_FILE_H_
