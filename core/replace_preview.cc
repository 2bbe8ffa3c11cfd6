#include "core/replace_preview.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/line_split.h"

namespace kelvra {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The first index from `from` on where a and b differ, or `n`.
std::size_t Mismatch(const char* a, const char* b, std::size_t from, std::size_t n) {
  constexpr std::size_t kStep = 64;
  std::size_t i = from;
  while (n - i >= kStep && std::memcmp(a + i, b + i, kStep) == 0) i += kStep;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Line breaks in [p, end): LF, CR LF and lone CR each count once. A CR
// at the very end counts as a lone one.
std::uint64_t CountBreaks(const char* p, const char* end) {
  std::uint64_t count = 0;
  for (const char* q; (q = FindLineBreak(p, end)) != end; p = q + 1) {
    if (*q == '\r' && q + 1 < end && q[1] == '\n') ++q;
    ++count;
  }
  return count;
}

struct LineEnd {
  std::size_t content = kNone;  // where the line's text ends
  std::size_t next = kNone;     // where the next line starts
};

// The end of the line that holds index `at` of `text`; kNone while it is
// not known yet (no break so far, or a CR whose LF may follow).
LineEnd EndOfLine(std::string_view text, std::size_t at, bool at_end) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* q = FindLineBreak(begin + at, end);
  if (q == end) {
    if (!at_end) return {};
    return {text.size(), text.size()};
  }
  const auto content = static_cast<std::size_t>(q - begin);
  if (*q == '\n') return {content, content + 1};
  if (q + 1 == end) {
    if (!at_end) return {};
    return {content, content + 1};
  }
  return {content, content + 1 + (q[1] == '\n')};
}

}  // namespace

LineChanges::LineChanges(Report report) : report_(std::move(report)) {}

void LineChanges::Before(std::string_view block) { before_.append(block); }

void LineChanges::After(std::string_view bytes) {
  after_.append(bytes);
  Compare(false);
}

void LineChanges::Finish() { Compare(true); }

void LineChanges::Compare(bool at_end) {
  std::size_t b0 = 0, a0 = 0;  // the current line's start in before_ and after_
  for (;;) {
    const std::size_t nb = before_.size() - b0, na = after_.size() - a0;
    const std::size_t n = std::min(nb, na);
    const char* b = before_.data() + b0;
    const char* a = after_.data() + a0;
    const std::size_t k = Mismatch(b, a, equal_, n);
    equal_ = k;
    // Equal lines that are whole are done with; a CR at the end of the
    // equal part may still be followed by its LF.
    std::size_t known = k;
    if (known > 0 && b[known - 1] == '\r' && known == n && !at_end) --known;
    const char* last = FindLastLineBreak(b, b + known);
    if (last) {
      const std::size_t drop = static_cast<std::size_t>(last - b) + 1;
      line_ += CountBreaks(b, b + drop);
      b0 += drop;
      a0 += drop;
      equal_ -= drop;
      cut_ = false;
      continue;
    }
    const bool differ = k < n || (at_end && nb != na);
    if (!differ) {
      if (k > kPreviewKeep) {  // a long equal stretch within one line
        b0 += k;
        a0 += k;
        equal_ = 0;
        cut_ = true;
      }
      break;
    }
    const LineEnd eb = EndOfLine(std::string_view(b, nb), k, at_end);
    const LineEnd ea = EndOfLine(std::string_view(a, na), k, at_end);
    if (eb.next == kNone || ea.next == kNone) break;  // wait for the rest
    ++changed_;
    report_(line_, std::string_view(b, eb.content), std::string_view(a, ea.content), cut_);
    ++line_;
    b0 += eb.next;
    a0 += ea.next;
    equal_ = 0;
    cut_ = false;
  }
  before_.erase(0, b0);
  after_.erase(0, a0);
}

}  // namespace kelvra
