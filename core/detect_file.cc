/*
 * Reads a file block by block until a byte above 0x7F turns up and cuts the sample around it;
 * separately, decodes a file from behind its mark to find where decoding stops.
 */
#include "core/detect_file.h"

#include <cerrno>
#include <fstream>

#include "core/convert.h"
#include "core/detect.h"
#include "core/file_io.h"
#include "core/utf8.h"

namespace kelvra {

std::string DetectionSample(const std::string& path) {
  InputFile in(path);
  // The ASCII read so far, as far back as detection may look, then a block.
  std::string text;
  std::string block(std::size_t{1} << 20, '\0');
  for (std::size_t got; (got = in.ReadSome(block.data(), block.size())) > 0;) {
    text.append(block.data(), got);
    const std::string_view found = DetectionSample(std::string_view(text));
    if (found.empty()) {
      // Only this tail can lie within the look-back of a byte in a later block, so memory stays
      // bounded however long the ASCII runs.
      if (text.size() > kDetectionLookBack) text.erase(0, text.size() - kDetectionLookBack);
      continue;
    }
    std::string sample(found);
    // A sample below the limit ran to the end of `text`, so the stream continues it without a gap:
    // 100 bytes found leave 65436 to read.
    while (sample.size() < kDetectionSampleSize) {
      const std::size_t more = in.ReadSome(block.data(), kDetectionSampleSize - sample.size());
      if (more == 0) break;
      sample.append(block.data(), more);
    }
    return sample;
  }
  return {};
}

DecodeCheck CheckDecoding(const std::string& path, const TextFormat& format) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ThrowOpenError(path, errno);
  DecodeCheck check{format.code_page, std::nullopt};
  if (format.mark == TextKind::kUtf16Le) check.code_page = kCodePageUtf16Le;
  if (format.mark == TextKind::kUtf8) check.code_page = CodePage::kUtf8;
  const std::uint64_t skip = MarkSize(format.mark, 3);
  in.seekg(static_cast<std::streamoff>(skip));
  // The result counts from behind the mark, so `skip` is added to make it a file offset.
  if (const std::optional<std::uint64_t> bad = FirstUndecodable(in, check.code_page))
    check.stop = skip + *bad;
  return check;
}

}  // namespace kelvra
