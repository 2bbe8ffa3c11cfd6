// The split page (m_cut): the file to cut, the three modes and the split
// command.
#ifndef KELVRA_UI_SPLIT_PAGE_H_
#define KELVRA_UI_SPLIT_PAGE_H_

#include <cstdint>
#include <string>

#include "core/split_request.h"
#include "ui/page.h"

namespace kelvra::ui {

class SplitPage : public Page {
 public:
  using Page::Page;

  // Selects mode 1 (bytes), 2 (parts) or 3 (marker): enables its field,
  // focuses it and shows its description.
  void SelectMode(int mode);
  // The browse button: the chosen name goes to the path field.
  void Browse();
  // The split command.
  void Split();

  int mode() const { return mode_; }
  void set_mode(int mode) { mode_ = mode; }
  std::int64_t file_size() const { return file_size_; }

 private:
  // Runs the split of `path` in `mode` and shows how it ended.
  void RunSplit(const std::string& path, const SplitMode& mode);

  int mode_ = 0;
  // 64-bit: the split supports files of any size.
  std::int64_t file_size_ = 0;
};

}  // namespace kelvra::ui

#endif  // KELVRA_UI_SPLIT_PAGE_H_
