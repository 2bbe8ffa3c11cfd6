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
#include "ui/background.h"
#include "ui/placement.h"
#include "ui/application.h"
#include "ui/text_controls.h"
#include "ui/text_view.h"
#include "ui/web_strip.h"

using namespace Qt::StringLiterals;
using kelvra::ui::BoxButtons;
using kelvra::ui::BoxIcon;
using kelvra::ui::Cancel;
using kelvra::ui::ControlText;
using kelvra::ui::FromControlText;
using kelvra::ui::LaidText;
using kelvra::ui::RunInBackground;
using kelvra::ui::SetControlText;
using kelvra::ui::TextView;
using kelvra::ui::WindowJob;
using kelvra::ui::ToControlText;

TForm1* Form1 = nullptr;

const std::array<const char16_t*, 3> SplitModeDescriptions = {
    u"照指定的字节数来切割，优点是可切割其他格式的文件，缺点是切割包含中文的文件时，大小会有所偏差（切掉半个汉字可不是好主意）。。。",
    u"按照您输入的等份来切割，切蛋糕不错的选择，当然披萨等也行，其它格式的更不在话下。你也不希望切掉半个汉字吧，碰到这种情况会有些许偏差。。。",
    u"按照文件里面出现的字串进行切割，比如文件里包含有3个“hello”，那么文件将切成3份，每份大小由字串所在的位置决定!不适合其它格式的文件。。。",
};

namespace {

const QString kSplitSizeTitle = u"切割器"_s;
const QString kSplitDoneTitle = u"Zorvan器"_s;
const QString kMarkerSplitTitle = u"Zorvan"_s;
const QString kMergeTitle = u"合并器"_s;
const QString kReplaceTitle = u"字符替换"_s;

// A typed text the code page of a file cannot hold is not looked for as
// its "?" stand-in: the user is told instead.
QString CannotHoldMessage(int code_page) {
  return u"文件的代码页（%1 %2）无法表示输入的字串。"_s.arg(code_page).arg(
      QString::fromStdString(kelvra::CodePageName(code_page)));
}

struct OutcomeBox {
  WindowJob job;
  kelvra::Status status;
  const char16_t* text;  // null: the code page cannot hold the typed text
  const QString& title;
};

// The window's one table from an outcome to its message box. Outcomes not
// listed show none (a cancelled job, refusals the page rules out before).
const OutcomeBox kOutcomeBoxes[] = {
    {WindowJob::kSizeSplit, kelvra::Status::kDone, u"切割完毕！！收工！！！", kSplitDoneTitle},
    {WindowJob::kSizeSplit, kelvra::Status::kNotLargerThanChunk, u"文件大小小于或等于分割数",
     kSplitSizeTitle},
    {WindowJob::kMarkerSplit, kelvra::Status::kDone, u"切割完毕，按照文件出现指定字符切割。。。",
     kMarkerSplitTitle},
    {WindowJob::kMarkerSplit, kelvra::Status::kMarkerNotFound,
     u"该文件没有相关字符，对此我们无从下手。。。", kMarkerSplitTitle},
    {WindowJob::kMarkerSplit, kelvra::Status::kNotEncodable, nullptr, kMarkerSplitTitle},
    {WindowJob::kMerge, kelvra::Status::kDone, u"OK!!完工！！！", kMergeTitle},
    {WindowJob::kMerge, kelvra::Status::kNoSpans,
     u"很抱歉！我们没有找到你给出的开始字串和结束字串。。。", kMergeTitle},
    {WindowJob::kMerge, kelvra::Status::kNotEncodable, nullptr, kMergeTitle},
    {WindowJob::kMerge, kelvra::Status::kOutputIsInput,
     u"保存的文件是待合并的文件之一，请另选一个文件名。", kMergeTitle},
};

// What the user typed into an edit, as the core takes typed text: bytes
// that did not decode travel as their escapes, as the edit holds them.
std::u16string TypedText(const QLineEdit* edit) { return edit->text().toStdU16String(); }

// Texts up to this many characters are converted at once on the GUI
// thread, within a keystroke's time; larger ones on a worker.
constexpr qsizetype kInlineConversionLimit = 256 * 1024;

// The example host of the plain-merge description, given in two halves.
const QString kExampleHostFirst = u"www.kelvra"_s;
const QString kExampleHostSecond = u".example"_s;

const QString kMarkerSpanDescription =
    u"取文件里的S与E之间的字串合并.文件1\"qqS123E\",文件2\"mmSabcE\",合并后:\"S123ESabcE\""_s;

QString PlainMergeDescription() {
  return u"只是简单将文件相接起来,文件1\""_s + kExampleHostFirst + u"\",文件2\""_s +
         kExampleHostSecond + u"\",合并后\""_s + kExampleHostFirst + kExampleHostSecond +
         u"\""_s;
}

// A spin edit's value: its text read as a whole number, 0 when it is not one.
std::int64_t SpinValue(const QSpinBox* spin) {
  bool ok = false;
  const qlonglong value = spin->cleanText().trimmed().toLongLong(&ok);
  return ok ? value : 0;
}

// The file name part of a path: everything after its last "/".
std::string FileNamePart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
    if (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0)
      return std::nullopt;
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
  connect(RadioButton1, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton1Click(); });
  connect(RadioButton2, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton2Click(); });
  connect(RadioButton3, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton3Click(); });
  connect(m_inputBro, &QPushButton::clicked, this, &TForm1::m_inputBroClick);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(RadioButton4, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton4Click(); });
  connect(RadioButton5, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton5Click(); });
  connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);

  connect(m_repBro, &QPushButton::clicked, this, &TForm1::m_repBroClick);
  connect(m_repBut, &QPushButton::clicked, this, &TForm1::m_repButClick);

  connect(Memo2, &TextView::textChanged, this, &TForm1::Memo2Change);
  connect(Memo3, &TextView::textChanged, this, &TForm1::Memo3Change);
  connect(m_d, &QRadioButton::toggled, this, [this](bool on) { if (on) m_dClick(); });
  connect(m_x, &QRadioButton::toggled, this, [this](bool on) { if (on) m_dClick(); });

  connect(WebBrowser1, &kelvra::ui::WebStrip::DocumentComplete, this,
          &TForm1::WebBrowser1DocumentComplete);
}

