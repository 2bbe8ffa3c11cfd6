// The merge, replace and converter pages through their controls, and files
// dropped on every page.
#include <sys/stat.h>
#include <QApplication>
#include <QButtonGroup>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <fstream>
#include <memory>
#include <optional>

#include "core/codepage.h"
#include "core/text_source.h"
#include "core/text_tools.h"
#include "ui/byte_values_view.h"
#include "ui/converter_pages.h"
#include "ui/replace_page.h"
#include "ui/text_controls.h"
#include "ui/text_view.h"
#include "window_fixture.h"

using kelvra::ui::BoxButtons;
using kelvra::ui::BoxIcon;
using kelvra::ui::KelvraApplication;
using kelvra::ui::ScriptedDialogs;

using namespace kelvra::ui::testing;

namespace {

const char kMergeTitle[] = "合并器";
// Written as BoxTexts() gives a message box: the text, " | ", then the title.
const char kDone[] = "OK!!完工！！！ | 合并器";
const char kQuestion[] = "替换完毕，是否需要保存？？？ | 字符替换";

// Both the _data slot and the test body call this, and the static array gives them the same rows,
// so an index is enough to pass between them. The return type is auto because Row is local to the
// function and has no name outside it.
const auto& MergeChecksInOrderRows() {
  struct Row {
    const char* name;
    bool queued;
    int mode;  // 4, 5, or 0 for neither button checked
    const char* start;
    const char* end;
    const char* message;
    const char* focus;  // object name, or null
  };
  // Each row fails one check, and where later inputs are missing too, the message shows which
  // check comes first. With an empty queue and empty markers the queue is reported; with a queued
  // file and both markers empty, the start marker is.
  static const Row rows[] = {
      {"empty queue", false, 4, "", "", "请加入待合并文件", nullptr},
      {"empty queue, plain", false, 5, "S", "E", "请加入待合并文件", nullptr},
      {"both markers empty", true, 4, "", "", "请填入 S 开始字符串。。。。", "m_sta"},
      {"end marker empty", true, 4, "S", "", "请填入 E 结束字符串。。。。", "m_end"},
      {"no mode", true, 0, "S", "E", "请选择合并方式。。。", nullptr},
  };
  return rows;
}

// Shared by index between the _data slot and the test, as with the merge rows. The text and result
// here are what the window must show after one click, so they cover the path from file through
// text area to replacement, not the search function alone.
const auto& ReplaceCommandCasesRows() {
  struct Row {
    const char* name;
    std::string text;
    const char* search;
    const char* replacement;
    std::string result;
  };
  static const Row rows[] = {
      {"pairs", "aaaa", "aa", "b", "bb"},
      {"odd run", "aaa", "aa", "b", "ba"},
      {"replacement holds the search", "aXa", "a", "aa", "aaXaa"},
      {"empty replacement deletes", "a-b-c", "-", "", "abc"},
      {"case matters", "ABC abc", "abc", "x", "ABC x"},
      {"leading space", "a b ab", " b", "_", "a_ ab"},
      {"nothing found", "abc", "z", "y", "abc"},
      {"empty file", "", "a", "b", ""},
  };
  return rows;
}

}  // namespace

// QtTest runs each private slot as a test, once for every row of its _data slot. Dialogs are
// scripted: a test queues replies in dialogs_->answers (yes or no) and dialogs_->file_answers
// (chosen paths, an empty list for cancel) before the click that needs them, then reads what was
// shown from dialogs_->boxes and dialogs_->file_dialogs. File loading and large conversions run on
// past the call that starts them, so tests wait for WorkPending() to turn false before they look
// at the text.
class PagesTest : public QObject, private WindowFixture {
  Q_OBJECT

