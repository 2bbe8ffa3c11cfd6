// The window's handlers: program start and placement, the split, merge,
// replace and converter pages, and files dropped on the pages.
#include "ui/Unit1.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <exception>
#include <optional>

#include "core/merge.h"
#include "core/split.h"
#include "core/text_file.h"
#include "core/text_source.h"
#include "core/text_tools.h"
#include "ui/application.h"
#include "ui/background.h"
#include "ui/converter_pages.h"
#include "ui/merge_page.h"
#include "ui/placement.h"
#include "ui/replace_page.h"
#include "ui/split_page.h"
#include "ui/text_controls.h"
#include "ui/text_view.h"
#include "ui/web_strip.h"

using namespace Qt::StringLiterals;
using kelvra::ui::TextView;

TForm1* Form1 = nullptr;

const std::array<const char16_t*, 3> SplitModeDescriptions = {
    u"照指定的字节数来切割，优点是可切割其他格式的文件，缺点是切割包含中文的文件时，大小会有所偏差"
    u"（切掉半个汉字可不是好主意）。。。",
    u"按照您输入的等份来切割，切蛋糕不错的选择，当然披萨等也行，其它格式的更不在话下。你也不希望切"
    u"掉半个汉字吧，碰到这种情况会有些许偏差。。。",
    u"按照文件里面出现的字串进行切割，比如文件里包含有3个“hello”，那么文件将切成3份，每份大小由字串"
    u"所在的位置决定!不适合其它格式的文件。。。",
};

namespace {

// File names are bytes, in UTF-8 by convention only. A name that is not
// valid UTF-8 (one written under another locale) is shown with the escapes
// of the bytes that do not decode, so opening it finds the same file.
const kelvra::CodePage& FileSystemCodePage() {
  static const kelvra::CodePage code_page(kelvra::CodePage::kUtf8);
  return code_page;
}

// The path a "file:" URI of a URI list names, as the file system's bytes;
// nothing for any other URI. Only a file on this machine counts: no host,
// or "localhost".
std::optional<std::string> LocalFileOfUri(QByteArray uri) {
  const qsizetype end = uri.indexOf('#');  // a fragment is no part of the name
  if (end >= 0) uri.truncate(end);
  const qsizetype query = uri.indexOf('?');
  if (query >= 0) uri.truncate(query);
  if (uri.left(5).compare("file:", Qt::CaseInsensitive) != 0) return std::nullopt;
  QByteArray rest = uri.mid(5);
  if (rest.startsWith("//")) {
    const qsizetype slash = rest.indexOf('/', 2);
    if (slash < 0) return std::nullopt;
    const QByteArray host = rest.mid(2, slash - 2);
    if (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0) return std::nullopt;
    rest = rest.mid(slash);
  }
  if (!rest.startsWith('/')) return std::nullopt;
  const QByteArray path = QByteArray::fromPercentEncoding(rest);
  if (path.contains('\0')) return std::nullopt;
  return path.toStdString();
}

// The local files a drop names, in the order given. The raw URI list is
// read for them: QUrl decodes a path as UTF-8, which loses the bytes of a
// name that is not valid UTF-8.
std::vector<std::string> DroppedFiles(const QMimeData& data) {
  static const QString kUriList = u"text/uri-list"_s;
  std::vector<std::string> names;
  const QByteArray list = data.hasFormat(kUriList) ? data.data(kUriList) : QByteArray();
  if (!list.isEmpty()) {
    for (const QByteArray& line : list.split('\n')) {
      const QByteArray uri = line.trimmed();  // lines end in CR LF
      if (uri.isEmpty() || uri.startsWith('#')) continue;
      if (auto path = LocalFileOfUri(uri)) names.push_back(std::move(*path));
    }
  } else if (data.hasUrls()) {
    for (const QUrl& url : data.urls())
      if (url.isLocalFile()) names.push_back(LocalPath(url.toLocalFile()));
  }
  return names;
}

}  // namespace

std::string LocalPath(const QString& name) {
  return FileSystemCodePage().FromUtf16Escaped(std::u16string_view(
      reinterpret_cast<const char16_t*>(name.utf16()), static_cast<std::size_t>(name.size())));
}

QString ShownPath(std::string_view path) {
  const std::u16string shown = FileSystemCodePage().ToUtf16Escaped(path, /*escape_nul=*/false);
  return QString::fromUtf16(shown.data(), static_cast<qsizetype>(shown.size()));
}

