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
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/codepage.h"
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
class ApplicationEvents;
class BackgroundJobs;
class ByteValuesView;
class CasePage;
class CodesPage;
class ConverterPage;
struct LaidText;
class MergePage;
class Page;
class ReplacePage;
class SplitPage;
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
  TForm1(kelvra::ui::Dialogs& dialogs, kelvra::CodePage code_page, QWidget* parent = nullptr);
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
  kelvra::ui::ByteValuesView* Memo1 = nullptr;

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

  // The pages, each one object behind the handlers above.
  kelvra::ui::SplitPage& splitPage() const { return *split_page_; }
  kelvra::ui::MergePage& mergePage() const { return *merge_page_; }
  kelvra::ui::ReplacePage& replacePage() const { return *replace_page_; }
  kelvra::ui::CodesPage& codesPage() const { return *codes_page_; }
  kelvra::ui::CasePage& casePage() const { return *case_page_; }

  // State, for the pages and for tests.
  int splitMode() const;
  std::int64_t fileSize() const;
  // Null before FormCreate and after FormClose.
  const std::vector<std::string>* mergeFiles() const;
  std::string mergeText() const;
  const kelvra::CodePage& codePage() const { return code_page_; }
  // The code page the replace page's text is in (the opened file's).
  const kelvra::CodePage& replaceCodePage() const;
  // True while a file is being read into a memo or a result is being built.
  bool WorkPending() const;
  // How files are read: every unmarked file in the code page given to the
  // constructor, until this says otherwise (each file in its own).
  void setReadingSettings(const kelvra::TextSettings& settings) { settings_ = settings; }
  const kelvra::TextSettings& readingSettings() const { return settings_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class kelvra::ui::Page;
  friend class kelvra::ui::ConverterPage;

  void CreateControls();
  void ConnectHandlers();
  // The context menus that offer to read a shown file again.
  void ConnectMenus();

  // The page whose widget is `widget` or one of its ancestors, or null.
  QWidget* DropPageOf(QObject* target) const;
  // The page's default button, or null.
  QPushButton* DefaultButtonOf(QWidget* page) const;

  kelvra::ui::Dialogs& dialogs_;
  kelvra::CodePage code_page_;
  kelvra::TextSettings settings_;

  bool placement_pending_ = false;
  int pending_loads_ = 0;
  // Reads files and builds results; ended before the window goes.
  std::unique_ptr<kelvra::ui::BackgroundJobs> jobs_;
  std::unique_ptr<kelvra::ui::SplitPage> split_page_;
  std::unique_ptr<kelvra::ui::MergePage> merge_page_;
  std::unique_ptr<kelvra::ui::ReplacePage> replace_page_;
  std::unique_ptr<kelvra::ui::CodesPage> codes_page_;
  std::unique_ptr<kelvra::ui::CasePage> case_page_;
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
