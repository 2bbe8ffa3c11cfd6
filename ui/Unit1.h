// The main window: TForm1 and its one instance Form1.
//
// The window holds one member per control, named as the control (the Qt
// object name is the same), and the state of the pages. Handlers are named
// after their control and event and run on the GUI thread; a file error or
// any other exception ends the handler and reaches the default error box
// (KelvraApplication::notify).
#ifndef KELVRA_UI_UNIT1_H_
#define KELVRA_UI_UNIT1_H_

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <functional>
#include <string_view>
#include <vector>

#include "core/codepage.h"
#include "core/merge.h"
#include "core/split_request.h"
#include "core/text_source.h"
#include "ui/dialogs.h"

class QButtonGroup;
class QEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTextEdit;

namespace kelvra::ui {
// Which handler an outcome comes from: the same status means another
// message box on each page.
enum class WindowJob { kSizeSplit, kMarkerSplit, kMerge };
class ApplicationEvents;
class BackgroundJobs;
struct LaidText;
class TextView;
class WebStrip;
}  // namespace kelvra::ui

// The descriptions of split modes 1 to 3, shown in m_desc.
extern const std::array<const char16_t*, 3> SplitModeDescriptions;

// The window's skin: a style sheet of our own, carried as a resource.
class SkinData : public QObject {
  Q_OBJECT

 public:
  explicit SkinData(QObject* parent);
  // The style sheet text.
  static QString StyleSheet();
  // Gives `form` and everything on it the skin.
  void Apply(QWidget* form) const;
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Builds the window with every control and runs FormCreate. `dialogs`
  // must outlive the window.
  TForm1(kelvra::ui::Dialogs& dialogs, kelvra::CodePage code_page,
         QWidget* parent = nullptr);
  ~TForm1() override;

  // Components, in the designer's order.
  SkinData* SkinData1 = nullptr;
  kelvra::ui::ApplicationEvents* ApplicationEvents1 = nullptr;
  kelvra::ui::FileDialog OpenDialog1;
  kelvra::ui::FileDialog OpenDialog2;
  QFrame* Panel1 = nullptr;
  kelvra::ui::WebStrip* WebBrowser1 = nullptr;
  QTabWidget* m_page = nullptr;

  QWidget* m_cut = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* m_inputEdit = nullptr;
  QPushButton* m_inputBro = nullptr;
  QGroupBox* RadioGroup1 = nullptr;
  QRadioButton* RadioButton1 = nullptr;
  QRadioButton* RadioButton2 = nullptr;
  QRadioButton* RadioButton3 = nullptr;
  QTextEdit* m_desc = nullptr;
  QLineEdit* m_hello = nullptr;
  QSpinBox* SpinEdit1 = nullptr;
  QSpinBox* SpinEdit2 = nullptr;
  QPushButton* Button1 = nullptr;

  QWidget* m_mer = nullptr;
  QGroupBox* RadioGroup2 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QTableWidget* ListView1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QRadioButton* RadioButton4 = nullptr;
  QRadioButton* RadioButton5 = nullptr;
  QTextEdit* RichEdit1 = nullptr;
  QLineEdit* m_sta = nullptr;
  QLineEdit* m_end = nullptr;
  QLabel* StaticText1 = nullptr;
  QLabel* StaticText2 = nullptr;
  QPushButton* Button6 = nullptr;

  QWidget* m_rep = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* m_repEdit = nullptr;
  QPushButton* m_repBro = nullptr;
  kelvra::ui::TextView* m_repRich = nullptr;
  QLineEdit* m_repEdit1 = nullptr;
  QLineEdit* m_repEdit2 = nullptr;
  QPushButton* m_repBut = nullptr;

  QWidget* TabSheet1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  kelvra::ui::TextView* Memo2 = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  kelvra::ui::TextView* Memo1 = nullptr;

  QWidget* TabSheet2 = nullptr;
  QGroupBox* GroupBox4 = nullptr;
  kelvra::ui::TextView* Memo3 = nullptr;
  kelvra::ui::FileDialog SaveDialog1;
  QGroupBox* GroupBox5 = nullptr;
  kelvra::ui::TextView* Memo4 = nullptr;
  QRadioButton* m_d = nullptr;
  QRadioButton* m_x = nullptr;

  // The radio buttons of each page, one exclusive group a page.
  QButtonGroup* SplitModeGroup = nullptr;
  QButtonGroup* MergeModeGroup = nullptr;
  QButtonGroup* CaseGroup = nullptr;

  // Window events.
  void FormCreate();
  void FormClose();
  void WebBrowser1DocumentComplete();

  // Split page.
  void SelectSplitMode(int mode);
  void RadioButton1Click();
  void RadioButton2Click();
  void RadioButton3Click();
  void m_inputBroClick();
  void Button1Click();

  // Merge page.
  void AddMergeFile(const std::string& path);
  void ClearMergeFiles();
  void Button2Click();
  void Button3Click();
  void RadioButton4Click();
  void RadioButton5Click();
  void Button6Click();

  // Replace page.
  void m_repBroClick();
  void OpenReplaceFile(const std::string& path);
  void m_repButClick();

