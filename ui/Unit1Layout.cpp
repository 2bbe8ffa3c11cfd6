// The window's stored layout: every control with its place, size, text,
// settings and tab order, and the skin.
#include <QButtonGroup>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <climits>

#include "ui/Unit1.h"
#include "ui/application.h"
#include "ui/background.h"
#include "ui/byte_values_view.h"
#include "ui/converter_pages.h"
#include "ui/merge_page.h"
#include "ui/replace_page.h"
#include "ui/split_page.h"
#include "ui/text_view.h"
#include "ui/web_strip.h"

using namespace Qt::StringLiterals;
using kelvra::ui::FileDialogKind;
using kelvra::ui::FileDialogSetup;

// The skin and the icon are resources of the static library kelvra_ui; the
// linker keeps them only when something names them.
static void InitResources() { Q_INIT_RESOURCE(kelvra); }

namespace {

// Font sizes of the designer, in pixels.
constexpr int kFormFontPixels = 11;
constexpr int kRichFontPixels = 12;
// The smallest size a spin edit's number is shown at; still legible.
constexpr int kSmallestSpinPixels = 6;

const QString kOpenDialog1Filter =
    u"Text (*.txt)|*.txt|JS/CSS (*.js;*.css)|*.js;*.css|HTML (*.html;*.htm;*.shtml;*.xml;)|*.html;*.htm;*.shtml;*.xml|All Files(*.*)|*.*"_s;
const QString kOpenDialog2Filter =
    u"Text (*.txt)|*.txt|JS/CSS (*.js;*.css)|*.js;*.css|HTML (*.html;*.htm;*.shtml;*.xml)|*.html;*.htm;*.shtml;*.xml"_s;

template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QLatin1String(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

template <typename Widget>
Widget* Make(QWidget* parent, const char* name, int left, int top, int width, int height) {
  return Place(new Widget(parent), name, left, top, width, height);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  int width, int height) {
  auto* label = Make<QLabel>(parent, name, left, top, width, height);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int left, int top,
                        int width, int height) {
  auto* button = Make<QPushButton>(parent, name, left, top, width, height);
  button->setText(text);
  // Enter on a focused button presses that button, as on the designer's
  // platform; elsewhere Enter goes to the page's default button.
  button->setAutoDefault(true);
  return button;
}

QRadioButton* MakeRadio(QWidget* parent, const char* name, const QString& text, int left, int top,
                        int width, int height) {
  auto* radio = Make<QRadioButton>(parent, name, left, top, width, height);
  radio->setText(text);
  return radio;
}

QGroupBox* MakeFrame(QWidget* parent, const char* name, const QString& caption, int left, int top,
                     int width, int height) {
  auto* frame = Make<QGroupBox>(parent, name, left, top, width, height);
  frame->setTitle(caption);
  return frame;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text, int left, int top,
                    int width, int height) {
  auto* edit = Make<QLineEdit>(parent, name, left, top, width, height);
  edit->setText(text);
  return edit;
}

// Qt drops the group separators of a spin box's text by the number's
// absolute value, which overflows for the smallest int: -2147483648 came
// out as "-2,147,483,648". The designer's spin edit shows plain digits.
class SpinEdit : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

 protected:
  QString textFromValue(int value) const override { return QString::number(value); }
};

// The largest font size, down from the designer's, at which the spin
// edit's text fits its field.
void FitSpinText(QSpinBox* spin) {
  const QLineEdit* edit = spin->findChild<QLineEdit*>();
  if (edit == nullptr) return;
  const int room = edit->contentsRect().width() - 4;
  QFont font = spin->font();
  int pixels = kFormFontPixels;
  for (; pixels > kSmallestSpinPixels; --pixels) {
    font.setPixelSize(pixels);
    if (QFontMetrics(font).horizontalAdvance(edit->text()) <= room) break;
  }
  font.setPixelSize(pixels);
  if (spin->font() != font) spin->setFont(font);
}

QSpinBox* MakeSpin(QWidget* parent, const char* name, int left, int top, int width, int height) {
  QSpinBox* spin = Make<SpinEdit>(parent, name, left, top, width, height);
  // No bounds: any whole number.
  spin->setRange(INT_MIN, INT_MAX);
  spin->setSingleStep(1);
  spin->setValue(0);
  // Seven digits have to fit the designer's 55 pixels beside the arrows.
  // The system sans needs 49 pixels for them at this size; the narrow
  // Helvetica of the URW fonts (installed by setup) needs 35, about what
  // the designer's font needed.
  QFont font(QStringLiteral("Nimbus Sans Narrow"));
  font.setFamilies({QStringLiteral("Nimbus Sans Narrow"), QStringLiteral("Sans Serif")});
  font.setPixelSize(kFormFontPixels);
  spin->setFont(font);
  // Longer numbers than seven digits (the box takes any 32-bit number) are
  // shown smaller rather than cut: every accepted number stays readable.
  QObject::connect(spin, &QSpinBox::textChanged, spin, [spin] { FitSpinText(spin); });
  return spin;
}

// A read-only description box: plain text, wrapped, no scroll bars.
QTextEdit* MakeDescription(QWidget* parent, const char* name, const QString& text, int left,
                           int top, int width, int height) {
  auto* box = Make<QTextEdit>(parent, name, left, top, width, height);
  box->setReadOnly(true);
  box->setAcceptRichText(false);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->document()->setDocumentMargin(1);
  SetDescriptionText(box, text);
  return box;
}

kelvra::ui::TextView* MakeMemo(QWidget* parent, const char* name, int left, int top, int width,
                               int height) {
  auto* memo = Make<kelvra::ui::TextView>(parent, name, left, top, width, height);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return memo;
}

void SetPixelFont(QWidget* widget, int pixels, bool bold = false) {
  QFont font = widget->font();
  font.setPixelSize(pixels);
  font.setBold(bold);
  widget->setFont(font);
}

void SetTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::ButtonText, color);
  widget->setPalette(palette);
}