 private:
  // The code page is the one the window works in, UTF-8 unless a test asks for another. The form
  // is shown because tests send it mouse clicks and check keyboard focus.
  TForm1& ShownForm(int code_page = 65001) {
    TForm1& form = MakeForm(code_page);
    form.show();
    return form;
  }
  // Sends a drag over `target` and then the drop, as a file manager would.
  // Returns whether the drag was accepted.
  static bool Drop(QWidget* target, const std::vector<std::string>& paths) {
    // Paths pass through QString here, so this overload suits names that are proper text. Names
    // made of arbitrary bytes go through DropUriList, where the test controls the percent-encoding
    // itself.
    QMimeData data;
    QList<QUrl> urls;
    for (const std::string& path : paths) urls << QUrl::fromLocalFile(Q(path));
    data.setUrls(urls);
    return Drop(target, data);
  }
  // The same with a URI list as a file manager sends it, byte for byte.
  static bool DropUriList(QWidget* target, const QByteArray& uri_list) {
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), uri_list);
    return Drop(target, data);
  }
  // The drop is sent even when the drag was refused, and the result is true only if both events
  // were accepted. sendEvent returns after the event has been handled, so the caller's QMimeData
  // may live on its stack. The position is the centre of the target in the target's own
  // coordinates.
  static bool Drop(QWidget* target, const QMimeData& data) {
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return enter.isAccepted() && drop.isAccepted();
  }

 private slots:
  // QtTest calls init before and cleanup after each test and each data row, so no window, file or
  // dialog script is carried from one row to the next.
  void init() { SetUpWindow(); }
  void cleanup() { TearDownWindow(); }

  // --- Merge page --------------------------------------------------------

  void mergeChecksInOrder_data() {
    // Only the row's number goes through the QtTest table. The test fetches it and looks the row
    // up again, which spares registering the local Row type with Qt's meta-type system.
    QTest::addColumn<int>("index");
    int index = 0;
    for (const auto& row : MergeChecksInOrderRows()) QTest::newRow(row.name) << index++;
  }
  void mergeChecksInOrder() {
    QFETCH(int, index);
    const auto& row = MergeChecksInOrderRows()[index];
    dialogs_->boxes.clear();
    TForm1& form = ShownForm();
    form.m_page->setCurrentWidget(form.m_mer);
    // The file is never created. The expected message is still the one about markers or mode, so
    // the checks must come before any file is opened.
    if (row.queued) form.AddMergeFile(Path("absent.txt"));
    if (row.mode == 0) {
      // An exclusive QButtonGroup does not let its checked button be unchecked, so exclusivity has
      // to go first; otherwise the setChecked(false) below would have no effect and the "no mode"
      // row would test the marker merge instead.
      form.MergeModeGroup->setExclusive(false);
      form.RadioButton4->setChecked(false);
    } else {
      (row.mode == 4 ? form.RadioButton4 : form.RadioButton5)->setChecked(true);
    }
    form.m_sta->setText(Q(row.start));
    form.m_end->setText(Q(row.end));
    // Focus starts on a button that has no part in the check, so finding it on the marker field
    // afterwards shows that the refusal moved it there.
    form.Button2->setFocus();
    QTest::mouseClick(form.Button6, Qt::LeftButton);
    // The whole list is compared, so exactly one box may appear: the first failed check must end
    // the command, without going on to report the next.
    QVERIFY2(dialogs_->BoxTexts() ==
                 QStringList{Q(row.message) + QStringLiteral(" | ") + Q(kMergeTitle)},
             row.name);
    QVERIFY2(dialogs_->boxes[0].icon == BoxIcon::kWarning, row.name);
    QVERIFY2(dialogs_->boxes[0].buttons == BoxButtons::kOk, row.name);
    if (row.focus != nullptr)
      QVERIFY2(form.focusWidget()->objectName() == QLatin1String(row.focus), row.name);
    QVERIFY2(dialogs_->file_dialogs.empty(), row.name);
  }

  void queueByDialogKeepsOrderAndDuplicates() {
    TForm1& form = ShownForm();
    const std::string a = File("a.txt", "A");
    const std::string b = Path("sub/b.txt");
    // One inner list for each dialog: the first returns three paths with a.txt twice, the second
    // is empty and stands for cancel. sub/b.txt is never written, so queuing must not depend on
    // the file being there.
    dialogs_->file_answers = {{Q(a), Q(b), Q(a)}, {}};
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QTest::mouseClick(form.Button2, Qt::LeftButton);  // cancelled
    // The queue still has three entries after the cancelled second dialog, so cancel neither
    // clears it nor adds to it. It keeps full paths, while the table below shows bare file names
    // in column 1.
    QCOMPARE(*form.mergeFiles(), (std::vector<std::string>{a, b, a}));
    QCOMPARE(form.ListView1->rowCount(), 3);
    const char* names[] = {"a.txt", "b.txt", "a.txt"};
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(form.ListView1->item(row, 0)->text(), QString());
      QCOMPARE(form.ListView1->item(row, 1)->text(), Q(names[row]));
    }
    const auto& setup = dialogs_->file_dialogs.at(0).setup;
    QCOMPARE(setup.name, QStringLiteral("OpenDialog2"));
    QVERIFY(setup.kind == kelvra::ui::FileDialogKind::kOpenMany);
    QCOMPARE(setup.filter,
             QStringLiteral("Text (*.txt)|*.txt|JS/CSS (*.js;*.css)|*.js;*.css|HTML "
                            "(*.html;*.htm;*.shtml;*.xml)|*.html;*.htm;*.shtml;*.xml"));

    QTest::mouseClick(form.Button3, Qt::LeftButton);
    QVERIFY(form.mergeFiles()->empty());
    QCOMPARE(form.ListView1->rowCount(), 0);
    // The merge is tried once more to show that the queue the command reads is empty, and not only
    // the table on screen.
    QTest::mouseClick(form.Button6, Qt::LeftButton);
    QCOMPARE(dialogs_->BoxTexts(), QStringList{Q("请加入待合并文件 | 合并器")});
  }

  void modeButtonsShowTheirDescriptions() {
    TForm1& form = ShownForm();
    // The start marker is changed from its default, so that the last two lines can tell whether a
    // click on a mode button resets the markers. "x" must stay, and the end marker must still hold
    // its initial "End".
    form.m_sta->setText(QStringLiteral("x"));
    QTest::mouseClick(form.RadioButton5, Qt::LeftButton);
    QCOMPARE(form.RichEdit1->toPlainText(),
             Q("只是简单将文件相接起来,文件1\"www.kelvra\",文件2\".example\","
               "合并后\"www.kelvra.example\""));
    QTest::mouseClick(form.RadioButton4, Qt::LeftButton);
    QCOMPARE(form.RichEdit1->toPlainText(),
             Q("取文件里的S与E之间的字串合并.文件1\"qqS123E\",文件2\"mmSabcE\","
               "合并后:\"S123ESabcE\""));
    QCOMPARE(form.m_sta->text(), QStringLiteral("x"));
    QCOMPARE(form.m_end->text(), QStringLiteral("End"));
  }

  void markerMergeWritesTheSpans() {
    TForm1& form = ShownForm();
    form.AddMergeFile(File("1.txt", "qqS123E"));
    // The second file has two spans. From qqS123E comes S123E, and from mmSabcExxS9E come SabcE
    // and S9E; the text before, between and after them is dropped while the markers are kept,
    // which gives S123ESabcES9E.
    form.AddMergeFile(File("2.txt", "mmSabcExxS9E"));
    form.m_sta->setText(QStringLiteral("S"));
    form.m_end->setText(QStringLiteral("E"));
    const std::string out = Path("out.txt");
    dialogs_->file_answers = {{}, {Q(out)}};
    QTest::mouseClick(form.Button6, Qt::LeftButton);  // save cancelled
    QVERIFY(!ReadBytes(out));
    QVERIFY(dialogs_->boxes.empty());
    // The merged text is already there although the save was cancelled: the spans are collected
    // first and the dialog comes after. The second click merges again and must give the same
    // bytes, not append to them.
    QCOMPARE(form.mergeText(), std::string("S123ESabcES9E"));
    QTest::mouseClick(form.Button6, Qt::LeftButton);
    QCOMPARE(ReadBytes(out), std::optional<std::string>("S123ESabcES9E"));
    QCOMPARE(dialogs_->BoxTexts(), QStringList{Q(kDone)});
    QCOMPARE(dialogs_->file_dialogs.at(1).setup.name, QStringLiteral("SaveDialog1"));
    // A finished merge leaves the queue as it was, and the steps below count on those two files
    // still being in it.
    QCOMPARE(form.mergeFiles()->size(), 2u);

    // No span anywhere: the message and no dialog.
    form.m_end->setText(QStringLiteral("Z"));
    // No file contains "Z", so no span can close. The dialog count stays at the 2 of the earlier
    // clicks, and the merged text of the previous run must be gone.
    QTest::mouseClick(form.Button6, Qt::LeftButton);
    QCOMPARE(dialogs_->BoxTexts().last(),
             Q("很抱歉！我们没有找到你给出的开始字串和结束字串。。。 | 合并器"));
    QCOMPARE(dialogs_->file_dialogs.size(), 2u);
    QVERIFY(form.mergeText().empty());

    // An unreadable file ends the merge before the save dialog.
    form.AddMergeFile(Path("gone.txt"));
    // The end marker is valid again, so the first two files have spans once more and only the
    // missing third file can be the cause of the error.
    form.m_end->setText(QStringLiteral("E"));
    QTest::mouseClick(form.Button6, Qt::LeftButton);
    QVERIFY(dialogs_->boxes.back().icon == BoxIcon::kError);
    QVERIFY(dialogs_->boxes.back().text.startsWith(QStringLiteral("Cannot open file")));
    QCOMPARE(dialogs_->file_dialogs.size(), 2u);
  }

  void plainMergeJoinsTheBytes() {
    TForm1& form = ShownForm();
    // The length 5 is given because the content ends in a NUL, where a plain C string would stop:
    // EF BB BF 41 00. The literal is split after \xbf, since the following "A" is a hex digit and
    // would be read as part of the escape.
    const std::string a = File("a.bin", std::string("\xef\xbb\xbf"
                                                    "A\0",
                                                    5));
    const std::string b = File("b.bin",
                               "\xef\xbb\xbf"
                               "B");
    form.AddMergeFile(a);
    form.AddMergeFile(b);
    form.AddMergeFile(a);
    QTest::mouseClick(form.RadioButton5, Qt::LeftButton);
    const std::string out = Path("joined.bin");
    // Replies for the three clicks in order: cancel, a new file, and then b.bin, which is itself
    // in the queue.
    dialogs_->file_answers = {{}, {Q(out)}, {Q(b)}};
    QTest::mouseClick(form.Button6, Qt::LeftButton);  // cancelled: nothing created
    QVERIFY(!ReadBytes(out));
    QVERIFY(dialogs_->boxes.empty());
    QTest::mouseClick(form.Button6, Qt::LeftButton);
    // The expected content is a, b, a byte for byte, 5 + 4 + 5 = 14 bytes. The byte order marks of
    // the second and third file stay in the middle; the plain merge strips nothing.
    QCOMPARE(ReadBytes(out),
             std::optional<std::string>(*ReadBytes(a) + *ReadBytes(b) + *ReadBytes(a)));
    QCOMPARE(dialogs_->BoxTexts(), QStringList{Q(kDone)});

    // The output is one of the queued files: refused, nothing touched.
    QTest::mouseClick(form.Button6, Qt::LeftButton);
    // The wording of the refusal is left open: it must be a second box with the page's title and
    // some text other than the success message. That b.bin still has its 4 bytes shows it was not
    // truncated for writing before the refusal.
    QCOMPARE(dialogs_->boxes.size(), 2u);
    QCOMPARE(dialogs_->boxes.back().title, Q(kMergeTitle));
    QVERIFY(dialogs_->boxes.back().text != Q("OK!!完工！！！"));
    QCOMPARE(ReadBytes(b), std::optional<std::string>("\xef\xbb\xbf"
                                                      "B"));
  }

  // --- Replace page ------------------------------------------------------

  void replaceCommandCases_data() {
    QTest::addColumn<int>("index");
    int index = 0;
    for (const auto& row : ReplaceCommandCasesRows()) QTest::newRow(row.name) << index++;
  }
  void replaceCommandCases() {
    QFETCH(int, index);
    const auto& row = ReplaceCommandCasesRows()[index];
    dialogs_->boxes.clear();
    TForm1& form = ShownForm();
    const std::string path = File("r.txt", row.text);
    dialogs_->file_answers = {{Q(path)}};
    QTest::mouseClick(form.m_repBro, Qt::LeftButton);
    // The path is checked right after the click, before waiting: it appears at once, while the
    // text arrives only when the load has finished. Clicking replace before the wait below could
    // search the old text.
    QVERIFY2(form.m_repEdit->text() == Q(path), row.name);
    QTRY_VERIFY(!form.WorkPending());
    form.m_repEdit1->setText(Q(row.search));
    form.m_repEdit2->setText(Q(row.replacement));
    // "No" to the save question, so the command ends without a file dialog and none has to be
    // scripted. The replaced text must be in the text area regardless of the answer.
    dialogs_->answers = {false};
    QTest::mouseClick(form.m_repBut, Qt::LeftButton);
    QVERIFY2(form.m_repRich->toPlainText() == Q(row.result), row.name);
    QVERIFY2(dialogs_->BoxTexts() == QStringList{Q(kQuestion)}, row.name);
    QVERIFY2(dialogs_->boxes[0].buttons == BoxButtons::kYesNo, row.name);
    QVERIFY2(ReadBytes(path) == row.text, row.name);  // the opened file is untouched
  }

  void replaceAsksEveryTimeAndSaves() {
    TForm1& form = ShownForm();
    const std::string path = File("r.txt", "aXa");
    form.OpenReplaceFile(path);
    QTRY_VERIFY(!form.WorkPending());
    form.m_repEdit1->setText(QStringLiteral("a"));
    form.m_repEdit2->setText(QStringLiteral("aa"));
    const std::string out = Path("saved.txt");
    // Three clicks, three answers. A file dialog opens only after a yes, so the empty first entry
    // of file_answers belongs to the second click and the real path to the third.
    dialogs_->answers = {false, true, true};
    dialogs_->file_answers = {{}, {Q(out)}};
    QTest::mouseClick(form.m_repBut, Qt::LeftButton);  // No
    QCOMPARE(form.m_repRich->toPlainText(), QStringLiteral("aaXaa"));
    QTest::mouseClick(form.m_repBut, Qt::LeftButton);  // Yes, save cancelled
    // Each run works on the result of the last one: aXa became aaXaa on the first click and
    // becomes aaaaXaaaa now. Neither a "No" nor a cancelled save puts the earlier text back.
    QCOMPARE(form.m_repRich->toPlainText(), QStringLiteral("aaaaXaaaa"));
    QVERIFY(!ReadBytes(out));
    // An edit in the text area is searched and saved.
    form.m_repRich->moveCursorToEnd();
    form.m_repRich->insertPlainText(QStringLiteral("Y"));
    form.m_repEdit1->setText(QStringLiteral("Y"));
    form.m_repEdit2->setText(QStringLiteral("Z"));
    QTest::mouseClick(form.m_repBut, Qt::LeftButton);  // Yes, saved
    // The typed "Y" behind the earlier result is found and becomes "Z", so the search reads the
    // text area and not the file it came from. The source path shown in the page stays that of the
    // opened file after the save.
    QCOMPARE(ReadBytes(out), std::optional<std::string>("aaaaXaaaaZ"));
    QCOMPARE(dialogs_->BoxTexts(), (QStringList{Q(kQuestion), Q(kQuestion), Q(kQuestion)}));
    QCOMPARE(form.m_repEdit->text(), Q(path));
  }

  void replaceRefusals() {
    TForm1& form = ShownForm();
    form.m_page->setCurrentWidget(form.m_rep);
    // A search string is present, so the missing file is the only reason for the click to do
    // nothing.
    form.m_repEdit1->setText(QStringLiteral("a"));
    QTest::mouseClick(form.m_repBut, Qt::LeftButton);  // no file: silent
    QVERIFY(dialogs_->boxes.empty());

    form.OpenReplaceFile(File("r.txt", "abc"));

    QTRY_VERIFY(!form.WorkPending());
    form.m_repEdit1->clear();
    // Focus is put on the button first, so that the check below sees the refusal move it to the
    // empty search field.
    form.m_repBut->setFocus();
    QTest::mouseClick(form.m_repBut, Qt::LeftButton);
    QCOMPARE(dialogs_->BoxTexts(),
             QStringList{Q("请输入需要替换的字符串！！不然我怎么工作？？？ | 字符替换")});
    QCOMPARE(form.focusWidget(), form.m_repEdit1);
    QCOMPARE(form.m_repRich->toPlainText(), QStringLiteral("abc"));

    // A file that cannot be loaded: the new path shows, the old text stays.
    const std::string missing = Path("missing.txt");
    dialogs_->file_answers = {{Q(missing)}};
    QTest::mouseClick(form.m_repBro, Qt::LeftButton);
    // Checked before the wait: the path changes when the file is chosen, not when it has been
    // read. So after a failed load the field names a file whose text is not the one shown.
    QCOMPARE(form.m_repEdit->text(), Q(missing));
    QTRY_VERIFY(!form.WorkPending());
    QCOMPARE(form.m_repRich->toPlainText(), QStringLiteral("abc"));
    QVERIFY(dialogs_->boxes.back().icon == BoxIcon::kError);
    QCOMPARE(dialogs_->file_dialogs.at(0).setup.name, QStringLiteral("OpenDialog1"));
  }

  void replaceKeepsBytesThatDoNotDecode() {
    // Opening and saving never corrupts a file: bytes that do not decode,
    // NUL, a lone CR and a character the memo takes for a line break
    // (U+2029) all come back as they were.
    TForm1& form = ShownForm(65001);
    // The explicit length 19 carries the string past its NUL. The bytes 80 and FF cannot start a
    // UTF-8 character and have to survive as escapes, while E2 80 A9 is the valid encoding of
    // U+2029. Replacing cd with CD keeps the length, so the output must differ in those two bytes
    // only.
    const std::string bytes("ab\x80\xff\0cd\r\nef\rg\xe2\x80\xa9h\r\n", 19);
    form.OpenReplaceFile(File("legacy.txt", bytes));
    QTRY_VERIFY(!form.WorkPending());
    form.m_repEdit1->setText(QStringLiteral("cd"));
    form.m_repEdit2->setText(QStringLiteral("CD"));
    const std::string out = Path("legacy-out.txt");
    dialogs_->answers = {true};
    dialogs_->file_answers = {{Q(out)}};
    QTest::mouseClick(form.m_repBut, Qt::LeftButton);
    QCOMPARE(ReadBytes(out), std::optional<std::string>(
                                 std::string("ab\x80\xff\0CD\r\nef\rg\xe2\x80\xa9h\r\n", 19)));
  }

  // --- Converter pages ---------------------------------------------------

  void byteValuesFollowTheSource() {
    // Code page 936 decides the values: 中 is D6 D0 there, hence "214 208 " below, where UTF-8
    // would give three numbers. The results are compared without waiting, so for a short text they
    // must be ready when the edit returns.
    TForm1& form = ShownForm(936);
    form.m_page->setCurrentWidget(form.TabSheet1);
    QTest::keyClicks(form.Memo2, QStringLiteral("Ab1"));
    QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("65 98 49 "));
    form.Memo2->clear();
    QCOMPARE(form.Memo1->toPlainText(), QString());
    form.Memo2->setPlainText(Q("中"));
    QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("214 208 "));
    // Typing into the result changes nothing else.
    QTest::keyClicks(form.Memo1, QStringLiteral("x"));
    QCOMPARE(form.Memo2->toPlainText(), Q("中"));
  }

  void caseConversionFollowsSourceAndRadio() {
    TForm1& form = ShownForm();
    form.m_page->setCurrentWidget(form.TabSheet2);
    QTest::keyClicks(form.Memo3, QStringLiteral("Hello, World 1"));
    QCOMPARE(form.Memo4->toPlainText(), QStringLiteral("HELLO, WORLD 1"));
    // Switching to lower case must rebuild the result from the source without touching the source.
    // The spy counts change signals, so even setting the same text again would be noticed if it
    // emitted one.
    QSignalSpy source_changes(form.Memo3, &kelvra::ui::TextView::textChanged);
    QTest::mouseClick(form.m_x, Qt::LeftButton);
    QCOMPARE(form.Memo4->toPlainText(), QStringLiteral("hello, world 1"));
    QCOMPARE(source_changes.count(), 0);
    // Typing goes on behind the existing text with lower case now selected: "AB" is added to the
    // source, and the result gains "ab".
    QTest::keyClicks(form.Memo3, QStringLiteral("AB"));
    QCOMPARE(form.Memo4->toPlainText(), QStringLiteral("hello, world 1ab"));
    QSignalSpy result_changes(form.Memo4, &kelvra::ui::TextView::textChanged);
    QTest::mouseClick(form.m_x, Qt::LeftButton);  // already selected: nothing runs
    QCOMPARE(result_changes.count(), 0);
  }

  // --- Dropped files -----------------------------------------------------

  void dropsGoToThePageUnderTheMouse() {
    TForm1& form = ShownForm();
    const std::string one = File("one.txt", "Ab");
    const std::string two = File("two.txt", "xyz");

    form.m_page->setCurrentWidget(form.m_cut);
    // The page takes one file, so of two dropped paths the first is used and the second ignored.
    // The drop lands on the line edit, which must not handle it as text.
    QVERIFY(Drop(form.m_inputEdit, {one, two}));  // a child control of the page
    QCOMPARE(form.m_inputEdit->text(), Q(one));

    form.m_page->setCurrentWidget(form.m_mer);
    form.AddMergeFile(two);
    // The merge page takes every path, in the order dropped and behind what is queued already:
    // two, then one, two, one. The repeated file is kept as an entry of its own.
    QVERIFY(Drop(form.ListView1->viewport(), {one, two, one}));
    QCOMPARE(*form.mergeFiles(), (std::vector<std::string>{two, one, two, one}));
    QCOMPARE(form.ListView1->rowCount(), 4);
    QVERIFY(Drop(form.m_sta, {two}));
    QCOMPARE(form.mergeFiles()->size(), 5u);
    QCOMPARE(form.m_sta->text(), QStringLiteral("Sta"));  // not inserted as text

    form.m_page->setCurrentWidget(form.m_rep);
    // A scroll area receives its mouse and drop events on its viewport, so the event is sent
    // there. The first path is two.txt this time, hence "xyz" in the text area.
    QVERIFY(Drop(form.m_repRich->viewport(), {two, one}));
    QTRY_VERIFY(!form.WorkPending());
    QCOMPARE(form.m_repEdit->text(), Q(two));
    QCOMPARE(form.m_repRich->toPlainText(), QStringLiteral("xyz"));

    form.m_page->setCurrentWidget(form.TabSheet1);
    QVERIFY(Drop(form.Memo2->viewport(), {one}));
    QTRY_VERIFY(!form.WorkPending());
    QCOMPARE(form.Memo2->toPlainText(), QStringLiteral("Ab"));
    QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("65 98 "));

    form.m_page->setCurrentWidget(form.TabSheet2);
    QVERIFY(Drop(form.TabSheet2, {one}));
    QTRY_VERIFY(!form.WorkPending());
    QCOMPARE(form.Memo4->toPlainText(), QStringLiteral("AB"));
    // The same file again: the same text, so no change handler runs.
    QSignalSpy source_changes(form.Memo3, &kelvra::ui::TextView::textChanged);
    QSignalSpy result_changes(form.Memo4, &kelvra::ui::TextView::textChanged);
    QVERIFY(Drop(form.Memo3->viewport(), {one}));
    QTRY_VERIFY(!form.WorkPending());
    QCOMPARE(source_changes.count(), 0);
    QCOMPARE(result_changes.count(), 0);
    QVERIFY(dialogs_->boxes.empty());
  }

  void droppedFolderShowsTheErrorAndKeepsTheMemo() {
    TForm1& form = ShownForm();
    form.m_page->setCurrentWidget(form.TabSheet1);
    form.Memo2->setPlainText(QStringLiteral("kept"));
    // The return value is not checked: what matters is that the folder ends in one error box and
    // leaves the source text alone, whether or not the drop counts as accepted.
    Drop(form.Memo2->viewport(), {dir_->path().toStdString()});
    QTRY_VERIFY(!form.WorkPending());
    QCOMPARE(dialogs_->boxes.size(), 1u);
    QVERIFY(dialogs_->boxes[0].icon == BoxIcon::kError);
    QVERIFY2(
        dialogs_->boxes[0].text.startsWith(QStringLiteral("Cannot open file \"") + dir_->path()),
        qPrintable(dialogs_->boxes[0].text));
    QCOMPARE(form.Memo2->toPlainText(), QStringLiteral("kept"));
    // The result still belongs to the kept source: k, e, p, t are 107, 101, 112, 116.
    QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("107 101 112 116 "));
  }

  // @DIR@ stands for the test's folder: percent-encoded in a URI list,
  // as bytes in a name.
  void droppedUriListGivesTheExactBytesOfEachName_data() {
    QTest::addColumn<QByteArray>("uri_list");
    QTest::addColumn<QList<QByteArray>>("files");  // empty: the drop is not taken
    QTest::newRow("gbk name") << QByteArray("file://@DIR@/%D6%D0.txt\r\n")
                              << QList<QByteArray>{"@DIR@/\xd6\xd0.txt"};
    // The "#" line is a comment of the URI list format and names no file. The host localhost is
    // matched whatever its case, the last line counts without a line break, and %25 is decoded
    // once, to a single "%".
    QTest::newRow("localhost, a comment, no final break")
        << QByteArray("# from a file manager\r\nfile://LocalHost@DIR@/a%20b%25.txt")
        << QList<QByteArray>{"@DIR@/a b%.txt"};
    // Only the third URI is local. Its %2F becomes a real slash, so the name decodes to the bytes
    // "/", FF, "/", "z".
    QTest::newRow("other hosts and schemes skipped")
        << QByteArray("file://elsewhere/x\r\nhttp://host/y\r\nfile:///%FF%2Fz\r\n")
        << QList<QByteArray>{"/\xff/z"};
    QTest::newRow("plain line breaks")
        << QByteArray("file:///a\nfile:/b\n") << QList<QByteArray>{"/a", "/b"};
    QTest::newRow("nothing local")
        << QByteArray("http://host/y\r\nfile://elsewhere/x\r\n") << QList<QByteArray>{};
  }
  void droppedUriListGivesTheExactBytesOfEachName() {
    // Names that are not valid UTF-8 (GBK bytes here) must reach the file
    // system as they were sent, percent-decoded and nothing else.
    QFETCH(QByteArray, uri_list);
    QFETCH(QList<QByteArray>, files);
    const QByteArray dir = QByteArray::fromStdString(dir_->path().toStdString());
    // The folder is encoded with "/" exempted, so the placeholder turns into a proper URI path;
    // the plain bytes go into the expected names below. A folder name with a space would thus
    // still match.
    uri_list.replace("@DIR@", dir.toPercentEncoding("/"));
    std::vector<std::string> want;
    // file is a copy because replace changes the byte array in place, while the fetched list stays
    // as it is.
    for (QByteArray file : files) want.push_back(file.replace("@DIR@", dir).toStdString());
    TForm1& form = ShownForm();
    form.m_page->setCurrentWidget(form.m_mer);
    // With no local file in the list the drop has to be refused, not accepted and ignored, so that
    // another receiver could still take it.
    QCOMPARE(DropUriList(form.ListView1->viewport(), uri_list), !want.empty());
    QVERIFY(*form.mergeFiles() == want);
    QVERIFY(dialogs_->boxes.empty());
  }

  void fileWithANameThatIsNotUtf8OpensByDrop() {
    const QByteArray dir = QByteArray::fromStdString(dir_->path().toStdString());
    // The name is put together as bytes, D6 D0 being 中 in GBK and not valid UTF-8. It never passes
    // through a QString here, which might replace those bytes before the file is even created.
    const std::string path = dir.toStdString() + "/\xd6\xd0.txt";
    WriteBytes(path, "abcdef");
    const QByteArray uri_list = "file://" + dir.toPercentEncoding("/") + "/%D6%D0.txt\r\n";

    TForm1& form = ShownForm();
    form.m_page->setCurrentWidget(form.m_cut);
    QVERIFY(DropUriList(form.m_inputEdit, uri_list));
    // The field shows text, so the name's raw bytes must be hidden in it in a form that LocalPath
    // can turn back. The split and the replace page both depend on that round trip to open the
    // file.
    QCOMPARE(LocalPath(form.m_inputEdit->text()), path);
    form.SpinEdit1->setValue(4);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(dialogs_->BoxTexts(), QStringList{Q("切割完毕！！收工！！！ | Zorvan器")});
    // At 4 bytes a piece the six bytes give "abcd" and the rest "ef". The pieces are named by
    // adding _1.txt and _2.txt to the source's path, so its raw bytes have to carry over to the
    // output names too.
    QCOMPARE(ReadBytes(path + "_1.txt"), std::optional<std::string>("abcd"));
    QCOMPARE(ReadBytes(path + "_2.txt"), std::optional<std::string>("ef"));

    form.m_page->setCurrentWidget(form.m_rep);
    QVERIFY(DropUriList(form.m_repRich->viewport(), uri_list));
    QTRY_VERIFY(!form.WorkPending());
    QCOMPARE(form.m_repRich->toPlainText(), QStringLiteral("abcdef"));
    QCOMPARE(LocalPath(form.m_repEdit->text()), path);
    QCOMPARE(dialogs_->boxes.size(), 1u);
  }

  void shownPathsGiveTheirBytesBack() {
    // Besides plain and Chinese names there are bytes no decoder may accept: GBK, a character cut
    // short, an overlong slash. ED B3 96 is the hardest: decoded loosely it would be U+DCD6, the
    // same unit that escapes the single byte D6, and would come back as one byte instead of three.
    const std::string paths[] = {
        "/tmp/plain.txt",          "/tmp/\xe4\xb8\xad\xe6\x96\x87.txt",
        "/tmp/\xd6\xd0.txt",       "/x/\xff\xfe\x80",
        "/cut/\xe4\xb8",           "/overlong/\xc0\xaf",
        "/surrogate/\xed\xb3\x96",
    };
    for (const std::string& path : paths)
      QVERIFY2(LocalPath(ShownPath(path)) == path, path.c_str());
    // Valid names read as they are; a dialog's name gives its UTF-8 bytes.
    QCOMPARE(ShownPath("/tmp/\xe4\xb8\xad.txt"), Q("/tmp/中.txt"));
    // The way a name from a file dialog goes: it starts as text, was never escaped, and has to
    // give ordinary UTF-8.
    QCOMPARE(LocalPath(Q("/tmp/中.txt")), std::string("/tmp/\xe4\xb8\xad.txt"));
  }

  void otherEventsPassUntouched() {
    TForm1& form = ShownForm();
    // Not a drop.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // False means that the handler did not take the event and the control gets it as usual. It is
    // called directly here, without going through the application, so its answer can be seen.
    QVERIFY(!form.ApplicationEvents1Message(form.Memo2, &key));
    // A drop of text, not of files, is the control's business.
    QMimeData text;
    text.setText(QStringLiteral("words"));
    QDropEvent text_drop(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QVERIFY(!form.ApplicationEvents1Message(form.Memo2->viewport(), &text_drop));
    // A file drop outside the five pages.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.txt"))});
    QDropEvent outside(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    // Panel1 and the tab bar belong to the window but to none of the pages, so there is no page
    // whose action the drop could start.
    QVERIFY(!form.ApplicationEvents1Message(form.Panel1, &outside));
    QVERIFY(!form.ApplicationEvents1Message(form.m_page->tabBar(), &outside));
    QVERIFY(form.mergeFiles()->empty());
    QVERIFY(form.m_inputEdit->text().isEmpty());
  }

  void aLegacyFileIsShownAndSavedInItsOwnCodePage() {
    TForm1& form = ShownForm(65001);
    kelvra::TextSettings settings;  // nothing forced: each file in its own
    // The window and locale are UTF-8 and only the language points to 936. The GBK bytes are not
    // valid UTF-8, so the file must get a code page of its own while the window's stays.
    settings.locale = 65001;
    settings.language = 936;
    form.setReadingSettings(settings);
    // "中文测试，你好。abc" in GBK.
    const std::string gbk =
        "\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4\xa3\xac\xc4\xe3\xba\xc3\xa1\xa3"
        "abc";
    const std::string path = File("gbk.txt", gbk);
    form.OpenReplaceFile(path);
    QTRY_VERIFY(!form.WorkPending());
    QCOMPARE(form.m_repRich->text(), Q("中文测试，你好。abc"));
    QCOMPARE(form.replaceCodePage().number(), 936);
    QVERIFY2(form.m_repEdit->toolTip().contains(QStringLiteral("GBK")),
             qPrintable(form.m_repEdit->toolTip()));

    // A search the file's code page cannot hold is refused, not sought as "?".
    form.m_repEdit1->setText(Q("한"));
    // 한 has no GBK code. The refusal must leave the file in GBK and its text unchanged, because
    // the next replacement is expected to save GBK bytes with nothing else altered.
    QTest::mouseClick(form.m_repBut, Qt::LeftButton);
    QCOMPARE(dialogs_->boxes.size(), 1u);
    QCOMPARE(dialogs_->boxes[0].title, Q("字符替换"));

    // Replaced and saved, the file stays GBK: 你好 -> 再见 (D4 D9 BC FB).
    form.m_repEdit1->setText(Q("你好"));
    form.m_repEdit2->setText(Q("再见"));
    const std::string out = Path("gbk-out.txt");
    dialogs_->answers = {true};
    dialogs_->file_answers = {{Q(out)}};
    QTest::mouseClick(form.m_repBut, Qt::LeftButton);
    QCOMPARE(ReadBytes(out), std::optional<std::string>(
                                 "\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4\xa3\xac\xd4\xd9\xbc\xfb\xa1\xa3"
                                 "abc"));

    // On the byte-values page the values are the file's own bytes.
    form.m_page->setCurrentWidget(form.TabSheet1);
    QVERIFY(Drop(form.Memo2->viewport(), {path}));
    QTRY_VERIFY(!form.WorkPending());
    // The window itself is UTF-8, where 中 would be 228 184 173. The values start with 214 208, so
    // they come from the page the file was read in.
    QCOMPARE(form.Memo1->text(),
             QStringLiteral(
                 "214 208 206 196 178 226 202 212 163 172 196 227 186 195 161 163 97 98 99 "));
  }

  // --- Code pages in the window -----------------------------------------

  void replaceNeverSavesTypedTextAsQuestionMarks_data() {
    QTest::addColumn<bool>("utf8");
    QTest::newRow("UTF-8 accepted") << true;
    QTest::newRow("UTF-8 declined") << false;
  }
  void replaceNeverSavesTypedTextAsQuestionMarks() {
    QFETCH(bool, utf8);
    TForm1& form = ShownForm(65001);
    // Forcing 950 leaves nothing to detection: a text as short as three characters could be taken
    // for another page.
    form.setReadingSettings(kelvra::TextSettings::Forced(kelvra::CodePage(950)));
    form.OpenReplaceFile(File("big5.txt", "\xb1\x69\xa4\x54\xbb\xa1"));  // 張三說
    QTRY_VERIFY(!form.WorkPending());
    // The cursor is at the start after loading, so the typed text stands in front of the file's
    // own. It holds simplified characters and Hangul that Big5 lacks.
    form.m_repRich->insertPlainText(Q("这个简体한국"));
    form.m_repEdit1->setText(Q("張三"));
    form.m_repEdit2->setText(Q("李四"));
    const std::string out = Path("out.txt");
    // The first answer goes to the offer of UTF-8, the second to the save question, which comes
    // only if the first was accepted.
    dialogs_->answers = {utf8, true};
    dialogs_->file_answers = {{Q(out)}};
    form.m_repButClick();
    QVERIFY(dialogs_->boxes.size() >= 1);
    QCOMPARE(dialogs_->boxes[0].buttons, BoxButtons::kYesNo);
    QVERIFY2(dialogs_->boxes[0].text.startsWith(Q("文件的代码页（950 Big5）无法表示输入的字串。")),
             qPrintable(dialogs_->boxes[0].text));
    if (utf8) {
      // Accepting switches the whole file: the typed text, the replacement and the old 說 are all
      // written as UTF-8, and the page reports 65001 from then on.
      QCOMPARE(ReadBytes(out), std::optional<std::string>("这个简体한국李四說"));
      QCOMPARE(form.replaceCodePage().number(), 65001);
    } else {
      // Declining stops before the replacement: 張三 is still there and no file was written.
      QCOMPARE(form.m_repRich->text(), Q("这个简体한국張三說"));
      QVERIFY(!ReadBytes(out).has_value());
      // The save question was not reached, so its answer and file name are still queued; they are
      // removed here.
      dialogs_->answers.clear();
      dialogs_->file_answers.clear();
    }
  }

  void aFileIsReadAgainInTheCodePageChosen_data() {
    QTest::addColumn<QString>("page");
    QTest::newRow("replace") << QStringLiteral("replace");
    QTest::newRow("case") << QStringLiteral("case");
  }
  void aFileIsReadAgainInTheCodePageChosen() {
    QFETCH(QString, page);
    TForm1& form = ShownForm(65001);
    kelvra::TextSettings settings;
    settings.language = 936;
    form.setReadingSettings(settings);
    // 謝謝 in Big5 is too short to tell from GBK, where it reads 谅谅.
    const std::string path = File("thanks.txt", "\xc1\xc2\xc1\xc2");
    const bool replace = page == QStringLiteral("replace");
    kelvra::ui::TextView* box = replace ? form.m_repRich : form.Memo3;
    if (replace) {
      form.OpenReplaceFile(path);
    } else {
      form.m_page->setCurrentWidget(form.TabSheet2);
      QVERIFY(Drop(form.Memo3->viewport(), {path}));
    }
    QTRY_VERIFY(!form.WorkPending());
    QCOMPARE(box->text(), Q("谅谅"));
    // The box's own menu, as a right click builds it: the edit entries and
    // the page's below them.
    std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
    // The page's own entries are added by whoever listens to this signal. No real menu is opened,
    // since that would block the test until it closed, so the signal is sent by hand.
    emit box->contextMenuAboutToShow(menu.get());
    QVERIFY(menu->findChild<QAction*>(QStringLiteral("select-all")) != nullptr);
    auto* pages = menu->findChild<QMenu*>(QStringLiteral("ReopenMenu"));
    QVERIFY(pages != nullptr);
    const QList<QAction*> actions = pages->actions();
    QVERIFY(actions.size() > 3);
    // The page it was read in comes first, and is the one ticked.
    QCOMPARE(actions.first()->data().toInt(), 936);
    QVERIFY(actions.first()->isChecked());
    QAction* big5 = nullptr;
    // Each entry carries its code page number as data, so the search does not depend on the
    // wording or position of the label.
    for (QAction* action : actions)
      if (action->data().toInt() == 950) big5 = action;
    QVERIFY(big5 != nullptr);
    // Choosing the page reads the file's bytes again instead of converting the text on screen, and
    // the load runs in the background, hence the wait before the check.
    big5->trigger();
    QTRY_VERIFY(!form.WorkPending());
    QCOMPARE(box->text(), Q("謝謝"));
    if (replace) {
      QCOMPARE(form.replaceCodePage().number(), 950);
      QVERIFY2(form.m_repEdit->toolTip().contains(Q("Big5（950）")),
               qPrintable(form.m_repEdit->toolTip()));
      // Kept for saving: the file's own bytes come back.
      form.m_repEdit1->setText(Q("x"));
      const std::string out = Path("again.txt");
      dialogs_->answers = {true};
      dialogs_->file_answers = {{Q(out)}};
      form.m_repButClick();
      QCOMPARE(ReadBytes(out), std::optional<std::string>("\xc1\xc2\xc1\xc2"));
    } else {
      // The result box has to follow the reread source. The characters have no letter case, so
      // upper case leaves them equal to it.
      QCOMPARE(form.Memo4->text(), Q("謝謝"));
      QVERIFY2(form.Memo3->toolTip().contains(Q("Big5（950）")), qPrintable(form.Memo3->toolTip()));
    }
  }

  // KELVRA_CANDIDATES limits what detection chooses among: the menu ranks
  // those first, and other pages come only after them.
  void theReopenMenuRanksTheCandidatesFirst() {
    TForm1& form = ShownForm(65001);
    kelvra::TextSettings settings;
    settings.language = 936;
    // 950 is listed first, yet the checks below expect 936 on top: the page the file was read in
    // leads the menu, and the other candidate follows.
    settings.candidates = {950, 936};
    form.setReadingSettings(settings);
    form.OpenReplaceFile(File("thanks.txt", "\xc1\xc2\xc1\xc2"));
    QTRY_VERIFY(!form.WorkPending());
    std::unique_ptr<QMenu> menu(form.m_repRich->createStandardContextMenu());
    emit form.m_repRich->contextMenuAboutToShow(menu.get());
    auto* pages = menu->findChild<QMenu*>(QStringLiteral("ReopenMenu"));
    QVERIFY(pages != nullptr);
    const QList<QAction*> actions = pages->actions();
    QVERIFY(actions.size() > 2);
    QCOMPARE(actions[0]->data().toInt(), 936);
    QCOMPARE(actions[1]->data().toInt(), 950);
  }

  void sourceBoxSaysWhichCodePageIsInEffect_data() {
    QTest::addColumn<QByteArray>("file");  // dropped first, unless empty
    QTest::addColumn<bool>("emptied");     // the box emptied after the drop
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("typed");  // the values of 中 typed then
    QTest::addColumn<bool>("sure");      // the tip says how sure detection was
    const QString utf8 = Q("代码页：UTF-8（65001）");
    QTest::newRow("typed only") << QByteArray() << false << utf8 << Q("228 184 173 ") << false;
    QTest::newRow("GBK file") << QByteArray("\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4") << false
                              << Q("代码页：GBK（936）") << Q("214 208 ") << true;
    // Emptying the box ends the file's hold on it: the tip returns to the window's UTF-8, and 中
    // typed now gives 228 184 173 instead of 214 208.
    QTest::newRow("emptied after GBK") << QByteArray("\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4") << true
                                       << utf8 << Q("228 184 173 ") << false;
    // FF FE, 61 00, 62 00 are 6 bytes, the length given because of the NULs. The mark settles the
    // encoding, so the tip gives no degree of certainty, and typed text is valued as UTF-8, not as
    // UTF-16 units.
    QTest::newRow("UTF-16 file") << QByteArray(
                                        "\xff\xfe"
                                        "a\0b\0",
                                        6)
                                 << false
                                 << Q("文件带 UTF-16LE 字节顺序标记，显示为代码页：UTF-8（65001）")
                                 << Q("228 184 173 ") << false;
  }
  void sourceBoxSaysWhichCodePageIsInEffect() {
    QFETCH(QByteArray, file);
    QFETCH(bool, emptied);
    QFETCH(QString, tip);
    QFETCH(QString, typed);
    QFETCH(bool, sure);
    TForm1& form = ShownForm(65001);
    kelvra::TextSettings settings;
    settings.language = 936;
    form.setReadingSettings(settings);
    form.m_page->setCurrentWidget(form.TabSheet1);
    if (!file.isEmpty()) {
      QVERIFY(Drop(form.Memo2->viewport(), {File("dropped.txt", file.toStdString())}));
      QTRY_VERIFY(!form.WorkPending());
    }
    if (emptied) form.Memo2->clear();
    const QString shown = form.Memo2->toolTip();
    // Only the start is compared, since detection may add its certainty behind it; the next check
    // looks for that part.
    QVERIFY2(shown.startsWith(tip), qPrintable(shown));
    QCOMPARE(shown.contains(Q("检测把握")), sure);
    form.Memo2->moveCursorToEnd();
    form.Memo2->insertPlainText(Q("中"));
    // The typed character is appended to whatever the drop left in the box, so only the end of the
    // values is known in every row.
    QVERIFY2(form.Memo1->text().endsWith(typed), qPrintable(form.Memo1->text()));
  }

  // A FIFO nobody writes to: its open() waits for a writer.
  void aFifoHoldsNeitherTheWindowNorItsClose_data() {
    QTest::addColumn<QString>("page");
    QTest::newRow("split, cancelled") << QStringLiteral("split");
    QTest::newRow("replace, window closed") << QStringLiteral("replace");
    QTest::newRow("codes, window closed") << QStringLiteral("codes");
  }
  void aFifoHoldsNeitherTheWindowNorItsClose() {
    QFETCH(QString, page);
    TForm1& form = ShownForm();
    const std::string fifo = Path("fifo.txt");
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    if (page == QStringLiteral("split")) {
      form.m_inputEdit->setText(Q(fifo));
      form.SpinEdit1->setValue(8);
      // The split runs until the helper cancels it. If the cancel could not wake the waiting
      // open(), this call would not return.
      QVERIFY(kelvra::ui::CancelWhileRunning([&] { form.Button1Click(); }));
      QCOMPARE(dialogs_->BoxTexts(), QStringList{Q("切割已取消。 | 切割器")});
      return;
    }
    if (page == QStringLiteral("replace")) {
      form.OpenReplaceFile(fifo);
    } else {
      form.m_page->setCurrentWidget(form.TabSheet1);
      QVERIFY(Drop(form.Memo2->viewport(), {fifo}));
    }
    // The pause gives the background read time to reach its open(). That work is still pending
    // afterwards shows that it really is held there and that the window closes on a blocked read,
    // not on a finished one.
    QTest::qWait(100);
    QVERIFY(form.WorkPending());
    // This destroys the window that form refers to, so form must not be used after it.
    form_.reset();  // returns: the waiting open() is woken
  }

  // --- Large texts, keyboard, cancel -------------------------------------

  // An edit changes the result's bytes or letters only where it changed
  // the source, in place, where the characters around it map exactly both
  // ways; pairs cut or joined by an edit, escapes, characters the code page
  // lacks and lone halves must still give exactly the result of the whole
  // text, whether followed in place or converted.
  void convertersFollowEveryEdit_data() {
    QTest::addColumn<bool>("codes");  // the byte values, or the case page
    QTest::addColumn<int>("page");
    // The seeds in the rows are written 1u, 2u and so on because QtTest compares the type of each
    // streamed value with its column, here quint32.
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("halves");  // lone surrogate halves typed too
    QTest::addRow("byte values, UTF-8, seed 1") << true << 65001 << 1u << false;
    QTest::addRow("byte values, UTF-8, seed 2") << true << 65001 << 2u << false;
    QTest::addRow("byte values, UTF-8, with halves") << true << 65001 << 3u << true;
    QTest::addRow("byte values, GBK") << true << 936 << 4u << false;
    QTest::addRow("byte values, GB18030, with halves") << true << 54936 << 5u << true;
    QTest::addRow("byte values, Big5") << true << 950 << 6u << false;
    QTest::addRow("case, GBK") << false << 936 << 7u << false;
    QTest::addRow("case, Shift_JIS") << false << 932 << 8u << false;
    QTest::addRow("case, GB18030") << false << 54936 << 9u << false;
  }
  void convertersFollowEveryEdit() {
    QFETCH(bool, codes);
    QFETCH(int, page);
    QFETCH(quint32, seed);
    QFETCH(bool, halves);
    // A fixed seed repeats the same edits, so the edit number in a failure message is enough to
    // find it again.
    QRandomGenerator random(seed);
    TForm1& form = ShownForm(page);
    const kelvra::CodePage code_page(page);
    kelvra::ui::TextView* source = codes ? form.Memo2 : form.Memo3;
    form.m_page->setCurrentWidget(codes ? form.TabSheet1 : form.TabSheet2);
    const QStringList common{QStringLiteral("ab"),   Q("中文"), QStringLiteral("Zy"),
                             QStringLiteral("\r\n"), Q("。"),   QString(QChar(0))};
    // What the code page may lack or hold only as bytes: rarer, so the text
    // is often held exactly and often not.
    QStringList rare{Q("\xF0\x9F\x98\x80"), QString(QChar(0xDC80)), Q("é"), Q("한")};
    if (halves) rare << QString(QChar(0xD83D)) << QString(QChar(0xDE00));
    // The reference converts the whole text from scratch: to bytes in the code page, then to
    // numbers, or to upper case and back to text. It knows nothing of earlier edits, so an error
    // that the window carries along from one edit to the next shows up against it.
    const auto expected = [&](const QString& text) {
      const std::string bytes = kelvra::ui::FromControlText(text, code_page);
      return codes ? QString::fromStdString(kelvra::FormatByteValues(bytes))
                   : kelvra::ui::ToControlText(kelvra::ToUpperAscii(bytes, code_page), code_page);
    };
    kelvra::ui::SetControlText(source, code_page.FromUtf16(u"start 中文 AbC end"), code_page);
    int followed = 0;
    for (int i = 0; i < 300; ++i) {
      const QString text = source->text();
      // bounded(n) gives 0 to n - 1, so the + 1 allows an edit at the very end. The range to
      // replace is 0 to 4 units, cut at the end of the text; 0 makes it a pure insertion.
      const qsizetype from = random.bounded(static_cast<int>(text.size()) + 1);
      qsizetype to = std::min<qsizetype>(text.size(), from + random.bounded(5));
      // Without halves, edits keep pairs whole.
      const auto inside_pair = [&](qsizetype p) {
        return p > 0 && p < text.size() && text[p - 1].isHighSurrogate() &&
               text[p].isLowSurrogate();
      };
      // Without halves, an edit inside a pair would leave a lone surrogate behind. Such rounds are
      // skipped, so fewer than 300 edits may take place.
      if (!halves && (inside_pair(from) || inside_pair(to))) continue;
      QString with;
      for (int n = random.bounded(3); n > 0; --n) {
        // One piece in eight is rare on average. With 0 to 2 pieces per edit, some edits only
        // delete and some change nothing at all.
        const QStringList& from_list = random.bounded(8) == 0 ? rare : common;
        with += from_list[random.bounded(int(from_list.size()))];
      }
      // The address is kept for comparison only and is not read through: the same address after
      // the edit means the bytes were changed in place, a different one that a new string took
      // over.
      const char* before = form.Memo1->bytes().data();
      // The text before the edit is measured as well, because in-place editing of the byte values
      // is demanded only where both the old and the new text map exactly.
      const kelvra::CodePage::Measure was =
          code_page.MeasureText({reinterpret_cast<const char16_t*>(text.constData()),
                                 static_cast<std::size_t>(text.size())});
      source->setSelection(from, to);
      source->insertPlainText(with);
      QTRY_VERIFY(!form.WorkPending());
      const QString now = source->text();
      const QString result = codes ? form.Memo1->text() : form.Memo4->text();
      QVERIFY2(result == expected(now),
               qPrintable(QStringLiteral("edit %1: %2 | %3").arg(i).arg(result, expected(now))));
      // The quick way is taken wherever the text allows it.
      const kelvra::CodePage::Measure m =
          code_page.MeasureText({reinterpret_cast<const char16_t*>(now.constData()),
                                 static_cast<std::size_t>(now.size())});
      if (codes && m.inexact == 0 && was.inexact == 0) {
        QVERIFY2(form.Memo1->bytes().data() == before,
                 qPrintable(QStringLiteral("edit %1").arg(i)));
        ++followed;
      }
      // The case page is judged by the new text alone, and escapes rule the quick way out here,
      // which they do not for the byte values.
      if (!codes && m.inexact == 0 && m.escapes == 0) {
        QVERIFY2(form.Memo4->IsMirror(), qPrintable(QStringLiteral("edit %1").arg(i)));
        ++followed;
      }
    }
    // Guards the test itself: if hardly any text were exact, the checks above would be skipped and
    // the run would pass without having tried the quick way.
    QVERIFY(followed > 50);
  }

  void largeTextIsConvertedWhileTheWindowGoesOn() {
    TForm1& form = ShownForm();
    form.m_page->setCurrentWidget(form.TabSheet1);
    std::string source;
    // Lines of varying length with a three-byte character are added until the text reaches 2 MiB.
    for (int i = 0; source.size() < (2u << 20); ++i)
      source += "line " + std::to_string(i) + " \xe4\xb8\xad\r\n";
    const std::string expected = kelvra::FormatByteValues(source);
    int ticks = 0;
    QTimer timer;
    // The timer fires only while the event loop runs, so a conversion done inside SetControlText,
    // or one blocking the loop, would leave ticks at 0.
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    kelvra::ui::SetControlText(form.Memo2, source, form.codePage());
    // The source is shown at once; its result follows without holding up
    // the event loop.
    QVERIFY(form.Memo1->bytes().empty());
    QTRY_VERIFY_WITH_TIMEOUT(!form.Memo1->bytes().empty(), 30000);
    QVERIFY2(ticks > 0, "no timer event while the result was built");
    // The box is asked for its bytes and these are formatted here, which avoids building its whole
    // displayed text for the comparison.
    QVERIFY(kelvra::FormatByteValues(form.Memo1->bytes()) == expected);
    // Select all and copy gives the whole result.
    form.Memo1->setFocus();
    QTest::keyClick(form.Memo1, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(form.Memo1->selectedText() == form.Memo1->text());

    // Quick changes in a row: only the last one's result stays.
    kelvra::ui::SetControlText(form.Memo2, source + "x", form.codePage());
    kelvra::ui::SetControlText(form.Memo2, source + "yz", form.codePage());
    // Two conversions were started one after the other. The first must be dropped or overtaken, as
    // its result arriving last would leave "x" at the end.
    QTRY_VERIFY_WITH_TIMEOUT(form.Memo1->bytes() == source + "yz", 30000);
    form.Memo2->clear();
    QCOMPARE(form.Memo1->text(), QString());  // empty at once
    // Gives a conversion still under way time to deliver, so that a late result would be seen to
    // fill the emptied box.
    QTest::qWait(50);
    QCOMPARE(form.Memo1->text(), QString());  // and no late result
  }

  void tabLeavesEveryTextArea_data() {
    QTest::addColumn<QString>("box");
    for (const char* name : {"m_repRich", "Memo2", "Memo1", "Memo3", "Memo4"})
      QTest::newRow(name) << QString::fromLatin1(name);
  }
  void tabLeavesEveryTextArea() {
    QFETCH(QString, box);
    TForm1& form = ShownForm();
    auto* area = form.findChild<QAbstractScrollArea*>(box);
    QVERIFY(area != nullptr);
    // Climbs from the box to the ancestor that is a page of the tab widget; indexOf gives -1 for
    // anything else. The page has to be current, because a control on a hidden page cannot take
    // the focus.
    QWidget* page = area;
    while (form.m_page->indexOf(page) < 0) page = page->parentWidget();
    form.m_page->setCurrentWidget(page);
    // Null for Memo1, which is no TextView: it is given bytes and shows their values, so the test
    // fills and compares it in a different way.
    auto* memo = qobject_cast<kelvra::ui::TextView*>(area);
    if (memo != nullptr) {
      memo->setPlainText(QStringLiteral("ab"));
    } else {
      form.Memo1->SetBytes(std::make_shared<const std::string>("ab"));
    }
    area->setFocus();
    QTest::keyClick(area, Qt::Key_Tab);
    QVERIFY(!area->hasFocus());
    // The text must be unchanged, so Tab moved the focus without also being typed into the box.
    // For Memo1 the two bytes of "ab" show as "97 98 ".
    QCOMPARE(memo != nullptr ? memo->text() : form.Memo1->text(),
             memo != nullptr ? QStringLiteral("ab") : QStringLiteral("97 98 "));
  }

  void spinEditsSelectTheirTextWhenFocused() {
    TForm1& form = ShownForm();
    form.activateWindow();
    // Qt gives keyboard focus only to controls of the active window, so hasFocus() below would be
    // false without this wait.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const struct {
      QRadioButton* mode;
      QSpinBox* spin;
    } rows[] = {{form.RadioButton2, form.SpinEdit2}, {form.RadioButton1, form.SpinEdit1}};
    for (const auto& row : rows) {
      QTest::mouseClick(row.mode, Qt::LeftButton);
      QVERIFY(row.spin->hasFocus());
      QTest::qWait(0);  // the selection follows the focus
      QTest::keyClicks(row.spin, QStringLiteral("7"));
      // The value is exactly 7 only if the key replaced the selected text. Without the selection
      // the digit would have joined the number already there.
      QCOMPARE(row.spin->value(), 7);
      // Seven digits fit beside the arrows.
      row.spin->setValue(1000000);
      auto* edit = row.spin->findChild<QLineEdit*>();
      // The number must fit the inner line edit with at least 4 pixels to spare, otherwise its
      // first or last digit would scroll out of view.
      QVERIFY(edit->fontMetrics().horizontalAdvance(edit->text()) <=
              edit->contentsRect().width() - 4);
    }
  }

  void everyNumberOfASpinEditIsReadable_data() {
    QTest::addColumn<int>("value");
    QTest::newRow("seven digits") << 1000000;
    QTest::newRow("nine digits") << 100000000;
    QTest::newRow("largest") << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int: its negative would have a
    // wider type than the int column.
    QTest::newRow("smallest") << -2147483647 - 1;
    QTest::newRow("back to short") << 5;
  }
  void everyNumberOfASpinEditIsReadable() {
    QFETCH(int, value);
    TForm1& form = ShownForm();
    for (QSpinBox* spin : {form.SpinEdit1, form.SpinEdit2}) {
      spin->setEnabled(true);
      // A long number comes first, so that each row starts from a box already adjusted to it. For
      // the value 5 this shows that the font grows back to 11 pixels instead of staying small.
      spin->setValue(100000000);
      spin->setValue(value);
      auto* edit = spin->findChild<QLineEdit*>();
      QCOMPARE(edit->text(), QString::number(value));
      QVERIFY2(
          edit->fontMetrics().horizontalAdvance(edit->text()) <= edit->contentsRect().width() - 4,
          qPrintable(spin->objectName()));
      // Short numbers keep the designer's size.
      if (value == 5) QCOMPARE(edit->font().pixelSize(), 11);
      // The font may shrink to make room, but not below 6 pixels, even for the eleven characters
      // of the smallest int.
      QVERIFY(edit->font().pixelSize() >= 6);
    }
  }

  void mergeListNamesShowTheirPathOnHover() {
    TForm1& form = ShownForm();
    const std::string path = Path("a-rather-long-name-that-the-column-cuts.txt");
    // The file does not exist: the tip comes from the queued path alone, and it gives the full
    // path where the cell shows only the file name.
    form.AddMergeFile(path);
    QCOMPARE(form.ListView1->item(0, 1)->toolTip(), Q(path));
  }

  void mergeListItemsAreCentred() {
    TForm1& form = ShownForm();
    form.AddMergeFile(Path("a.txt"));
    QCOMPARE(form.ListView1->item(0, 1)->textAlignment(), int(Qt::AlignCenter));
  }

  void cancelledSplitSaysSo_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("title");
    QTest::newRow("bytes") << 1 << Q("切割器");
    QTest::newRow("marker") << 3 << Q("Zorvan");
  }
  void cancelledSplitSaysSo() {
    QFETCH(int, mode);
    QFETCH(QString, title);
    TForm1& form = ShownForm();
    // Thousands of pieces: long enough for the progress dialog to show.
    const std::string path = File("many.txt", std::string(256 * 1024, 'a'));
    form.m_inputEdit->setText(Q(path));
    form.SelectSplitMode(mode);
    form.SpinEdit1->setValue(8);
    form.m_hello->setText(Q("a"));
    QVERIFY(
        kelvra::ui::CancelWhileRunning([&] { QTest::mouseClick(form.Button1, Qt::LeftButton); }));
    QCOMPARE(dialogs_->BoxTexts(), QStringList{Q("切割已取消。 | ") + title});
    // Pieces of a split that did not finish would join to a shorter file.
    QVERIFY(!ReadBytes(path + "_1.txt").has_value());
    QVERIFY(!ReadBytes(path + "_32768.txt").has_value());
  }

  void cancelledSpanMergeSaysNothing() {
    TForm1& form = ShownForm();
    // Starts without ends: reading them all would end in "nothing found".
    const std::string path = File("spans.txt", "Sta" + std::string(1 << 20, 'x'));
    for (int i = 0; i < 3000; ++i) form.AddMergeFile(path);
    QVERIFY(kelvra::ui::CancelWhileRunning([&] { form.Button6Click(); }));
    // No "nothing found", no save dialog, no success message.
    QVERIFY2(dialogs_->boxes.empty(), qPrintable(dialogs_->BoxTexts().join(u',')));
    QVERIFY(dialogs_->file_dialogs.empty());
  }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file: it
// brings in the meta-object through which QtTest finds the slots by name.
KELVRA_UI_TEST_MAIN(PagesTest)
#include "pages_test.moc"
