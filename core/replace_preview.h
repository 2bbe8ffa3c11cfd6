// The lines a replace changes, found by comparing the text before with the
// text the replacer gives (replace --dry-run).
//
// The preview is made from the very bytes a replace would write, so it
// cannot disagree with the change. Neither the search text nor the
// replacement may hold a line break (CR or LF): then line N of the result
// is what line N of the text becomes, and the two streams are compared
// line by line. A line ends after LF, CR LF or a lone CR. Equal lines are
// dropped as soon as they are whole, so memory is bounded by a block, the
// replacer's hold-back and the longest changed line; of an unchanged line
// longer than kPreviewKeep bytes only its first kPreviewKeep bytes are kept,
// and should it change after all, its preview begins with those only.
#ifndef KELVRA_CORE_REPLACE_PREVIEW_H_
#define KELVRA_CORE_REPLACE_PREVIEW_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelvra {

constexpr std::size_t kPreviewKeep = std::size_t{1} << 20;

class LineChanges {
 public:
  // Called for every changed line, in order: its number (from 1) and the
  // line before and after, without the line break. `cut` is true when the
  // start of a very long line was left out.
  using Report = std::function<void(std::uint64_t line, std::string_view before,
                                    std::string_view after, bool cut)>;

  explicit LineChanges(Report report);

  // The text, block by block, and the replacer's output as it comes: all
  // of the text before the output it leads to.
  void Before(std::string_view block);
  void After(std::string_view bytes);
  // Both streams are complete.
  void Finish();

  std::uint64_t changed_lines() const { return changed_; }

 private:
  void Compare(bool at_end);

  Report report_;
  std::string before_, after_;  // both from the start of line line_ on
  std::size_t equal_ = 0;       // how many leading bytes are known equal
  std::uint64_t line_ = 1;
  std::uint64_t changed_ = 0;
  bool cut_ = false;  // the current line's start was dropped
};

}  // namespace kelvra

#endif  // KELVRA_CORE_REPLACE_PREVIEW_H_
