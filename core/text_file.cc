#include "core/text_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/file_io.h"
#include "core/text_source.h"
#include "core/utf8.h"

namespace kelvra {

void SwapBytes(std::uint16_t& word) {
  word = static_cast<std::uint16_t>((word << 8) | (word >> 8));
}

RawText SplitMark(std::string bytes) {
  RawText result;
  result.kind = SniffMark(bytes);
  bytes.erase(0, MarkSize(result.kind, bytes.size()));
  result.raw = std::move(bytes);
  return result;
}

RawText ReadRawText(const std::string& path) {
  InputFile file(path);
  if (!file.is_regular()) return SplitMark(file.ReadToEnd());

  RawText result;
  char head[2] = {};
  if (file.size() >= 2) {
    file.ReadExactly(head, 2);
    result.kind = SniffMark(std::string_view(head, 2));
    // The third byte of a UTF-8 mark is taken unseen, whatever it holds.
    const std::size_t mark = MarkSize(result.kind, static_cast<std::size_t>(file.size()));
    file.Seek(static_cast<std::int64_t>(mark));
  }
  result.raw = file.ReadToEnd();
  return result;
}

std::string DecodeText(RawText raw, const CodePage& code_page) {
  if (raw.kind == TextKind::kUtf16Le) {
    std::u16string units;
    AppendUtf16LeUnits(raw.raw, units);
    return code_page.FromUtf16(units);
  }

  // Where decoding and converting back provably give the same bytes, keep
  // them: a multi-GB log should not cost three copies.
  // Valid UTF-8 decodes by the lenient rule and encodes back to exactly the
  // same bytes; pure ASCII is the same in every ASCII-based code page.
  if (code_page.is_utf8() ? IsValidUtf8(raw.raw)
                          : code_page.is_ascii_compatible() && IsAscii(raw.raw))
    return std::move(raw.raw);

  // Left uninitialised on purpose: text in a legacy code page fails within
  // its first bytes, and should not pay for touching twice its size.
  std::unique_ptr<char16_t[]> units(new char16_t[raw.raw.size() + 1]);
  std::size_t count = 0;
  const ScanResult decoded = DecodeLenientUtf8(raw.raw, /*at_end=*/true, units.get(), count);
  // Undecodable content is taken as it is, with or without a UTF-8 mark.
  if (decoded.error != SequenceError::kNone) return std::move(raw.raw);
  std::string text = code_page.FromUtf16(std::u16string_view(units.get(), count));
  if (text.empty() && raw.kind == TextKind::kPlain) return std::move(raw.raw);
  return text;
}

std::string LoadText(const std::string& path, const CodePage& code_page) {
  return TextReader(path, TextSettings::Forced(code_page)).ReadAll();
}

void SaveText(const std::string& path, std::string_view text) { WriteWholeFile(path, text); }

std::int64_t QueryFileSize(const std::string& path) {
  InputFile file(path);
  return file.size();
}

std::string PathExtension(std::string_view path) {
  // On Linux "/" is the only delimiter; "\" and ":" are ordinary name bytes.
  // No code page's trail bytes include "." or "/", so bytes can be scanned
  // one by one.
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (path.find('/', dot) != std::string_view::npos) return {};
  return std::string(path.substr(dot));
}

std::string PieceName(std::string_view path, std::int64_t number) {
  std::string name(path);
  name += '_';
  name += std::to_string(number);
  name += PathExtension(path);
  return name;
}

}  // namespace kelvra