// ---------------------------------------------------------------------------
// The window

void TForm1::FormCreate() {
  move(x(), -500);
  // The application title is ours to keep: as Qt's display name it would
  // be appended to the title of every box and dialog.
  if (auto* app = kelvra::ui::KelvraApplication::Instance()) app->SetTitle(windowTitle());
  m_splitMode = 1;
  for (QWidget* page : {m_cut, m_mer, m_rep, TabSheet1, TabSheet2}) page->setAcceptDrops(true);
  m_mergeFiles = std::make_unique<std::vector<std::string>>();
  WebBrowser1->Navigate(qEnvironmentVariable("KELVRA_STRIP_HOST"));
}

void TForm1::FormClose() { m_mergeFiles.reset(); }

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
                                               screen_size.height(), frame.width(),
                                               frame.height());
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

void TForm1::MessageBox(const QString& text, const QString& title) {
  dialogs_.ShowBox(this, text, title, BoxIcon::kWarning, BoxButtons::kOk);
}

void TForm1::ShowOutcome(const kelvra::Outcome& outcome, WindowJob job) {
  for (const OutcomeBox& box : kOutcomeBoxes) {
    if (box.job != job || box.status != outcome.status) continue;
    MessageBox(box.text ? QString::fromUtf16(box.text) : CannotHoldMessage(outcome.code_page),
               box.title);
    return;
  }
}

// A file's working text and the code page it was read in: its own, unless
// one is forced. Safe on a worker thread: the settings are fixed at start.
kelvra::LoadedText TForm1::LoadText(const std::string& path) const {
  return kelvra::LoadTextAs(path, settings_);
}

void TForm1::SaveText(const std::string& path, std::string_view text) const {
  kelvra::SaveText(path, text);
}

// ---------------------------------------------------------------------------
// Split page

