// Reading split manifests, and what the readers and writers of them share
// (writing is in manifest_write.cc, the verified merge in
// manifest_merge.cc).
#include "core/manifest.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "core/manifest_internal.h"

namespace kelvra {
namespace manifest_internal {
namespace {

// Changed only by SetManifestBatchForTests, which keeps it at 1 or more, and read elsewhere
// through Batch().
std::size_t g_batch = 16384;

}  // namespace

std::size_t Batch() { return g_batch; }

// "a/b.txt" gives "b.txt"; a path without a slash comes back whole, and one ending in a slash
// gives an empty name.
std::string BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace manifest_internal

namespace {

using manifest_internal::kBufferSize;
using manifest_internal::kSizeComment;
using manifest_internal::kWholeComment;

// Undoes the three escapes in one pass. On false, `out` holds only what was decoded before the bad
// escape.
bool Unescape(std::string_view name, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      out += name[i];
      continue;
    }
    if (++i == name.size()) return false;
    switch (name[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

// True for an empty text as well, so the caller has to check the length first.
bool IsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The whole text must be one number that fits: "12x", "-5" and an overflowing value are refused.
// `size` may be changed even then, so it counts only after true.
bool ParseSize(std::string_view text, std::int64_t& size) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && size >= 0;
}

}  // namespace

std::string ManifestPath(std::string_view input, HashKind kind) {
  return std::string(input) + "." + std::string(HashName(kind));
}

void SetManifestBatchForTests(std::size_t pieces) {
  manifest_internal::g_batch = std::max<std::size_t>(pieces, 1);
}

bool IsPlainName(std::string_view name) {
  // The length 2 is spelled out because the NUL belongs to the set; taken as a C string, the
  // literal would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// ---------------------------------------------------------------------------

ManifestReader::ManifestReader(InputFile& file)
    : file_(&file), buffer_(std::make_unique<char[]>(kBufferSize)) {}

// With at_end_ set from the start, RawLine never touches file_, which stays null here.
ManifestReader::ManifestReader(std::string_view text) : data_(text), at_end_(true) {}

// The message is never empty, and that is what turns ok() false. The false result lets callers
// fail and return in one statement.
bool ManifestReader::Fail(const std::string& why) {
  error_ = "line " + std::to_string(number_) + ": " + why;
  done_ = true;
  return false;
}

// The next line without its line feed; false when there is none. Of a line
// longer than kMaxLine only the first kMaxLine + 1 bytes are kept.
bool ManifestReader::RawLine(std::string_view& line) {
  line_.clear();
  bool any = false;
  for (;;) {
    if (data_.empty()) {
      if (at_end_) break;
      const std::size_t got = file_->ReadSome(buffer_.get(), kBufferSize);
      if (got == 0) {
        at_end_ = true;
        break;
      }
      data_ = {buffer_.get(), got};
    }
    // Set before the line feed is looked for, so a blank line counts as a line, and so does a last
    // line without a line feed.
    any = true;
    const auto newline = data_.find('\n');
    const std::string_view part = data_.substr(0, newline);
    // The one byte kept beyond kMaxLine is how Parse recognizes a line that is too long; the rest
    // is read but dropped.
    if (line_.size() <= kMaxLine) line_.append(part.substr(0, kMaxLine + 1 - line_.size()));
    if (newline != std::string_view::npos) {
      data_.remove_prefix(newline + 1);
      break;
    }
    data_ = {};
  }
  if (!any) return false;
  ++number_;
  line = line_;
  return true;
}

ManifestReader::Parsed ManifestReader::Parse(std::string_view line, ManifestLine& entry,
                                             bool& whole) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return Parsed::kNothing;
  if (line[0] == '#') {
    std::int64_t size = -1;
    if (line.starts_with(kSizeComment) && ParseSize(line.substr(kSizeComment.size()), size)) {
      // Held until the next sum line takes it: blank lines and other comments in between leave it
      // alone, and a later size comment replaces it.
      pending_size_ = size;
      pending_whole_ = false;
    } else if (line.starts_with(kWholeComment) &&
               ParseSize(line.substr(kWholeComment.size()), size)) {
      pending_size_ = size;
      pending_whole_ = true;
    }
    return Parsed::kNothing;  // any other comment, however long, is a remark
  }
  const auto fail = [&](const char* why) {
    Fail(why);
    return Parsed::kError;
  };
  if (line.size() > kMaxLine) return fail("too long for a checksum line");
  const bool escaped = line[0] == '\\';
  if (escaped) line.remove_prefix(1);
  if (!sums_seen_) {
    sums_seen_ = true;
    // The first sum line settles the kind for the whole manifest: a first space at index 32 means
    // XXH128, anything else SHA-256. A later line of the other width then fails the check below.
    kind_ = line.find(' ') == HashDigits(HashKind::kXxh128) ? HashKind::kXxh128 : HashKind::kSha256;
  }
  const std::size_t digits = HashDigits(kind_);
  // The length test comes first: it keeps both indexes behind the digits within the line.
  if (line.size() < digits + 2 || !IsHex(line.substr(0, digits)) || line[digits] != ' ' ||
      (line[digits + 1] != ' ' && line[digits + 1] != '*')) {
    return fail("not a checksum line (\"<hex digits>  <name>\")");
  }
  entry.sum = std::string(line.substr(0, digits));
  std::transform(entry.sum.begin(), entry.sum.end(), entry.sum.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c); });
  const std::string_view name = line.substr(digits + 2);
  // The comma expression copies an unescaped name and yields false, meaning no failure.
  if (escaped ? !Unescape(name, entry.name) : (entry.name = name, false)) {
    return fail("bad escape in the name");
  }
  if (entry.name.empty()) return fail("no file name");
  // Tested on the decoded name, the one that will be used as a file name.
  if (!IsPlainName(entry.name)) return fail("not the name of a file in the manifest's own folder");
  entry.size = pending_size_;
  whole = pending_whole_;
  // Spent on this line, so a sum line without its own comment gets size -1 and is unmarked.
  pending_size_ = -1;
  pending_whole_ = false;
  return Parsed::kEntry;
}

// For unmarked lines A, B, C the first call holds A, reads B and returns A; the second returns B
// and holds C; the third meets the end, makes C the whole line and returns false.
bool ManifestReader::Next(ManifestLine& piece) {
  // A line under "# whole" is the whole input's; without one, the last sum
  // line is. So an unmarked line is held until the next one shows that it
  // was not the last.
  while (!done_) {
    std::string_view raw;
    if (!RawLine(raw)) {
      done_ = true;
      if (!marked_ && !held_) return Fail("no checksum line");
      if (!marked_) {
        whole_ = std::move(held_line_);
        held_ = false;
      }
      break;
    }
    ManifestLine entry;
    bool whole = false;
    const Parsed parsed = Parse(raw, entry, whole);
    if (parsed == Parsed::kError) return false;
    if (parsed == Parsed::kNothing) continue;
    if (whole) {
      if (marked_) return Fail("a second line for the whole input");
      marked_ = true;
      whole_ = std::move(entry);
      // The marked line is not returned as a piece and may stand anywhere among the others.
      continue;
    }
    if (held_) {
      piece = std::exchange(held_line_, std::move(entry));
      return true;
    }
    held_ = true;
    held_line_ = std::move(entry);
  }
  // ok() matters for a call made after an error: done_ then skips the loop while a line may still
  // be held, and that line must not be given out.
  if (held_ && ok()) {  // the last sum line, under a marked whole line elsewhere
    held_ = false;
    piece = std::move(held_line_);
    return true;
  }
  return false;
}

ManifestParse ParseManifest(std::string_view text) {
  ManifestParse result;
  ManifestReader reader(text);
  ManifestLine line;
  while (reader.Next(line)) result.manifest.pieces.push_back(line);
  // Read only after the loop, since an unmarked whole line is known only at the end. After an
  // error the pieces read before it remain in the result.
  result.ok = reader.ok();
  result.error = reader.error();
  result.manifest.kind = reader.kind();
  result.manifest.whole = reader.whole();
  return result;
}

}  // namespace kelvra
