// The span merge against the naive rule applied to each file's whole text:
// find the start, find the end from the start hit itself, take through the
// end marker, go on behind it; a start with no end ends the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/merge.h"
#include "core/text_file.h"
#include "core/text_source.h"
#include "fuzz/fuzz_util.h"

namespace {

using kelvra::CodePage;

// The one call into the core: the spans of `paths` joined, or nothing.
std::string CollectUnderTest(const std::vector<std::string>& paths, const std::string& start,
                             const std::string& end, const CodePage& code_page,
                             const kelvra::ReaderOptions& reading) {
  return kelvra::CollectSpans(paths, start, end, code_page, {}, reading).spans.ReadAll();
}

// Markers match only where a character begins, read from the end of the
// span before (the start hit, for the end marker).
void ModelSpans(const std::string& text, const std::string& start, const std::string& end,
                const CodePage& code_page, std::string& out) {
  std::size_t position = 0;
  for (;;) {
    std::size_t s = std::string::npos;
    for (std::size_t p = position; p + start.size() <= text.size(); ++p) {
      if (text.compare(p, start.size(), start) == 0 &&
          kelvra::fuzz::ModelStartsCharacter(text, position, p, code_page)) {
        s = p;
        break;
      }
    }
    if (s == std::string::npos) return;
    std::size_t e = std::string::npos;
    for (std::size_t p = s; p + end.size() <= text.size(); ++p) {
      if (text.compare(p, end.size(), end) == 0 &&
          kelvra::fuzz::ModelStartsCharacter(text, s, p, code_page)) {
        e = p;
        break;
      }
    }
    if (e == std::string::npos || e == s) return;
    out += text.substr(s, e + end.size() - s);
    position = e + end.size();
  }
}

}  // namespace

// Input: code page selector, the order of the files (two bits per entry,
// four entries, 3 = not listed), the start and end marker lengths (1-4),
// the markers, then up to three files' contents separated by 0xFF 0x00.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const CodePage& code_page = kelvra::fuzz::PickCodePage(data[0]);
  const std::uint8_t order = data[1];
  // Small blocks put markers and characters across block boundaries.
  kelvra::ReaderOptions reading;
  reading.block_size = 1 + (data[0] / 6) % 8u;
  const std::size_t start_size = 1 + data[2] % 4, end_size = 1 + data[3] % 4;
  if (size < 4 + start_size + end_size) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string start(bytes + 4, start_size);
  const std::string end(bytes + 4 + start_size, end_size);
  std::string_view rest(bytes + 4 + start_size + end_size, size - 4 - start_size - end_size);

  kelvra::fuzz::EmptyScratchFolder();
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    const std::size_t cut = i < 2 ? rest.find(std::string_view("\xFF\0", 2)) : rest.npos;
    files.push_back(kelvra::fuzz::ScratchFolder() + "/f" + std::to_string(i));
    kelvra::fuzz::WriteFile(files.back(), rest.substr(0, cut));
    rest = cut == rest.npos ? std::string_view() : rest.substr(cut + 2);
  }
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    const int which = (order >> (2 * i)) & 3;
    if (which < 3) paths.push_back(files[static_cast<std::size_t>(which)]);
  }
  if (paths.empty()) paths.push_back(files[0]);

  std::string expected;
  for (const std::string& path : paths) {
    ModelSpans(kelvra::DecodeText(kelvra::ReadRawText(path), code_page), start, end, code_page,
               expected);
  }
  if (CollectUnderTest(paths, start, end, code_page, reading) != expected) {
    kelvra::fuzz::Mismatch("collected spans");
  }
  return 0;
}
