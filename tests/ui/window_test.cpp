// The window: its start state and layout, placement, the web strip, the
// default error box, and the split page through its own controls.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "core/codepage.h"
#include "ui/byte_values_view.h"
#include "ui/placement.h"
#include "ui/text_view.h"
#include "ui/web_strip.h"
#include "window_fixture.h"

using kelvra::ui::BoxButtons;
using kelvra::ui::BoxIcon;
using kelvra::ui::KelvraApplication;
using kelvra::ui::ScriptedDialogs;

using namespace kelvra::ui::testing;

namespace {

// The pieces written for `path`, piece 1 upwards, until one is missing.
std::vector<std::string> Pieces(const std::string& path, const std::string& extension) {
  // Numbering starts at 1 and stops at the first file that cannot be opened, so a gap hides
  // whatever follows it. An existing empty file still counts as a piece, which the row "marker at
  // the start" relies on.
  std::vector<std::string> pieces;
  for (int n = 1;; ++n) {
    // The number and the extension go after the full input name: for a.txt the first piece is
    // a.txt_1.txt.
    auto bytes = ReadBytes(path + "_" + std::to_string(n) + extension);
    if (!bytes) return pieces;
    pieces.push_back(*bytes);
  }
}

// The rows are function-local statics, built on the first call and then shared. The _data slot
// passes only an index into them, so Row never has to be known to Qt's meta-type system.
const auto& SplitCommandInEveryModeRows() {
  // Each expected box is written as "text | title", the form in which BoxTexts() reports it.
  static const QString kDone = Q("切割完毕！！收工！！！ | Zorvan器");
  static const QString kNotLarger = Q("文件大小小于或等于分割数 | 切割器");
  static const QString kMarkerDone = Q("切割完毕，按照文件出现指定字符切割。。。 | Zorvan");
  static const QString kNoMarker = Q("该文件没有相关字符，对此我们无从下手。。。 | Zorvan");
  // A row's mode is 1 to 3 and picks the radio button at mode - 1. The spin value goes to
  // SpinEdit2 in mode 2 and to SpinEdit1 otherwise; the marker matters in mode 3.
  struct Row {
    const char* name;
    const char* file;  // in the temporary folder; empty: no path chosen
    std::string content;
    int mode;
    int spin;
    const char* marker;
    QString box;  // empty: no box
    std::vector<std::string> pieces;
  };
  static const std::string ten = "0123456789";
  // With 10 bytes in 3 parts a piece holds 10 / 3 = 3 bytes. The .bin file puts the odd byte into
  // the last piece (012, 345, 6789), while the .txt file gets a fourth piece for it. One part
  // gives 10 / 1 = 10, as large as the file, and 11 parts give 10 / 11 = 0; both end in the
  // refusal box. In marker mode the marker opens the piece that follows it, so a file that begins
  // with the marker has an empty first piece.
  static const Row rows[] = {
      {"no path chosen", "", ten, 1, 4, "", {}, {}},
      {"bytes 0 does nothing", "a.txt", ten, 1, 0, "", {}, {}},
      {"bytes negative does nothing", "a.txt", ten, 1, -3, "", {}, {}},
      {"bytes 4 on text", "a.txt", ten, 1, 4, "", kDone, {"0123", "4567", "89"}},
      {"bytes equal to size", "a.txt", ten, 1, 10, "", kNotLarger, {}},
      {"bytes 3 on binary", "a.bin", ten, 1, 3, "", kDone, {"012", "345", "6789"}},
      {"3 parts of 10 bytes", "a.bin", ten, 2, 3, "", kDone, {"012", "345", "6789"}},
      {"3 parts of a text", "a.txt", ten, 2, 3, "", kDone, {"012", "345", "678", "9"}},
      {"10 parts of 10 bytes",
       "a.bin",
       ten,
       2,
       10,
       "",
       kDone,
       {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {"11 parts of 10 bytes", "a.txt", ten, 2, 11, "", kNotLarger, {}},
      {"1 part", "a.txt", ten, 2, 1, "", kNotLarger, {}},
      {"1 part of an empty file", "e.txt", "", 2, 1, "", kNotLarger, {}},
      {"0 parts does nothing", "a.txt", ten, 2, 0, "", {}, {}},
      {"marker found twice", "m.txt", "aMbMc", 3, 0, "M", kMarkerDone, {"a", "Mb", "Mc"}},
      {"marker at the start", "m.txt", "MbM", 3, 0, "M", kMarkerDone, {"", "Mb", "M"}},
      {"marker absent", "m.txt", "abc", 3, 0, "x", kNoMarker, {}},
      {"marker empty", "m.txt", "abc", 3, 0, "", kNoMarker, {}},
  };
  return rows;
}

const auto& PlacementArithmeticRows() {
  // An empty place means that the window stays where it is.
  struct Row {
    const char* name;
    int top, screen_width, screen_height, width, height;
    std::optional<kelvra::ui::WindowPlace> place;
  };
  // Left is (screen width - width) / 2 and top is (screen height - height) / 2 - 150, in integer
  // division. For 1024 x 768: (1024 - 449) / 2 = 287 and (768 - 205) / 2 - 150 = 281 - 150 = 131.
  // The narrow screen gives -49 / 2 = -24, where rounding down would give -25. The rows with top 0
  // and top 1 fix the limit: a window is moved only if its top is 0 or less.
  static const Row rows[] = {
      {"out of sight", -500, 1024, 768, 449, 205, kelvra::ui::WindowPlace{287, 131}},
      {"top exactly 0 places", 0, 1024, 768, 449, 205, kelvra::ui::WindowPlace{287, 131}},
      {"top 1 stays", 1, 1024, 768, 449, 205, std::nullopt},
      {"narrow screen truncates toward zero", -500, 400, 768, 449, 205,
       kelvra::ui::WindowPlace{-24, 131}},
      {"301 pixels to spare gives top 0", -500, 1024, 506, 449, 205,
       kelvra::ui::WindowPlace{287, 0}},
      {"302 pixels to spare gives top 1", -500, 1024, 507, 449, 205,
       kelvra::ui::WindowPlace{287, 1}},
      {"short screen truncates toward zero", -500, 1024, 100, 449, 205,
       kelvra::ui::WindowPlace{287, -52 - 150}},
  };
  return rows;
}

}  // namespace

// Qt Test runs the private slots as tests and calls init() and cleanup() around each one, and
// around each row of a data-driven one. QObject has to be the first base for moc.
class WindowTest : public QObject, private WindowFixture {
  Q_OBJECT

 private slots:
  // Setup also clears KELVRA_STRIP_HOST, so a host set by one test does not reach the next.
  void init() { SetUpWindow(); }
  // The form goes before the dialogs it was built with, and a box that no script expected fails
  // the test here.
  void cleanup() { TearDownWindow(); }

  void startStateOfTheWindow() {
    // The title is first set to a different text, so the check below can pass only if making the
    // form changes the application's title as well.
    KelvraApplication::Instance()->SetTitle(Q("Zorvan合并 V4.0"));
    TForm1& form = MakeForm();
    QCOMPARE(form.windowTitle(), Q("Zorvan合并器 V4.0"));
    QCOMPARE(KelvraApplication::Instance()->Title(), Q("Zorvan合并器 V4.0"));
    // Qt's display name would be appended to the title of every box.
    QVERIFY(qApp->applicationDisplayName() == qApp->applicationName());
    QCOMPARE(form.size(), QSize(443, 176));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
    // The window starts 500 pixels above the top of the screen. It comes into view only after it
    // is shown, as the windowComesIntoView tests check.
    QCOMPARE(form.pos(), QPoint(341, -500));
    QCOMPARE(form.splitMode(), 1);
    QCOMPARE(form.fileSize(), 0);
    QVERIFY(form.mergeFiles() != nullptr);
    QVERIFY(form.mergeFiles()->empty());
    QCOMPARE(form.font().pixelSize(), 11);

    QCOMPARE(form.m_page->count(), 5);
    QCOMPARE(form.m_page->currentWidget(), form.m_cut);

    QCOMPARE(form.m_desc->toPlainText(),
             Q("照指定的字节数来切割，优点是可切割\n其他格式的文件，缺点是切割包含中文\n"
               "的文件时，大小会有所偏差（切掉半个\n汉字可不是好主意）。。。"));
    QCOMPARE(form.RichEdit1->toPlainText(),
             Q("取文件里的S与E之间的字\n串合并.文件1\"qqS123E\",\n文件2\"mmSabcE\",合并\n"
               "后:\"S123ESabcE\""));
    for (kelvra::ui::TextView* memo : {form.Memo2, form.Memo3, form.Memo4, form.m_repRich})
      QVERIFY2(memo->toPlainText().isEmpty(), qPrintable(memo->objectName()));
    QVERIFY(form.Memo1->toPlainText().isEmpty());

    // Enabled, checked and read-only states.
    QVERIFY(form.RadioButton1->isChecked());
    // Three radio buttons can be checked at once because Qt makes them exclusive per parent
    // widget, and these three sit on different pages.
    QVERIFY(form.RadioButton4->isChecked());
    QVERIFY(form.m_d->isChecked());
    QVERIFY(form.SpinEdit1->isEnabled());
    QVERIFY(!form.SpinEdit2->isEnabled());
    QVERIFY(!form.m_hello->isEnabled());
    QCOMPARE(form.SpinEdit1->value(), 0);
    QCOMPARE(form.SpinEdit2->value(), 0);
    QVERIFY(form.m_inputEdit->isReadOnly());
    QVERIFY(form.m_repEdit->isReadOnly());
    QVERIFY(form.m_desc->isReadOnly());
    QVERIFY(form.RichEdit1->isReadOnly());
    QVERIFY(!form.m_repRich->isReadOnly());
    // Three default buttons live in one window, one on each of the first three pages. Which of
    // them Enter presses depends on the current page; see enterPressesThePageDefaultButton().
    QVERIFY(form.Button1->isDefault());
    QVERIFY(form.Button6->isDefault());
    QVERIFY(form.m_repBut->isDefault());
    QCOMPARE(form.ListView1->columnCount(), 2);
    // Column 0 has no width, so the user sees only the file names in column 1.
    QCOMPARE(form.ListView1->columnWidth(0), 0);
    QCOMPARE(form.ListView1->columnWidth(1), 118);
    QCOMPARE(form.ListView1->horizontalHeaderItem(1)->text(), Q("文件名"));

    // Fonts and colours of the designer.
    QCOMPARE(form.m_desc->font().pixelSize(), 12);
    QCOMPARE(form.RichEdit1->font().pixelSize(), 12);
    QCOMPARE(form.m_repRich->font().pixelSize(), 12);
    QCOMPARE(form.m_hello->font().pixelSize(), 12);
    QCOMPARE(form.Button1->font().pixelSize(), 12);
    QVERIFY(form.m_inputBro->font().bold());
    // The form is not shown in this test, and Qt normally applies style settings to a widget when
    // it is first shown. Polishing by hand brings the palette up to date before the colours are
    // read.
    form.ensurePolished();
    // The casts give both memos one common type, without which the braced list would not compile.
    for (QWidget* widget : {static_cast<QWidget*>(form.Memo1), static_cast<QWidget*>(form.Memo4)}) {
      widget->ensurePolished();
      QCOMPARE(widget->palette().color(QPalette::Text), QColor(Qt::red));
    }
    form.m_inputBro->ensurePolished();
    QCOMPARE(form.m_inputBro->palette().color(QPalette::ButtonText), QColor(49, 253, 238));
  }

  void pagesInTheirOrder_data() {
    // The tag of each row is the object name of the page, so it serves both as the row's label and
    // as an expected value.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("caption");
    // The trailing space belongs to the caption, since the comparison is exact.
    QTest::newRow("m_cut") << 0 << Q("切割 ");
    QTest::newRow("m_mer") << 1 << Q("合并");
    QTest::newRow("m_rep") << 2 << Q("替换字符串");
    QTest::newRow("TabSheet1") << 3 << Q("ASCII转换");
    QTest::newRow("TabSheet2") << 4 << Q("大小写转换");
  }
  void pagesInTheirOrder() {
    QFETCH(int, index);
    QFETCH(QString, caption);
    TForm1& form = MakeForm();
    QCOMPARE(form.m_page->tabText(index), caption);
    QCOMPARE(form.m_page->widget(index)->objectName(), QLatin1String(QTest::currentDataTag()));
    QVERIFY(form.m_page->widget(index)->acceptDrops());
  }

  // Captions and texts at start; "title" for frames, "text" for the rest.
  void startTextOfEveryControl_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("Label1") << QString::fromUtf8("待切文件： ");
    QTest::newRow("m_inputEdit") << QString::fromUtf8("");
    QTest::newRow("m_inputBro") << QString::fromUtf8("...");
    QTest::newRow("RadioGroup1") << QString::fromUtf8("切割方式");
    QTest::newRow("RadioButton1") << QString::fromUtf8("按字节");
    QTest::newRow("RadioButton2") << QString::fromUtf8("按等份");
    QTest::newRow("RadioButton3") << QString::fromUtf8("按字串");
    QTest::newRow("m_hello") << QString::fromUtf8("hello");
    QTest::newRow("Button1") << QString::fromUtf8("切割");
    QTest::newRow("RadioGroup2") << QString::fromUtf8("合并方式");
    QTest::newRow("GroupBox1") << QString::fromUtf8("文件列表");
    QTest::newRow("Button2") << QString::fromUtf8("加入");
    QTest::newRow("Button3") << QString::fromUtf8("清空");
    QTest::newRow("RadioButton4") << QString::fromUtf8("字串方式");
    QTest::newRow("RadioButton5") << QString::fromUtf8("普通方式");
    QTest::newRow("m_sta") << QString::fromUtf8("Sta");
    QTest::newRow("m_end") << QString::fromUtf8("End");
    QTest::newRow("StaticText1") << QString::fromUtf8("S");
    QTest::newRow("StaticText2") << QString::fromUtf8("E");
    QTest::newRow("Button6") << QString::fromUtf8("合并");
    QTest::newRow("Label2") << QString::fromUtf8("文件名： ");
    QTest::newRow("Label3") << QString::fromUtf8("要替换的字串   ");
    QTest::newRow("Label4") << QString::fromUtf8("新的字符串   ");
    QTest::newRow("m_repEdit") << QString::fromUtf8("");
    QTest::newRow("m_repBro") << QString::fromUtf8("...");
    QTest::newRow("m_repEdit1") << QString::fromUtf8("");
    QTest::newRow("m_repEdit2") << QString::fromUtf8("");
    QTest::newRow("m_repBut") << QString::fromUtf8("开始替换");
    QTest::newRow("GroupBox2") << QString::fromUtf8("原字符串");
    QTest::newRow("GroupBox3") << QString::fromUtf8("ASCII字符串");
    QTest::newRow("GroupBox4") << QString::fromUtf8("原字符串");
    QTest::newRow("GroupBox5") << QString::fromUtf8("转换后字串");
    QTest::newRow("m_d") << QString::fromUtf8("转换成大写");
    QTest::newRow("m_x") << QString::fromUtf8("转换成小写");
  }
  void startTextOfEveryControl() {
    QFETCH(QString, text);
    TForm1& form = MakeForm();
    // findChild() searches the whole tree below the form, so controls inside frames and pages are
    // found by name alone.
    auto* widget = form.findChild<QWidget*>(QLatin1String(QTest::currentDataTag()));
    QVERIFY(widget != nullptr);
    // A QGroupBox keeps its caption in "title" and has no "text" property. Asking for a property
    // that does not exist yields an empty string, not an error.
    const char* property = qobject_cast<QGroupBox*>(widget) ? "title" : "text";
    QCOMPARE(widget->property(property).toString(), text);
  }

  void everyControlInItsPlace_data() {
    QTest::addColumn<QByteArray>("parent");
    // Each place is relative to the direct parent. The page control and the panel together fill
    // the form's height: 162 + 14 = 176. The radio buttons lie within the outline of their
    // RadioGroup but are children of the page, so their coordinates count from the page's corner.
    QTest::addColumn<QRect>("place");
    QTest::newRow("Panel1") << QByteArray("Form1") << QRect(0, 162, 443, 14);
    QTest::newRow("WebBrowser1") << QByteArray("Panel1") << QRect(0, 0, 443, 14);
    QTest::newRow("m_page") << QByteArray("Form1") << QRect(0, 0, 443, 162);
    QTest::newRow("Label1") << QByteArray("m_cut") << QRect(11, 11, 63, 13);
    QTest::newRow("m_inputEdit") << QByteArray("m_cut") << QRect(80, 8, 322, 21);
    QTest::newRow("m_inputBro") << QByteArray("m_cut") << QRect(407, 8, 23, 21);
    QTest::newRow("RadioGroup1") << QByteArray("m_cut") << QRect(3, 35, 427, 96);
    QTest::newRow("RadioButton1") << QByteArray("m_cut") << QRect(11, 55, 60, 17);
    QTest::newRow("RadioButton2") << QByteArray("m_cut") << QRect(11, 79, 60, 17);
    QTest::newRow("RadioButton3") << QByteArray("m_cut") << QRect(11, 103, 60, 17);
    QTest::newRow("m_desc") << QByteArray("m_cut") << QRect(129, 51, 218, 70);
    QTest::newRow("m_hello") << QByteArray("m_cut") << QRect(69, 100, 55, 21);
    QTest::newRow("SpinEdit1") << QByteArray("m_cut") << QRect(69, 52, 55, 22);
    QTest::newRow("SpinEdit2") << QByteArray("m_cut") << QRect(69, 76, 55, 22);
    QTest::newRow("Button1") << QByteArray("m_cut") << QRect(352, 52, 69, 70);
    QTest::newRow("RadioGroup2") << QByteArray("m_mer") << QRect(200, 8, 229, 125);
    QTest::newRow("GroupBox1") << QByteArray("m_mer") << QRect(3, 8, 191, 125);
    QTest::newRow("ListView1") << QByteArray("GroupBox1") << QRect(61, 15, 122, 102);
    QTest::newRow("Button2") << QByteArray("GroupBox1") << QRect(7, 19, 49, 45);
    QTest::newRow("Button3") << QByteArray("GroupBox1") << QRect(7, 69, 49, 45);
    QTest::newRow("RadioButton4") << QByteArray("m_mer") << QRect(206, 24, 73, 17);
    QTest::newRow("RadioButton5") << QByteArray("m_mer") << QRect(206, 40, 73, 17);
    QTest::newRow("RichEdit1") << QByteArray("m_mer") << QRect(275, 51, 145, 74);
    QTest::newRow("m_sta") << QByteArray("m_mer") << QRect(292, 23, 48, 21);
    QTest::newRow("m_end") << QByteArray("m_mer") << QRect(360, 23, 48, 21);
    QTest::newRow("StaticText1") << QByteArray("m_mer") << QRect(280, 27, 11, 17);
    QTest::newRow("StaticText2") << QByteArray("m_mer") << QRect(349, 27, 11, 17);
    QTest::newRow("Button6") << QByteArray("m_mer") << QRect(207, 60, 63, 64);
    QTest::newRow("Label2") << QByteArray("m_rep") << QRect(13, 6, 51, 13);
    QTest::newRow("Label3") << QByteArray("m_rep") << QRect(5, 28, 81, 13);
    QTest::newRow("Label4") << QByteArray("m_rep") << QRect(11, 66, 69, 13);
    QTest::newRow("m_repEdit") << QByteArray("m_rep") << QRect(68, 2, 335, 21);
    QTest::newRow("m_repBro") << QByteArray("m_rep") << QRect(406, 3, 23, 21);
    QTest::newRow("m_repRich") << QByteArray("m_rep") << QRect(94, 27, 336, 107);
    QTest::newRow("m_repEdit1") << QByteArray("m_rep") << QRect(3, 42, 85, 21);
    QTest::newRow("m_repEdit2") << QByteArray("m_rep") << QRect(3, 80, 85, 21);
    QTest::newRow("m_repBut") << QByteArray("m_rep") << QRect(3, 104, 85, 28);
    QTest::newRow("GroupBox2") << QByteArray("TabSheet1") << QRect(3, 3, 213, 130);
    QTest::newRow("Memo2") << QByteArray("GroupBox2") << QRect(2, 15, 209, 113);
    QTest::newRow("GroupBox3") << QByteArray("TabSheet1") << QRect(219, 3, 213, 130);
    QTest::newRow("Memo1") << QByteArray("GroupBox3") << QRect(2, 15, 209, 113);
    QTest::newRow("GroupBox4") << QByteArray("TabSheet2") << QRect(3, 3, 215, 113);
    QTest::newRow("Memo3") << QByteArray("GroupBox4") << QRect(2, 15, 211, 96);
    QTest::newRow("GroupBox5") << QByteArray("TabSheet2") << QRect(219, 3, 215, 113);
    QTest::newRow("Memo4") << QByteArray("GroupBox5") << QRect(2, 15, 211, 96);
    QTest::newRow("m_d") << QByteArray("TabSheet2") << QRect(78, 116, 94, 17);
    QTest::newRow("m_x") << QByteArray("TabSheet2") << QRect(244, 116, 94, 17);
  }
  void everyControlInItsPlace() {
    QFETCH(QByteArray, parent);
    QFETCH(QRect, place);
    TForm1& form = MakeForm();
    // Qt may hold back layout and resize work until a widget is shown, so the geometry is read
    // only after this.
    form.show();
    auto* widget = form.findChild<QWidget*>(QLatin1String(QTest::currentDataTag()));
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->parentWidget()->objectName(), QLatin1String(parent));
    QCOMPARE(widget->geometry(), place);
  }