void TForm1::SelectSplitMode(int mode) {
  SpinEdit1->setEnabled(false);
  SpinEdit2->setEnabled(false);
  m_hello->setEnabled(false);
  QWidget* input = mode == 1 ? static_cast<QWidget*>(SpinEdit1)
                 : mode == 2 ? static_cast<QWidget*>(SpinEdit2)
                 : mode == 3 ? static_cast<QWidget*>(m_hello)
                             : nullptr;
  if (input != nullptr) {
    input->setEnabled(true);
    input->setFocus();
  }
  m_splitMode = mode;
  if (mode >= 1 && mode <= 3)
    SetDescriptionText(m_desc, QString::fromUtf16(SplitModeDescriptions[mode - 1]));
}

void TForm1::RadioButton1Click() { SelectSplitMode(1); }
void TForm1::RadioButton2Click() { SelectSplitMode(2); }
void TForm1::RadioButton3Click() { SelectSplitMode(3); }

void TForm1::m_inputBroClick() {
  if (OpenDialog1.Execute(this)) m_inputEdit->setText(OpenDialog1.FileName());
}

void TForm1::Button1Click() {
  if (m_inputEdit->text().isEmpty()) return;
  m_fileSize = kelvra::QueryFileSize(LocalPath(m_inputEdit->text()));
  switch (m_splitMode) {
    case 1: {
      const std::int64_t bytes = SpinValue(SpinEdit1);
      if (bytes > 0) SplitBySize(bytes);
      break;
    }
    case 2: {
      // The request turns the parts into a chunk size, or refuses.
      const std::int64_t parts = SpinValue(SpinEdit2);
      if (parts > 0) RunSplit(kelvra::ByParts{parts});
      break;
    }
    case 3:
      SplitByString();
      break;
    default:
      break;
  }
}

void TForm1::SplitBySize(std::int64_t chunk) { RunSplit(kelvra::BySize{chunk}); }

void TForm1::SplitByString() { RunSplit(kelvra::AtMarker{TypedText(m_hello)}); }

void TForm1::RunSplit(const kelvra::SplitMode& mode) {
  const kelvra::SplitRequest request{LocalPath(m_inputEdit->text()), mode, std::nullopt};
  const kelvra::TextSettings settings = settings_;
  const kelvra::Outcome outcome = RunInBackground<kelvra::Outcome>(
      this, u"正在切割……"_s, [&](const kelvra::Progress& progress) {
        return kelvra::RunSplit(request, settings, progress);
      }, Cancel::kCanCancel);
  ShowOutcome(outcome, std::holds_alternative<kelvra::AtMarker>(mode) ? WindowJob::kMarkerSplit
                                                                    : WindowJob::kSizeSplit);
}

// ---------------------------------------------------------------------------
// Merge page

void TForm1::AddMergeFile(const std::string& path) {
  m_mergeFiles->push_back(path);
  const int row = ListView1->rowCount();
  ListView1->insertRow(row);
  ListView1->setItem(row, 0, new QTableWidgetItem(QString()));
  auto* name = new QTableWidgetItem(ShownPath(FileNamePart(path)));
  name->setTextAlignment(Qt::AlignCenter);  // the column is centred
  ListView1->setItem(row, 1, name);
}

void TForm1::ClearMergeFiles() {
  m_mergeFiles->clear();
  ListView1->setRowCount(0);
}

void TForm1::Button2Click() {
  if (!OpenDialog2.Execute(this)) return;
  for (const QString& name : OpenDialog2.Files()) AddMergeFile(LocalPath(name));
}

void TForm1::Button3Click() { ClearMergeFiles(); }

void TForm1::RadioButton4Click() { SetDescriptionText(RichEdit1, kMarkerSpanDescription); }

void TForm1::RadioButton5Click() { SetDescriptionText(RichEdit1, PlainMergeDescription()); }

void TForm1::Button6Click() {
  if (m_mergeFiles->empty()) {
    MessageBox(u"请加入待合并文件"_s, kMergeTitle);
    return;
  }
  if (RadioButton4->isChecked()) {
    if (m_sta->text().isEmpty()) {
      MessageBox(u"请填入 S 开始字符串。。。。"_s, kMergeTitle);
      m_sta->setFocus();
      return;
    }
    if (m_end->text().isEmpty()) {
      MessageBox(u"请填入 E 结束字符串。。。。"_s, kMergeTitle);
      m_end->setFocus();
      return;
    }
    MergeByString();
  } else if (RadioButton5->isChecked()) {
    MergePlain();
  } else {
    MessageBox(u"请选择合并方式。。。"_s, kMergeTitle);
  }
}