  // Converter pages.
  void Memo2Change();
  void Memo3Change();
  void m_dClick();

  // Files dropped on a page; true when the event was taken (a file drop,
  // or the drag that precedes it, on one of the five pages).
  bool ApplicationEvents1Message(QObject* target, QEvent* event);

  // State, for the pages and for tests.
  int splitMode() const { return m_splitMode; }
  std::int64_t fileSize() const { return m_fileSize; }
  // Null before FormCreate and after FormClose.
  const std::vector<std::string>* mergeFiles() const { return m_mergeFiles.get(); }
  std::string mergeText() const { return m_mergeText.ReadAll(); }
  const kelvra::CodePage& codePage() const { return code_page_; }
  // The code page the replace page's text is in (the opened file's).
  const kelvra::CodePage& replaceCodePage() const { return rep_code_page_; }
  // True while a file is being read into a memo or a result is being built.
  bool WorkPending() const {
    return pending_loads_ > 0 || memo1_job_.running || memo4_job_.running;
  }
  // How files are read: every unmarked file in the code page given to the
  // constructor, until this says otherwise (each file in its own).
  void setReadingSettings(const kelvra::TextSettings& settings) { settings_ = settings; }
  const kelvra::TextSettings& readingSettings() const { return settings_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateControls();
  void ConnectHandlers();

  // A message box owned by the window: warning icon, OK.
  void MessageBox(const QString& text, const QString& title);

  // A result memo follows its source: the conversion of a large text runs
  // on a worker, at most one at a time per memo; changes while it runs are
  // folded into one more run with the latest text. Only the final text of
  // a result memo matters, so a stale result is never shown.
  struct ResultJob {
    std::uint64_t generation = 0;
    bool running = false;
    bool pending = false;
    QString source;
    std::function<QString(const QString&)> convert;
  };
  void ShowResult(kelvra::ui::TextView* result, ResultJob& job, const QString& source,
                  std::function<QString(const QString&)> convert);
  void StartResultJob(kelvra::ui::TextView* result, ResultJob& job);

  // Loads a file as working text on a worker and shows it in `memo` once
  // read, unless a later load into the memo has begun (`loads` counts
  // them). `done` runs on the GUI thread when the load has ended, whatever
  // its end; an error then reaches the default error box and the memo
  // keeps its text.
  // The file is read in its own code page (LoadText), which becomes the
  // memo's `code_page` before the text is shown.
  void LoadIntoMemo(const std::string& path, kelvra::ui::TextView* memo, std::uint64_t& loads,
                    kelvra::CodePage& code_page, std::function<void()> done = {});

  kelvra::LoadedText LoadText(const std::string& path) const;
  void SaveText(const std::string& path, std::string_view text) const;
  void SplitBySize(std::int64_t chunk);
  void SplitByString();
  void MergeByString();
  void MergePlain();
  // The split request every mode of the page comes to.
  void RunSplit(const kelvra::SplitMode& mode);
  // The message box of an outcome (its table is in Unit1.cpp).
  void ShowOutcome(const kelvra::Outcome& outcome, kelvra::ui::WindowJob job);

  // The page whose widget is `widget` or one of its ancestors, or null.
  QWidget* DropPageOf(QObject* target) const;
  // The page's default button, or null.
  QPushButton* DefaultButtonOf(QWidget* page) const;

  kelvra::ui::Dialogs& dialogs_;
  kelvra::CodePage code_page_;
  kelvra::TextSettings settings_;

  int m_splitMode = 0;
  // 64-bit: the split supports files of any size.
  std::int64_t m_fileSize = 0;
  std::unique_ptr<std::vector<std::string>> m_mergeFiles;
  // Held in a temporary file, so that spans of any size fit.
  kelvra::CollectedSpans m_mergeText;

  bool placement_pending_ = false;
  // The code page of the text in each source memo: the last file's, read
  // in its own, so that it is shown, converted and saved in it.
  kelvra::CodePage memo2_code_page_;
  kelvra::CodePage memo3_code_page_;
  kelvra::CodePage rep_code_page_;
  int pending_loads_ = 0;
  std::uint64_t memo2_loads_ = 0;
  std::uint64_t memo3_loads_ = 0;
  std::uint64_t rep_loads_ = 0;
  ResultJob memo1_job_;
  ResultJob memo4_job_;
  // Reads files and builds results; ended before the window goes.
  std::unique_ptr<kelvra::ui::BackgroundJobs> jobs_;
};

// The one window of the program.
extern TForm1* Form1;

// Shows `text` in a description box (m_desc, RichEdit1) with lines 14
// pixels apart, so five lines of 12-pixel text fit the designer's boxes
// whatever the font's own line spacing.
void SetDescriptionText(QTextEdit* box, const QString& text);

// A path of the file system as bytes, from the text a dialog or an edit
// gives, and back. Lossless both ways: bytes that are not UTF-8 are shown as
// their escapes (CodePage::ToUtf16Escaped), so LocalPath(ShownPath(p)) == p
// for any path p.
std::string LocalPath(const QString& name);
QString ShownPath(std::string_view path);

#endif  // KELVRA_UI_UNIT1_H_