  void everyPageHasRoomForItsLowestControl() {
    TForm1& form = MakeForm();
    form.show();
    // The limits come from the places listed above: m_repRich ends lowest, at 27 + 107 = 134, and
    // GroupBox5 ends farthest right, at 219 + 215 = 434. A control moved beyond either needs a new
    // limit here.
    for (QWidget* page : {form.m_cut, form.m_mer, form.m_rep, form.TabSheet1, form.TabSheet2})
      QVERIFY2(page->height() >= 134 && page->width() >= 434, qPrintable(page->objectName()));
  }

  void tabOrderOfTheSplitPage() {
    TForm1& form = MakeForm();
    form.show();
    form.activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, so the keys
    // below would have no receiver.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.m_inputEdit->setFocus();
    // Disabled inputs and the unchecked radio buttons are passed over.
    const QWidget* expected[] = {form.m_inputBro, form.RadioButton1, form.m_desc, form.SpinEdit1,
                                 form.Button1};
    for (const QWidget* next : expected) {
      // Each Tab goes to the widget that has the focus at that moment, so one wrong stop ends the
      // walk at once. It also shows that the read-only m_desc passes Tab on.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
  }

  void selectSplitModeEnablesOneInput() {
    struct Row {
      const char* name;
      int mode;
    };
    const Row rows[] = {{"bytes", 1}, {"parts", 2}, {"marker", 3}};
    TForm1& form = MakeForm();
    form.show();
    // Both arrays are in the order of the modes, so mode n belongs to index n - 1.
    QRadioButton* radios[] = {form.RadioButton1, form.RadioButton2, form.RadioButton3};
    QWidget* inputs[] = {form.SpinEdit1, form.SpinEdit2, form.m_hello};
    // Values other than the starting ones show further down that switching modes does not reset an
    // input.
    form.SpinEdit1->setValue(7);
    form.SpinEdit2->setValue(3);
    form.m_hello->setText(QStringLiteral("cut"));
    // Every switch goes through a click on the radio button.
    for (const Row& row : {rows[1], rows[2], rows[0], rows[2], rows[1]}) {
      // The modes come in the order 2, 3, 1, 3, 2. The window starts in mode 1, so each click is a
      // real change, and each mode is reached at least once.
      QTest::mouseClick(radios[row.mode - 1], Qt::LeftButton);
      QVERIFY2(radios[row.mode - 1]->isChecked(), row.name);
      QCOMPARE(form.splitMode(), row.mode);
      for (int i = 0; i < 3; ++i) QVERIFY2(inputs[i]->isEnabled() == (i == row.mode - 1), row.name);
      // The form's own focusWidget() names the child that last took the focus within it, so this
      // check does not need the window to be active.
      QVERIFY2(form.focusWidget() == inputs[row.mode - 1], row.name);
      QCOMPARE(form.m_desc->toPlainText(), QString::fromUtf16(SplitModeDescriptions[row.mode - 1]));
    }
    // Disabled inputs keep their values.
    QCOMPARE(form.SpinEdit1->value(), 7);
    QCOMPARE(form.SpinEdit2->value(), 3);
    QCOMPARE(form.m_hello->text(), QStringLiteral("cut"));
    QVERIFY(dialogs_->boxes.empty());
  }

  void splitCommandInEveryMode_data() {
    QTest::addColumn<int>("index");
    int index = 0;
    for (const auto& row : SplitCommandInEveryModeRows()) QTest::newRow(row.name) << index++;
  }
  void splitCommandInEveryMode() {
    QFETCH(int, index);
    const auto& row = SplitCommandInEveryModeRows()[index];
    dialogs_->boxes.clear();
    // Several rows use the same file name. In a shared folder Pieces() would also count what an
    // earlier row had left behind, for example a third piece after a cut into two.
    dir_ = std::make_unique<QTemporaryDir>();
    TForm1& form = MakeForm();
    form.show();
    std::string path;
    if (*row.file != '\0') {
      path = Path(row.file);
      WriteBytes(path, row.content);
      form.m_inputEdit->setText(QString::fromStdString(path));
    }
    QRadioButton* radios[] = {form.RadioButton1, form.RadioButton2, form.RadioButton3};
    // The mode is chosen by a click, as a user would do it, before the values are filled in. For
    // mode 1 the click lands on a button that is already checked.
    QTest::mouseClick(radios[row.mode - 1], Qt::LeftButton);
    (row.mode == 2 ? form.SpinEdit2 : form.SpinEdit1)->setValue(row.spin);
    // The marker is set in each mode, which replaces the starting text "hello"; the row "marker
    // empty" depends on that.
    form.m_hello->setText(QString::fromUtf8(row.marker));
    QTest::mouseClick(form.Button1, Qt::LeftButton);

    // The whole list is compared, so a second box fails the row just as a missing one does.
    const QStringList expected_boxes = row.box.isEmpty() ? QStringList() : QStringList{row.box};
    QVERIFY2(dialogs_->BoxTexts() == expected_boxes,
             qPrintable(QLatin1String(row.name) + QLatin1String(": ") +
                        dialogs_->BoxTexts().join(QLatin1Char(';'))));
    for (const auto& box : dialogs_->boxes) {
      // The message about a finished cut carries the warning icon too, not only the refusals.
      QVERIFY2(box.icon == BoxIcon::kWarning, row.name);
      QVERIFY2(box.buttons == BoxButtons::kOk, row.name);
    }
    if (!path.empty()) {
      // The size must be known even where nothing is cut: the row with 0 bytes still expects 10.
      QVERIFY2(form.fileSize() == static_cast<std::int64_t>(row.content.size()), row.name);
      const std::string extension = std::filesystem::path(path).extension().string();
      // Rows without a cut expect an empty list, so this also checks that no first piece was
      // written.
      QVERIFY2(Pieces(path, extension) == row.pieces, row.name);
      QVERIFY2(ReadBytes(path) == row.content, row.name);  // the input is untouched
    }
  }

  void fileOpenErrorReachesTheDefaultErrorBox() {
    TForm1& form = MakeForm();
    form.show();
    // Path() only builds the name, so the file does not exist.
    const std::string missing = Path("missing.txt");
    form.m_inputEdit->setText(QString::fromStdString(missing));
    // A count of 0 would do nothing. The 2 also serves the second click below, which cuts "abcdef"
    // into ab, cd and ef.
    form.SpinEdit1->setValue(2);
    // A real click: the exception leaves the handler and notify() shows it.
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    // QCOMPARE leaves the test on failure, so front() is not reached with an empty list.
    QCOMPARE(dialogs_->boxes.size(), 1u);
    const auto& box = dialogs_->boxes.front();
    // Only the start of the message is compared; the text after the file name is left open.
    QVERIFY2(box.text.startsWith(QStringLiteral("Cannot open file \"") +
                                 QString::fromStdString(missing) + QStringLiteral("\". ")),
             qPrintable(box.text));
    // The default error box carries the application's title, which making the form has set. The
    // box at the end of a cut has a title of its own.
    QCOMPARE(box.title, Q("Zorvan合并器 V4.0"));
    QVERIFY(box.icon == BoxIcon::kError);

    // The program goes on: the next click works.
    const std::string good = Path("good.txt");
    WriteBytes(good, "abcdef");
    form.m_inputEdit->setText(QString::fromStdString(good));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(dialogs_->boxes.size(), 2u);
    QCOMPARE(dialogs_->boxes.back().text, Q("切割完毕！！收工！！！"));
    QCOMPARE(Pieces(good, ".txt"), (std::vector<std::string>{"ab", "cd", "ef"}));
  }

  void enterPressesThePageDefaultButton() {
    TForm1& form = MakeForm();
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const std::string path = Path("enter.txt");
    WriteBytes(path, "abcd");
    form.m_inputEdit->setText(QString::fromStdString(path));
    form.SpinEdit1->setValue(2);
    form.SpinEdit1->setFocus();
    // The key goes to the spin box, not to the button, so the cut happens only if Enter travels on
    // to the page's default button.
    QTest::keyClick(form.SpinEdit1, Qt::Key_Return);
    QCOMPARE(dialogs_->BoxTexts(), QStringList{Q("切割完毕！！收工！！！ | Zorvan器")});

    // A memo takes Enter itself: the replace page's button stays untouched.
    form.m_page->setCurrentWidget(form.m_rep);
    form.m_repEdit->setText(QStringLiteral("x"));
    form.m_repRich->setFocus();
    QTest::keyClick(form.m_repRich, Qt::Key_Return);
    // The count is still 1 from the cut above, so Enter in the memo opened no box.
    QCOMPARE(dialogs_->boxes.size(), 1u);
    // From the search field Enter runs the replace command (empty search).
    form.m_repEdit1->setFocus();
    QTest::keyClick(form.m_repEdit1, Qt::Key_Return);
    QCOMPARE(dialogs_->boxes.size(), 2u);
    // The title tells that this box came from the replace command and not from a second cut.
    QCOMPARE(dialogs_->boxes.back().title, Q("字符替换"));
  }

  void placementArithmetic_data() {
    QTest::addColumn<int>("index");
    int index = 0;
    for (const auto& row : PlacementArithmeticRows()) QTest::newRow(row.name) << index++;
  }
  void placementArithmetic() {
    QFETCH(int, index);
    const auto& row = PlacementArithmeticRows()[index];
    const auto place = kelvra::ui::PlaceOnScreen(row.top, row.screen_width, row.screen_height,
                                                 row.width, row.height);
    // Comparing two optionals covers both cases: two empty ones are equal, and an empty one never
    // equals a place.
    QVERIFY2(place == row.place, row.name);
  }

  void windowComesIntoViewWithoutAHost() {
    TForm1& form = MakeForm();
    // Making the form must not move it; the move belongs to the time after show().
    QCOMPARE(form.y(), -500);
    form.show();
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // The frame size, with borders and title bar, is used for centring, so it is read after
    // show(). A top of -500 always gives a place, which is why the result is used below without a
    // check.
    const auto place =
        kelvra::ui::PlaceOnScreen(-500, screen.width(), screen.height(),
                                  form.frameGeometry().width(), form.frameGeometry().height());
    // The move may come from a later event, so the check is repeated while the event loop runs.
    QTRY_COMPARE(form.pos(), QPoint(place->left, place->top));
    QVERIFY(form.WebBrowser1->Address().isEmpty());
  }

  void windowComesIntoViewWhenTheHostRefuses() {
    // Nothing listens on port 1 of this machine: the request is refused.
    qputenv("KELVRA_STRIP_HOST", "127.0.0.1:1");
    TForm1& form = MakeForm();
    form.show();
    // The variable holds only host and port; the scheme and the path are added to it.
    QCOMPARE(form.WebBrowser1->Address(), QStringLiteral("http://127.0.0.1:1/soft/txt/"));
    // The wait ends as soon as the window has moved. The full timeout plus two seconds is only the
    // upper limit, for a system that reports the refusal late.
    QTRY_VERIFY_WITH_TIMEOUT(form.y() > -500, kelvra::ui::WebStrip::kTimeoutMs + 2000);
    QVERIFY(form.WebBrowser1->ShownText().isEmpty());
  }

  void stripShowsThePageAsPlainTextOnly() {
    // A page with markup, a script and an image: only its first line of text shows.
    QTcpServer server;
    // No port is given, so the system picks a free one; it is read back below for the variable.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QByteArray request;
    connect(&server, &QTcpServer::newConnection, this, [&] {
      QTcpSocket* socket = server.nextPendingConnection();
      // The socket is captured by value because the outer handler has returned by the time data
      // arrives. The request can be captured by reference, since it lives until the test ends.
      connect(socket, &QTcpSocket::readyRead, socket, [&request, socket] {
        request += socket->readAll();
        // The request may arrive in several chunks. The answer waits for the blank line that ends
        // the headers.
        if (!request.contains("\r\n\r\n")) return;
        const QByteArray body =
            "<html><head><title>t</title><script>document.write('run')</script></head>"
            "<body><img src=\"http://127.0.0.1:1/x.png\"><p>Kelvra &amp; friends</p>"
            "<p>second</p></body></html>";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Qt sends the data still waiting before it closes the connection, so the answer is not
        // cut short.
        socket->disconnectFromHost();
      });
    });
    qputenv("KELVRA_STRIP_HOST", "127.0.0.1:" + QByteArray::number(server.serverPort()));
    TForm1& form = MakeForm();
    form.show();
    // The move also marks the end of the strip's work here, so the request and the shown text are
    // checked only after it.
    QTRY_VERIFY_WITH_TIMEOUT(form.y() > -500, kelvra::ui::WebStrip::kTimeoutMs + 2000);
    QVERIFY2(request.startsWith("GET /soft/txt/ HTTP/1.1\r\n"), request.constData());
    // The title, the script and the second paragraph must not appear, and &amp; must have become a
    // plain ampersand.
    QCOMPARE(form.WebBrowser1->ShownText(), QStringLiteral("Kelvra & friends"));
    QCOMPARE(server.hasPendingConnections(), false);
  }

  void windowComesIntoViewWhenTheHostNeverAnswers() {
    QTcpServer silent;  // accepts and never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    qputenv("KELVRA_STRIP_HOST", "127.0.0.1:" + QByteArray::number(silent.serverPort()));
    TForm1& form = MakeForm();
    form.show();
    // Half the timeout passes with the event loop running, so a window that moved too early would
    // be caught by the next check.
    QTest::qWait(kelvra::ui::WebStrip::kTimeoutMs / 2);
    QCOMPARE(form.y(), -500);
    // With no answer and no refusal, only the strip's own timeout can bring the window into view.
    // Half of it has already passed.
    QTRY_VERIFY_WITH_TIMEOUT(form.y() > -500, kelvra::ui::WebStrip::kTimeoutMs + 2000);
  }
};

// The .moc file is included at the end because the class with Q_OBJECT is defined in a .cpp file.
// Without it the meta-object code would be missing when linking.
KELVRA_UI_TEST_MAIN(WindowTest)
#include "window_test.moc"