void SetDescriptionText(QTextEdit* box, const QString& text) {
  box->setPlainText(text);
  QTextCursor cursor(box->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setLineHeight(14, QTextBlockFormat::FixedHeight);
  cursor.mergeBlockFormat(format);
}

void TForm1::ConnectHandlers() {
  connect(RadioButton1, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RadioButton1Click();
  });
  connect(RadioButton2, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RadioButton2Click();
  });
  connect(RadioButton3, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RadioButton3Click();
  });
  connect(m_inputBro, &QPushButton::clicked, this, &TForm1::m_inputBroClick);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(RadioButton4, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RadioButton4Click();
  });
  connect(RadioButton5, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RadioButton5Click();
  });
  connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);

  connect(m_repBro, &QPushButton::clicked, this, &TForm1::m_repBroClick);
  connect(m_repBut, &QPushButton::clicked, this, &TForm1::m_repButClick);

  connect(Memo2, &TextView::textChanged, this, &TForm1::Memo2Change);
  connect(Memo3, &TextView::textChanged, this, &TForm1::Memo3Change);
  connect(m_d, &QRadioButton::toggled, this, [this](bool on) {
    if (on) m_dClick();
  });
  connect(m_x, &QRadioButton::toggled, this, [this](bool on) {
    if (on) m_dClick();
  });

  connect(WebBrowser1, &kelvra::ui::WebStrip::DocumentComplete, this,
          &TForm1::WebBrowser1DocumentComplete);
}

void TForm1::ConnectMenus() {
  const auto popup = [](QMenu* menu, QWidget* over, const QPoint& pos) {
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(over->mapToGlobal(pos));
  };
  // The path field keeps its own entries and offers the reading again.
  m_repEdit->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_repEdit, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& pos) {
    QMenu* menu = m_repEdit->createStandardContextMenu();
    menu->addSeparator();
    replace_page_->AddMenuEntries(menu);
    popup(menu, m_repEdit, pos);
  });
  const std::pair<TextView*, std::function<void(QMenu*)>> boxes[] = {
      {m_repRich, [this](QMenu* menu) { replace_page_->AddMenuEntries(menu); }},
      {Memo2, [this](QMenu* menu) { codes_page_->AddMenuEntries(menu); }},
      {Memo3, [this](QMenu* menu) { case_page_->AddMenuEntries(menu); }},
  };
  // The boxes keep their own menu (undo, copy, ...); the page adds its entries below it.
  for (const auto& [box, fill] : boxes) {
    connect(box, &TextView::contextMenuAboutToShow, this, [fill](QMenu* menu) {
      menu->addSeparator();
      fill(menu);
    });
  }
}

// ---------------------------------------------------------------------------
// The window

void TForm1::FormCreate() {
  move(x(), -500);
  // The application title is ours to keep: as Qt's display name it would
  // be appended to the title of every box and dialog.
  if (auto* app = kelvra::ui::KelvraApplication::Instance()) app->SetTitle(windowTitle());
  split_page_->set_mode(1);
  for (QWidget* page : {m_cut, m_mer, m_rep, TabSheet1, TabSheet2}) page->setAcceptDrops(true);
  merge_page_->CreateQueue();
  WebBrowser1->Navigate(qEnvironmentVariable("KELVRA_STRIP_HOST"));
}