void TForm1::MergeByString() {
  m_mergeText = kelvra::CollectedSpans();
  const std::vector<std::string> files = *m_mergeFiles;
  const std::u16string start = TypedText(m_sta);
  const std::u16string end = TypedText(m_end);
  const kelvra::TextSettings settings = settings_;
  kelvra::SpanOutcome outcome = RunInBackground<kelvra::SpanOutcome>(
      this, u"正在合并……"_s, [&](const kelvra::Progress& progress) {
        return kelvra::CollectSpans(files, start, end, settings, progress);
      }, Cancel::kCanCancel);
  if (outcome.status != kelvra::Status::kDone) {
    ShowOutcome(outcome, WindowJob::kMerge);
    return;
  }
  m_mergeText = std::move(outcome.spans);
  if (!SaveDialog1.Execute(this)) return;
  const std::string output = LocalPath(SaveDialog1.FileName());
  ShowOutcome(RunInBackground<kelvra::Outcome>(
                  this, u"正在保存……"_s,
                  [&](const kelvra::Progress&) {
                    return kelvra::SaveSpans(m_mergeText, files, output);
                  }),
              WindowJob::kMerge);
}

void TForm1::MergePlain() {
  if (!SaveDialog1.Execute(this)) return;
  const std::string output = LocalPath(SaveDialog1.FileName());
  const std::vector<std::string> files = *m_mergeFiles;
  ShowOutcome(RunInBackground<kelvra::Outcome>(
                  this, u"正在合并……"_s,
                  [&](const kelvra::Progress& progress) {
                    return kelvra::MergePlainFiles(files, output, progress);
                  },
                  Cancel::kCanCancel),
              WindowJob::kMerge);
}

// ---------------------------------------------------------------------------
// Replace page

void TForm1::m_repBroClick() {
  if (OpenDialog1.Execute(this)) OpenReplaceFile(LocalPath(OpenDialog1.FileName()));
}

void TForm1::OpenReplaceFile(const std::string& path) {
  m_repEdit->setText(ShownPath(path));
  // The text follows when it has been read; until then there is nothing to
  // replace in.
  m_repBut->setEnabled(false);
  LoadIntoMemo(path, m_repRich, rep_loads_, rep_code_page_, [this] {
    m_repBut->setEnabled(true);
    // The path names the code page the text was read in, and is saved in.
    m_repEdit->setToolTip(u"代码页：%1（%2）"_s.arg(
        QString::fromStdString(kelvra::CodePageName(rep_code_page_.number())))
                              .arg(rep_code_page_.number()));
  });
}

void TForm1::m_repButClick() {
  if (m_repEdit->text().isEmpty()) return;
  if (m_repEdit1->text().isEmpty()) {
    MessageBox(u"请输入需要替换的字符串！！不然我怎么工作？？？"_s, kReplaceTitle);
    m_repEdit1->setFocus();
    return;
  }
  // The strings are put into the code page of the text they work on.
  const kelvra::CodePage code_page = rep_code_page_;
  std::string search;
  std::string replacement;
  if (!code_page.EncodeTyped(TypedText(m_repEdit1), search) ||
      !code_page.EncodeTyped(TypedText(m_repEdit2), replacement)) {
    MessageBox(CannotHoldMessage(code_page.number()), kReplaceTitle);
    return;
  }
  const QString text = m_repRich->text();
  const auto widths = m_repRich->Widths();
  const int width = m_repRich->WrapWidth();
  // SetLaidText leaves the text area untouched when nothing was replaced.
  m_repRich->SetLaidText(RunInBackground<std::shared_ptr<const LaidText>>(
      this, u"正在替换……"_s, [&](const kelvra::Progress&) {
        const std::string result =
            kelvra::ReplaceAll(FromControlText(text, code_page), search, replacement, code_page);
        return TextView::Lay(ToControlText(result, code_page), *widths, width);
      }));
  if (!dialogs_.ShowBox(this, u"替换完毕，是否需要保存？？？"_s, kReplaceTitle,
                        BoxIcon::kWarning, BoxButtons::kYesNo))
    return;
  if (!SaveDialog1.Execute(this)) return;
  const std::string output = LocalPath(SaveDialog1.FileName());
  const QString shown = m_repRich->text();
  RunInBackground(this, u"正在保存……"_s, [&](const kelvra::Progress&) {
    SaveText(output, FromControlText(shown, code_page));
  });
}