void ChainTabOrder(std::initializer_list<QWidget*> widgets) {
  QWidget* previous = nullptr;
  for (QWidget* widget : widgets) {
    if (previous != nullptr) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
}

}  // namespace

SkinData::SkinData(QObject* parent) : QObject(parent) { setObjectName(u"SkinData1"_s); }

QString SkinData::StyleSheet() {
  InitResources();
  QFile file(u":/kelvra/skin.qss"_s);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

void SkinData::Apply(QWidget* form) const { form->setStyleSheet(StyleSheet()); }

void TForm1::CreateControls() {
  setObjectName(u"Form1"_s);
  setWindowTitle(u"Zorvan合并器 V4.0"_s);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(443, 176);
  move(341, 280);
  {
    // "MS Sans Serif" is not on this system: the system's sans font at the
    // designer's size.
    QFont font(u"MS Sans Serif"_s);
    font.setFamilies({u"MS Sans Serif"_s, u"Sans Serif"_s});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kFormFontPixels);
    setFont(font);
  }

  SkinData1 = new SkinData(this);
  ApplicationEvents1 = new kelvra::ui::ApplicationEvents(
      [this](QObject* target, QEvent* event) { return ApplicationEvents1Message(target, event); },
      this);
  ApplicationEvents1->setObjectName(u"ApplicationEvents1"_s);

  Panel1 = Make<QFrame>(this, "Panel1", 0, 162, 443, 14);
  Panel1->setFrameShape(QFrame::NoFrame);
  WebBrowser1 = Place(new kelvra::ui::WebStrip(code_page_, Panel1), "WebBrowser1", 0, 0, 443, 14);
  {
    auto* fill = new QVBoxLayout(Panel1);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(WebBrowser1);
  }
  m_page = Make<QTabWidget>(this, "m_page", 0, 0, 443, 162);
  m_page->setUsesScrollButtons(false);

  // Split page.
  m_cut = new QWidget;
  m_cut->setObjectName(u"m_cut"_s);
  m_page->addTab(m_cut, u"切割 "_s);
  Label1 = MakeLabel(m_cut, "Label1", u"待切文件： "_s, 11, 11, 63, 13);
  m_inputEdit = MakeEdit(m_cut, "m_inputEdit", QString(), 80, 8, 322, 21);
  m_inputEdit->setReadOnly(true);
  m_inputBro = MakeButton(m_cut, "m_inputBro", u"..."_s, 407, 8, 23, 21);
  SetPixelFont(m_inputBro, kFormFontPixels, /*bold=*/true);
  SetTextColor(m_inputBro, QColor(49, 253, 238));
  RadioGroup1 = MakeFrame(m_cut, "RadioGroup1", u"切割方式"_s, 3, 35, 427, 96);
  RadioButton1 = MakeRadio(m_cut, "RadioButton1", u"按字节"_s, 11, 55, 60, 17);
  RadioButton2 = MakeRadio(m_cut, "RadioButton2", u"按等份"_s, 11, 79, 60, 17);
  RadioButton3 = MakeRadio(m_cut, "RadioButton3", u"按字串"_s, 11, 103, 60, 17);
  RadioButton1->setChecked(true);
  m_desc = MakeDescription(m_cut, "m_desc",
                           u"照指定的字节数来切割，优点是可切割\n"
                           u"其他格式的文件，缺点是切割包含中文\n"
                           u"的文件时，大小会有所偏差（切掉半个\n"
                           u"汉字可不是好主意）。。。"_s,
                           129, 51, 218, 70);
  SetPixelFont(m_desc, kRichFontPixels);
  m_hello = MakeEdit(m_cut, "m_hello", u"hello"_s, 69, 100, 55, 21);
  m_hello->setEnabled(false);
  SetPixelFont(m_hello, kRichFontPixels);
  SpinEdit1 = MakeSpin(m_cut, "SpinEdit1", 69, 52, 55, 22);
  SpinEdit2 = MakeSpin(m_cut, "SpinEdit2", 69, 76, 55, 22);
  SpinEdit2->setEnabled(false);
  for (QSpinBox* spin : {SpinEdit1, SpinEdit2}) {
    spin->installEventFilter(this);
    if (auto* edit = spin->findChild<QLineEdit*>()) edit->installEventFilter(this);
  }
  Button1 = MakeButton(m_cut, "Button1", u"切割"_s, 352, 52, 69, 70);
  Button1->setDefault(true);
  SetPixelFont(Button1, kRichFontPixels);
  // The frame lies under the buttons and fields that stand on it.
  RadioGroup1->lower();
  SplitModeGroup = new QButtonGroup(this);
  SplitModeGroup->setObjectName(u"SplitModeGroup"_s);
  SplitModeGroup->addButton(RadioButton1, 1);
  SplitModeGroup->addButton(RadioButton2, 2);
  SplitModeGroup->addButton(RadioButton3, 3);
  ChainTabOrder({m_inputEdit, m_inputBro, RadioButton1, RadioButton2, RadioButton3, m_desc, m_hello,
                 SpinEdit1, SpinEdit2, Button1});

  // Merge page.
  m_mer = new QWidget;
  m_mer->setObjectName(u"m_mer"_s);
  m_page->addTab(m_mer, u"合并"_s);
  RadioGroup2 = MakeFrame(m_mer, "RadioGroup2", u"合并方式"_s, 200, 8, 229, 125);
  GroupBox1 = MakeFrame(m_mer, "GroupBox1", u"文件列表"_s, 3, 8, 191, 125);
  ListView1 = Make<QTableWidget>(GroupBox1, "ListView1", 61, 15, 122, 102);
  ListView1->setColumnCount(2);
  ListView1->setHorizontalHeaderLabels({QString(), u"文件名"_s});
  ListView1->horizontalHeader()->setMinimumSectionSize(0);
  ListView1->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  ListView1->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  ListView1->horizontalHeader()->setHighlightSections(false);
  ListView1->setColumnWidth(0, 0);
  ListView1->setColumnWidth(1, 118);
  ListView1->verticalHeader()->hide();
  ListView1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  ListView1->verticalHeader()->setDefaultSectionSize(15);
  ListView1->setShowGrid(true);
  ListView1->setWordWrap(false);
  ListView1->setTextElideMode(Qt::ElideRight);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Button2 = MakeButton(GroupBox1, "Button2", u"加入"_s, 7, 19, 49, 45);
  Button3 = MakeButton(GroupBox1, "Button3", u"清空"_s, 7, 69, 49, 45);
  RadioButton4 = MakeRadio(m_mer, "RadioButton4", u"字串方式"_s, 206, 24, 73, 17);
  RadioButton5 = MakeRadio(m_mer, "RadioButton5", u"普通方式"_s, 206, 40, 73, 17);
  RadioButton4->setChecked(true);
  RichEdit1 = MakeDescription(m_mer, "RichEdit1",
                              u"取文件里的S与E之间的字\n"
                              u"串合并.文件1\"qqS123E\",\n"
                              u"文件2\"mmSabcE\",合并\n"
                              u"后:\"S123ESabcE\""_s,
                              275, 51, 145, 74);
  SetPixelFont(RichEdit1, kRichFontPixels);
  m_sta = MakeEdit(m_mer, "m_sta", u"Sta"_s, 292, 23, 48, 21);
  m_end = MakeEdit(m_mer, "m_end", u"End"_s, 360, 23, 48, 21);
  StaticText1 = MakeLabel(m_mer, "StaticText1", u"S"_s, 280, 27, 11, 17);
  StaticText2 = MakeLabel(m_mer, "StaticText2", u"E"_s, 349, 27, 11, 17);
  Button6 = MakeButton(m_mer, "Button6", u"合并"_s, 207, 60, 63, 64);
  Button6->setDefault(true);
  RadioGroup2->lower();
  MergeModeGroup = new QButtonGroup(this);
  MergeModeGroup->setObjectName(u"MergeModeGroup"_s);
  MergeModeGroup->addButton(RadioButton4, 4);
  MergeModeGroup->addButton(RadioButton5, 5);
  ChainTabOrder({Button1, ListView1, Button2, Button3, RadioButton4, RadioButton5, RichEdit1, m_sta,
                 m_end, Button6});

  // Replace page.
  m_rep = new QWidget;
  m_rep->setObjectName(u"m_rep"_s);
  m_page->addTab(m_rep, u"替换字符串"_s);
  Label2 = MakeLabel(m_rep, "Label2", u"文件名： "_s, 13, 6, 51, 13);
  Label3 = MakeLabel(m_rep, "Label3", u"要替换的字串   "_s, 5, 28, 81, 13);
  Label4 = MakeLabel(m_rep, "Label4", u"新的字符串   "_s, 11, 66, 69, 13);
  m_repEdit = MakeEdit(m_rep, "m_repEdit", QString(), 68, 2, 335, 21);
  m_repEdit->setReadOnly(true);
  m_repBro = MakeButton(m_rep, "m_repBro", u"..."_s, 406, 3, 23, 21);
  m_repRich = MakeMemo(m_rep, "m_repRich", 94, 27, 336, 107);
  SetPixelFont(m_repRich, kRichFontPixels);
  m_repEdit1 = MakeEdit(m_rep, "m_repEdit1", QString(), 3, 42, 85, 21);
  m_repEdit2 = MakeEdit(m_rep, "m_repEdit2", QString(), 3, 80, 85, 21);
  m_repBut = MakeButton(m_rep, "m_repBut", u"开始替换"_s, 3, 104, 85, 28);
  m_repBut->setDefault(true);
  ChainTabOrder({Button6, m_repEdit, m_repBro, m_repRich, m_repEdit1, m_repEdit2, m_repBut});

  // Character-code page.
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(u"TabSheet1"_s);
  m_page->addTab(TabSheet1, u"ASCII转换"_s);
  GroupBox2 = MakeFrame(TabSheet1, "GroupBox2", u"原字符串"_s, 3, 3, 213, 130);
  Memo2 = MakeMemo(GroupBox2, "Memo2", 2, 15, 209, 113);
  GroupBox3 = MakeFrame(TabSheet1, "GroupBox3", u"ASCII字符串"_s, 219, 3, 213, 130);
  Memo1 = Make<kelvra::ui::ByteValuesView>(GroupBox3, "Memo1", 2, 15, 209, 113);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SetTextColor(Memo1, Qt::red);
  ChainTabOrder({m_repBut, Memo2, Memo1});

  // Case-conversion page.
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(u"TabSheet2"_s);
  m_page->addTab(TabSheet2, u"大小写转换"_s);
  GroupBox4 = MakeFrame(TabSheet2, "GroupBox4", u"原字符串"_s, 3, 3, 215, 113);
  Memo3 = MakeMemo(GroupBox4, "Memo3", 2, 15, 211, 96);
  GroupBox5 = MakeFrame(TabSheet2, "GroupBox5", u"转换后字串"_s, 219, 3, 215, 113);
  Memo4 = MakeMemo(GroupBox5, "Memo4", 2, 15, 211, 96);
  SetTextColor(Memo4, Qt::red);
  Memo4->setUndoRedoEnabled(false);
  // Like the byte values, the converted text is rebuilt from the source at
  // every change of it: what a user typed there would be lost unseen. It
  // also shows the source itself while that is UTF-8, which cannot be edited.
  Memo4->setReadOnly(true);
  m_d = MakeRadio(TabSheet2, "m_d", u"转换成大写"_s, 78, 116, 94, 17);
  m_x = MakeRadio(TabSheet2, "m_x", u"转换成小写"_s, 244, 116, 94, 17);
  m_d->setChecked(true);
  CaseGroup = new QButtonGroup(this);
  CaseGroup->setObjectName(u"CaseGroup"_s);
  CaseGroup->addButton(m_d);
  CaseGroup->addButton(m_x);
  ChainTabOrder({Memo1, Memo3, Memo4, m_d, m_x});

  m_page->setCurrentWidget(m_cut);
  SkinData1->Apply(this);
}