void TForm1::FormClose() { merge_page_->ReleaseQueue(); }

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // Spin edits select their text when they get the focus, so typing
  // replaces the value.
  if (event->type() == QEvent::FocusIn) {
    for (QSpinBox* spin : {SpinEdit1, SpinEdit2}) {
      if (watched == spin || watched == spin->findChild<QLineEdit*>())
        QTimer::singleShot(0, spin, [spin] { spin->selectAll(); });
    }
  }
  // The placement waits until the window manager has framed the window:
  // before that its outer size is its client size.
  if (event->type() == QEvent::Expose && watched == windowHandle() && placement_pending_ &&
      windowHandle()->isExposed()) {
    placement_pending_ = false;
    QTimer::singleShot(0, this, &TForm1::WebBrowser1DocumentComplete);
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TForm1::WebBrowser1DocumentComplete() {
  if (isVisible() && windowHandle() != nullptr && !windowHandle()->isExposed()) {
    if (!placement_pending_) {
      placement_pending_ = true;
      windowHandle()->installEventFilter(this);
    }
    return;
  }
  const QRect frame = frameGeometry();
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QSize screen_size = screen->geometry().size();
  const auto place = kelvra::ui::PlaceOnScreen(frame.top(), screen_size.width(),
                                               screen_size.height(), frame.width(), frame.height());
  if (!place) return;
  move(place->left, frame.top());
  move(place->left, place->top);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Controls that take Enter themselves have had it already; a read-only
    // text box keeps it too.
    QWidget* focus = focusWidget();
    const bool takes_enter = qobject_cast<QTextEdit*>(focus) != nullptr ||
                             qobject_cast<TextView*>(focus) != nullptr ||
                             qobject_cast<QPushButton*>(focus) != nullptr;
    QPushButton* button = DefaultButtonOf(m_page->currentWidget());
    if (!takes_enter && button != nullptr && button->isEnabled()) {
      button->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

QPushButton* TForm1::DefaultButtonOf(QWidget* page) const {
  if (page == m_cut) return Button1;
  if (page == m_mer) return Button6;
  if (page == m_rep) return m_repBut;
  return nullptr;
}

// ---------------------------------------------------------------------------
// The pages' handlers hand over to the page objects.

void TForm1::SelectSplitMode(int mode) { split_page_->SelectMode(mode); }
void TForm1::RadioButton1Click() { SelectSplitMode(1); }
void TForm1::RadioButton2Click() { SelectSplitMode(2); }
void TForm1::RadioButton3Click() { SelectSplitMode(3); }
void TForm1::m_inputBroClick() { split_page_->Browse(); }
void TForm1::Button1Click() { split_page_->Split(); }

void TForm1::AddMergeFile(const std::string& path) { merge_page_->Add(path); }
void TForm1::ClearMergeFiles() { merge_page_->Clear(); }
void TForm1::Button2Click() { merge_page_->AddByDialog(); }
void TForm1::Button3Click() { ClearMergeFiles(); }
void TForm1::RadioButton4Click() { merge_page_->ShowMarkerDescription(); }
void TForm1::RadioButton5Click() { merge_page_->ShowPlainDescription(); }
void TForm1::Button6Click() { merge_page_->Merge(); }

void TForm1::m_repBroClick() { replace_page_->Browse(); }
void TForm1::OpenReplaceFile(const std::string& path) { replace_page_->Open(path); }
void TForm1::m_repButClick() { replace_page_->Replace(); }

void TForm1::Memo2Change() { codes_page_->Change(); }
void TForm1::Memo3Change() { case_page_->Change(); }
void TForm1::m_dClick() { Memo3Change(); }

int TForm1::splitMode() const { return split_page_->mode(); }
std::int64_t TForm1::fileSize() const { return split_page_->file_size(); }
const std::vector<std::string>* TForm1::mergeFiles() const { return merge_page_->files(); }
std::string TForm1::mergeText() const { return merge_page_->text(); }
const kelvra::CodePage& TForm1::replaceCodePage() const { return replace_page_->code_page(); }
bool TForm1::WorkPending() const {
  return pending_loads_ > 0 || codes_page_->busy() || case_page_->busy();
}

// ---------------------------------------------------------------------------
// Dropped files

QWidget* TForm1::DropPageOf(QObject* target) const {
  for (QObject* object = target; object != nullptr; object = object->parent()) {
    if (object == m_cut || object == m_mer || object == m_rep || object == TabSheet1 ||
        object == TabSheet2)
      return static_cast<QWidget*>(object);
    if (object == this) return nullptr;
  }
  return nullptr;
}

bool TForm1::ApplicationEvents1Message(QObject* target, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
  QWidget* page = DropPageOf(target);
  if (page == nullptr || !page->acceptDrops()) return false;
  if (page == m_mer && mergeFiles() == nullptr) return false;  // the window is closing
  auto* drop = static_cast<QDropEvent*>(event);
  const QMimeData* mime = drop->mimeData();
  const std::vector<std::string> names =
      mime != nullptr ? DroppedFiles(*mime) : std::vector<std::string>();
  // Anything but local files is left to the control under the mouse.
  if (names.empty()) return false;
  drop->acceptProposedAction();
  if (type != QEvent::Drop) return true;

  // The page takes the drop, whichever of its controls is under the mouse,
  // so an edit or memo never inserts a dropped file's name as text.
  if (page == m_cut) {
    m_inputEdit->setText(ShownPath(names.front()));
  } else if (page == m_mer) {
    for (const std::string& name : names) AddMergeFile(name);
  } else if (page == m_rep) {
    OpenReplaceFile(names.front());
  } else if (page == TabSheet1) {
    codes_page_->Load(names.front());
  } else if (page == TabSheet2) {
    case_page_->Load(names.front());
  }
  return true;
}