// ---------------------------------------------------------------------------
// Converter pages

void TForm1::Memo2Change() {
  ShowResult(Memo1, memo1_job_, Memo2->text(), [code_page = memo2_code_page_](const QString& source) {
    return ToControlText(kelvra::FormatByteValues(FromControlText(source, code_page)),
                         code_page);
  });
}

void TForm1::Memo3Change() {
  ShowResult(Memo4, memo4_job_, Memo3->text(),
             [code_page = memo3_code_page_, upper = m_d->isChecked()](const QString& source) {
               const std::string text = FromControlText(source, code_page);
               return ToControlText(
                   upper ? kelvra::ToUpperAscii(text, code_page)
                         : kelvra::ToLowerAscii(text, code_page),
                   code_page);
             });
}

void TForm1::ShowResult(TextView* result, ResultJob& job, const QString& source,
                        std::function<QString(const QString&)> convert) {
  ++job.generation;
  job.source = source;
  job.convert = std::move(convert);
  if (source.size() <= kInlineConversionLimit) {
    result->setPlainText(job.convert(source));
    return;
  }
  if (job.running) {
    job.pending = true;
    return;
  }
  StartResultJob(result, job);
}

void TForm1::StartResultJob(TextView* result, ResultJob& job) {
  job.running = true;
  job.pending = false;
  const std::uint64_t generation = job.generation;
  const auto widths = result->Widths();
  const int width = result->WrapWidth();
  jobs_->Start([this, result, &job, generation, widths, width, source = job.source,
                convert = job.convert]() -> kelvra::ui::BackgroundJobs::Continuation {
    std::shared_ptr<const LaidText> laid;
    std::exception_ptr error;
    try {
      laid = TextView::Lay(convert(source), *widths, width);
    } catch (...) {
      error = std::current_exception();
    }
    return [this, result, &job, generation, laid, error] {
      job.running = false;
      if (job.pending) StartResultJob(result, job);
      if (job.generation != generation) return;
      if (error) std::rethrow_exception(error);
      result->SetLaidText(laid);
    };
  });
}

void TForm1::LoadIntoMemo(const std::string& path, TextView* memo, std::uint64_t& loads,
                          kelvra::CodePage& code_page, std::function<void()> done) {
  const std::uint64_t generation = ++loads;
  ++pending_loads_;
  const auto widths = memo->Widths();
  const int width = memo->WrapWidth();
  jobs_->Start([this, path, memo, &loads, &code_page, generation, widths, width,
                done]() -> kelvra::ui::BackgroundJobs::Continuation {
    std::shared_ptr<const LaidText> laid;
    std::optional<kelvra::CodePage> read_in;
    std::exception_ptr error;
    try {
      const kelvra::LoadedText loaded = LoadText(path);
      read_in.emplace(loaded.format.code_page);
      laid = TextView::Lay(ToControlText(loaded.text, *read_in), *widths, width);
    } catch (...) {
      error = std::current_exception();
    }
    return [this, memo, &loads, &code_page, generation, laid, read_in, error, done] {
      --pending_loads_;
      if (loads != generation) return;
      if (read_in) code_page = *read_in;
      if (done) done();
      if (error) std::rethrow_exception(error);
      memo->SetLaidText(laid);
    };
  });
}

void TForm1::m_dClick() { Memo3Change(); }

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
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
    return false;
  QWidget* page = DropPageOf(target);
  if (page == nullptr || !page->acceptDrops()) return false;
  if (page == m_mer && !m_mergeFiles) return false;  // the window is closing
  auto* drop = static_cast<QDropEvent*>(event);
  const QMimeData* data = drop->mimeData();
  const std::vector<std::string> names =
      data != nullptr ? DroppedFiles(*data) : std::vector<std::string>();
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
    LoadIntoMemo(names.front(), Memo2, memo2_loads_, memo2_code_page_);
  } else if (page == TabSheet2) {
    LoadIntoMemo(names.front(), Memo3, memo3_loads_, memo3_code_page_);
  }
  return true;
}
