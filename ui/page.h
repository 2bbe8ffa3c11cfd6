// What the window's five pages share: the window they stand on, its boxes
// and dialogs, its settings and its workers, and the reading of a file into
// a text box.
//
// Each page is one object (SplitPage, MergePage, ReplacePage, CodesPage,
// CasePage) that holds the page's state and does its work; the window's
// handlers, named after their controls, hand over to it.
#ifndef KELVRA_UI_PAGE_H_
#define KELVRA_UI_PAGE_H_

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/outcome.h"
#include "core/text_source.h"

class QLineEdit;
class QMenu;
class TForm1;

namespace kelvra::ui {

class BackgroundJobs;
class Dialogs;
class TextView;

// A file shown in a text box: where it came from and how it was read.
struct ShownFile {
  std::string path;
  TextFormat format;
  // The code pages offered for reading it again, the likeliest first.
  std::vector<int> candidates;
  // How sure detection was of the page it was first read in (0 to 1), or
  // below 0 when that page came from a mark, a setting or valid UTF-8.
  double certainty = -1;
};

// Which handler an outcome comes from: the same status means another
// message box on each page.
enum class WindowJob { kSizeSplit, kMarkerSplit, kMerge };

class Page {
 public:
  explicit Page(TForm1& form) : form_(form) {}
  virtual ~Page() = default;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

 protected:
  // A box owned by the window: warning icon, OK.
  void MessageBox(const QString& text, const QString& title) const;
  // A question owned by the window: warning icon, Yes and No; true for Yes.
  bool Ask(const QString& text, const QString& title) const;
  const TextSettings& settings() const;
  // The message box of an outcome (one table for the window, in page.cpp);
  // none for outcomes the table does not list.
  void ShowOutcome(const Outcome& outcome, WindowJob job) const;
  // The working code page: what typed text is in until a file says otherwise.
  const CodePage& working_code_page() const;

  // Reads `path` as working text on a worker, in `settings`, and shows it
  // in `memo` once read, unless a later load into the memo has begun
  // (`loads` counts them). `done` runs on the GUI thread when the load has
  // ended, before the text is shown: with the file on success, with nothing
  // on failure, which then reaches the default error box while the memo
  // keeps its text. A blocked open (a FIFO without a writer) ends when the
  // window closes.
  void LoadIntoMemo(const std::string& path, const TextSettings& settings, TextView* memo,
                    std::uint64_t& loads,
                    std::function<void(const std::optional<ShownFile>&)> done);

  TForm1& form_;
};

// Said instead of the allocator's own words when a text does not fit in
// memory; the text box keeps what it held and the window goes on.
inline constexpr char kTooLargeToShow[] = "文件太大，无法在窗口中显示。";

// "The file's code page cannot hold the typed text", for code page `number`.
QString CannotHoldMessage(int code_page);

// What the user typed into an edit, as the core takes typed text: bytes
// that did not decode travel as their escapes, as the edit holds them.
std::u16string TypedText(const QLineEdit* edit);

// The tool tip that says which code page a text box's text is in: the
// file's mark, when it had one, the code page it is shown in, and how sure
// detection was of it when it was detected (`certainty` from 0 to 1).
QString CodePageTip(const TextFormat& format, double certainty = -1);

// What a freshly loaded file is, with the pages offered for reading it
// again: the page it was read in, then detection's ranking of its bytes
// (`settings` gives the locale's language and the candidates), then the
// pages users meet most.
ShownFile DescribeLoaded(const std::string& path, const LoadedText& loaded,
                         const TextSettings& settings);

// Keeps what a load found in `kept`: a first reading replaces it; a file
// read again keeps the order of pages its first reading gave.
void KeepShown(std::optional<ShownFile>& kept, const ShownFile& file, bool again);

// CodePageTip for a text now in `code_page` that came from `file`, or was
// typed when there is none.
QString ShownTip(const std::optional<ShownFile>& file, int code_page);

// Adds "read again in code page N" entries to `menu`, one per candidate of
// `file` (none without a file); `reopen` runs with the chosen code page.
void AddReopenEntries(QMenu* menu, const std::optional<ShownFile>& file,
                      const std::function<void(int)>& reopen);

}  // namespace kelvra::ui

#endif  // KELVRA_UI_PAGE_H_