TForm1::TForm1(kelvra::ui::Dialogs& dialogs, kelvra::CodePage code_page, QWidget* parent)
    : QWidget(parent),
      OpenDialog1(dialogs,
                  FileDialogSetup{u"OpenDialog1"_s, FileDialogKind::kOpen, kOpenDialog1Filter}),
      OpenDialog2(dialogs,
                  FileDialogSetup{u"OpenDialog2"_s, FileDialogKind::kOpenMany, kOpenDialog2Filter}),
      SaveDialog1(dialogs, FileDialogSetup{u"SaveDialog1"_s, FileDialogKind::kSave, QString()}),
      dialogs_(dialogs),
      code_page_(std::move(code_page)),
      settings_(kelvra::TextSettings::Forced(code_page_)) {
  jobs_ = std::make_unique<kelvra::ui::BackgroundJobs>();
  CreateControls();
  split_page_ = std::make_unique<kelvra::ui::SplitPage>(*this);
  merge_page_ = std::make_unique<kelvra::ui::MergePage>(*this);
  replace_page_ = std::make_unique<kelvra::ui::ReplacePage>(*this, code_page_);
  codes_page_ = std::make_unique<kelvra::ui::CodesPage>(*this, code_page_);
  case_page_ = std::make_unique<kelvra::ui::CasePage>(*this, code_page_);
  ConnectHandlers();
  ConnectMenus();
  // An error in FormCreate skips its remaining steps; the window still
  // comes up.
  try {
    FormCreate();
  } catch (const std::exception& error) {
    if (auto* app = kelvra::ui::KelvraApplication::Instance())
      app->ShowException(QString::fromLocal8Bit(error.what()));
  }
}

TForm1::~TForm1() {
  // The hook calls into this window: it goes before the controls do.
  delete ApplicationEvents1;
  ApplicationEvents1 = nullptr;
  // Reads and conversions still running deliver to this window; none may
  // outlive it.
  jobs_.reset();
}
