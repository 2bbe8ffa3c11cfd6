// The replace page (m_rep): the opened file, its text, the two strings and
// the replace command with its save.
#ifndef KELVRA_UI_REPLACE_PAGE_H_
#define KELVRA_UI_REPLACE_PAGE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "core/codepage.h"
#include "ui/page.h"

class QMenu;

namespace kelvra::ui {

class ReplacePage : public Page {
 public:
  ReplacePage(TForm1& form, const CodePage& code_page) : Page(form), code_page_(code_page) {}

  // The browse button: opens the chosen file.
  void Browse();
  // Shows `path` and, once read, its text.
  void Open(const std::string& path);
  // The replace command, and the save that may follow.
  void Replace();
  // Reads the opened file again, in code page `number`, which it is then
  // saved in.
  void Reopen(int number);
  // The page's entries of a context menu (its text box, its path field).
  void AddMenuEntries(QMenu* menu);

  // The code page the text is in, and is saved in.
  const CodePage& code_page() const { return code_page_; }
  const std::optional<ShownFile>& file() const { return file_; }

 private:
  void Load(const std::string& path, const TextSettings& settings, bool again);
  void ShowCodePage();

  CodePage code_page_;
  std::optional<ShownFile> file_;
  std::uint64_t loads_ = 0;
};

}  // namespace kelvra::ui

#endif  // KELVRA_UI_REPLACE_PAGE_H_
