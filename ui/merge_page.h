// The merge page (m_mer): the queue of files, the two modes and the merge
// command.
#ifndef KELVRA_UI_MERGE_PAGE_H_
#define KELVRA_UI_MERGE_PAGE_H_

#include <memory>
#include <string>
#include <vector>

#include "core/merge.h"
#include "ui/page.h"

namespace kelvra::ui {

class MergePage : public Page {
 public:
  using Page::Page;

  // The queue exists from the window's creation to its close.
  void CreateQueue();
  void ReleaseQueue();
  // Queues `path` and lists its file name; checks nothing.
  void Add(const std::string& path);
  void Clear();
  // The add button: every name chosen in the dialog, existing or not.
  void AddByDialog();
  void ShowMarkerDescription();
  void ShowPlainDescription();
  // The merge command.
  void Merge();

  const std::vector<std::string>* files() const { return files_.get(); }
  std::string text() const { return text_.ReadAll(); }

 private:
  void MergeByString();
  void MergePlain();

  std::unique_ptr<std::vector<std::string>> files_;
  // Held in a temporary file, so that spans of any size fit.
  CollectedSpans text_;
};

}  // namespace kelvra::ui

#endif  // KELVRA_UI_MERGE_PAGE_H_
