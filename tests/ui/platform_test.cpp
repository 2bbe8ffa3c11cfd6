// The platform layer under the window: text in controls, the default error
// box, background work and the dialog filters.
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <thread>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "core/codepage.h"
#include "core/file_io.h"
#include "scripted_dialogs.h"
#include "ui/background.h"
#include "ui/dialogs.h"
#include "ui/text_controls.h"
#include "ui/text_view.h"
#include "ui/web_strip.h"

using kelvra::CodePage;
using kelvra::ui::BoxIcon;
using kelvra::ui::ControlText;
using kelvra::ui::KelvraApplication;
using kelvra::ui::ScriptedDialogs;
using kelvra::ui::SetControlText;
using kelvra::ui::TextView;

namespace {

// Returning a reference to the static table keeps its array type, so the _data slot can loop over
// it and the test slot can index it. Both see the same rows in the same order.
const auto& StripLineShowsNoControlOrFormatCharactersRows() {
  struct Row {
    const char* name;
    QString body, line;
  };
  // Named constants keep these invisible characters readable in the rows below. They are defined
  // before the table because its initialisers use them.
  static const QChar rlo(0x202E), lri(0x2066), pdi(0x2069), zwj(0x200D), bell(0x07);
  // A display that honoured the override in the first row would draw "safetxt.exe" as
  // "safeexe.txt", hiding the real ending. In the blank-line row, removing the override leaves
  // nothing on the first line, so the expected line is the next one, "next".
  static const Row rows[] = {
      {"right-to-left override", QStringLiteral("safe") + rlo + QStringLiteral("txt.exe"),
       QStringLiteral("safetxt.exe")},
      {"isolates", lri + QStringLiteral("abc") + pdi, QStringLiteral("abc")},
      {"format and control characters", QStringLiteral("a") + zwj + bell + QStringLiteral("b"),
       QStringLiteral("ab")},
      {"a line of format characters only is blank", QString(rlo) + QStringLiteral("\nnext"),
       QStringLiteral("next")},
      {"line separator breaks the line",
       QStringLiteral("one") + QChar(0x2028) + QStringLiteral("two"), QStringLiteral("one")},
      {"tag characters (outside the BMP)",
       QStringLiteral("x") + QString::fromUcs4(U"\U000E0041") + QStringLiteral("y"),
       QStringLiteral("xy")},
      {"other characters outside the BMP stay", QString::fromUcs4(U"\U0001F600 ok"),
       QString::fromUcs4(U"\U0001F600 ok")},
  };
  return rows;
}

// Each row: the text, keys from the end of it, and the text after.
struct EditKey {
  // Ignored when text is set; the rows that type text put 0 here.
  int key;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  // A non-null text is sent as typed characters and the modifiers are then not used.
  const char* text = nullptr;  // typed text instead of a key
};

// The keys run in order, starting with the cursor at the end of the text. In "type between", Left
// moves from after "ab" to between the letters, so typing X gives "aXb".
const auto& TextViewEditsByKeysRows() {
  using Key = EditKey;
  static const struct {
    const char* name;
    QString text;
    std::vector<Key> keys;
    // A null string means that the exact text depends on where the lines wrap, and the test then
    // makes looser checks. A row that expects an empty text must therefore use a non-null empty
    // string.
    QString result;
  } rows[] = {
      {"type between",
       QStringLiteral("ab"),
       {{Qt::Key_Left}, {0, {}, "X"}},
       QStringLiteral("aXb")},
      {"backspace takes a CR LF whole",
       QStringLiteral("a\r\n"),
       {{Qt::Key_Backspace}},
       QStringLiteral("a")},
      {"backspace takes a surrogate pair whole",
       QStringLiteral("a\U0001F600"),
       {{Qt::Key_Backspace}},
       QStringLiteral("a")},
      {"delete at the start",
       QStringLiteral("abc"),
       {{Qt::Key_Home, Qt::ControlModifier}, {Qt::Key_Delete}},
       QStringLiteral("bc")},
      {"selection replaced by typing",
       QStringLiteral("abc"),
       {{Qt::Key_Left, Qt::ShiftModifier}, {Qt::Key_Left, Qt::ShiftModifier}, {0, {}, "Z"}},
       QStringLiteral("aZ")},
      {"page up and back down keep the place",
       QString(QStringLiteral("line\n")).repeated(200),
       {{Qt::Key_PageUp}, {Qt::Key_PageUp}, {Qt::Key_PageDown}, {Qt::Key_PageDown}, {0, {}, "X"}},
       QString(QStringLiteral("line\n")).repeated(200) + QStringLiteral("X")},
      {"up from the last of wrapped rows",
       QString(QStringLiteral("word ")).repeated(40),
       {{Qt::Key_Up}, {Qt::Key_End}, {0, {}, "|"}},
       QString()},
  };
  return rows;
}

// A filter string alternates labels and pattern lists, separated by bars; semicolons separate the
// patterns within a list.
const auto& FileDialogFiltersKeepTheirLabelsRows() {
  using kelvra::ui::NameFilter;
  struct Row {
    const char* name;
    QString filter;
    QList<NameFilter> entries;
  };
  // The HTML label keeps its trailing semicolon, as labels are not derived from the patterns.
  // "*.*" is expected as "*", since a Qt wildcard of "*.*" would miss names without a dot. An
  // empty filter gives no entries.
  static const Row rows[] = {
      {"open dialog 1",
       QStringLiteral("Text (*.txt)|*.txt|JS/CSS (*.js;*.css)|*.js;*.css|HTML "
                      "(*.html;*.htm;*.shtml;*.xml;)|*.html;*.htm;*.shtml;*.xml|All "
                      "Files(*.*)|*.*"),
       {{QStringLiteral("Text (*.txt)"), {QStringLiteral("*.txt")}},
        {QStringLiteral("JS/CSS (*.js;*.css)"),
         {QStringLiteral("*.js"), QStringLiteral("*.css")}},
        {QStringLiteral("HTML (*.html;*.htm;*.shtml;*.xml;)"),
         {QStringLiteral("*.html"), QStringLiteral("*.htm"), QStringLiteral("*.shtml"),
          QStringLiteral("*.xml")}},
        {QStringLiteral("All Files(*.*)"), {QStringLiteral("*")}}}},
      {"no filter", QString(), {}},
  };
  return rows;
}

}  // namespace

// Qt Test calls a slot named x_data first and then runs the slot x once for each row it added. The
// two are tied by name alone, so they must be renamed together.
class PlatformTest : public QObject {
  Q_OBJECT

 private slots:
  void stripLineShowsNoControlOrFormatCharacters_data() {
    // Only the row's position goes through the Qt Test table, so the row type needs no metatype
    // registration. The counter must advance once per row, in table order, for the index to find
    // the right row again.
    QTest::addColumn<int>("index");
    int index = 0;
    for (const auto& row : StripLineShowsNoControlOrFormatCharactersRows())
      QTest::newRow(row.name) << index++;
  }
  void stripLineShowsNoControlOrFormatCharacters() {
    QFETCH(int, index);
    const auto& row = StripLineShowsNoControlOrFormatCharactersRows()[index];
    QCOMPARE(kelvra::ui::WebStrip::PageLine(row.body), row.line);
  }

  void stripHostIsAHostWithAnOptionalPort_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");
    struct Row {
      const char* host;
      bool accepted;
    };
    // The port cases sit just outside the valid range of 1 to 65535: 0 and 65536. The row ending
    // in a line break matters because a regular expression ending in "$" also matches just before
    // a final newline and would accept it.
    const Row rows[] = {
        {"www.kelvra.example", true},
        {"127.0.0.1:18771", true},
        {"localhost", true},
        {"[::1]:8080", true},
        {"host.example.", true},
        {"127.0.0.1:18771/other?x=", false},
        {"u:p@host", false},
        {"host:0", false},
        {"host:65536", false},
        {"host/path", false},
        {"host?q", false},
        {"host#f", false},
        {"-host", false},
        {"ho st", false},
        {"host:", false},
        {"host\n", false},
    };
    // The host doubles as the row's name, so a failure report shows the input itself.
    for (const Row& row : rows)
      QTest::newRow(row.host) << QString::fromUtf8(row.host) << row.accepted;
  }
  void stripHostIsAHostWithAnOptionalPort() {
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    QCOMPARE(kelvra::ui::WebStrip::IsHostWithPort(host), accepted);
  }

  void stripRefusesAHostAndStillCompletes() {
    // One that is refused asks for nothing and still completes.
    kelvra::CodePage code_page(65001);
    kelvra::ui::WebStrip strip(code_page, nullptr);
    // The spy is attached before Navigate, so a signal sent during the call would be counted as
    // well as one sent later.
    QSignalSpy complete(&strip, &kelvra::ui::WebStrip::DocumentComplete);
    strip.Navigate(QStringLiteral("127.0.0.1:18771/other?x="));
    QVERIFY(strip.Address().isEmpty());
    // This runs the event loop while it waits, so the completion may arrive after Navigate has
    // returned.
    QTRY_COMPARE(complete.count(), 1);
  }

  void textEditKeepsLoneSurrogates() {
    // The escapes for bytes that do not decode must survive the widget.
    TextView memo;
    // Seven UTF-16 units: "a", three low surrogates with no high one before them, a line break,
    // "b" and one more lone low surrogate. Replacing any of them with U+FFFD would lose the byte
    // it stands for.
    QString text = QStringLiteral("a");
    text += QChar(0xDC80);
    text += QChar(0xDC00);
    text += QChar(0xDCFF);
    text += QStringLiteral("\nb");
    text += QChar(0xDC0D);
    memo.setPlainText(text);
    QCOMPARE(memo.toPlainText(), text);
    QLineEdit edit;
    // The first four units stop just before the line break, because a line edit holds a single
    // line.
    edit.setText(text.left(4));
    QCOMPARE(edit.text(), text.left(4));
  }

  void anyBytesRoundTripThroughControls_data() {
    QTest::addColumn<int>("code_page_number");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("single_line");
    struct Row {
      const char* name;
      int code_page;
      // A std::string can carry a NUL, but only when built with an explicit length: from the bare
      // literal "a\0b" it would stop after "a".
      std::string bytes;
      // True when the text can also go through a QLineEdit. The rows with CR or LF breaks set it
      // to false.
      bool single_line;
    };
    // Some literals are split because a hex escape takes in all the hex digits after it: "\xa0"
    // followed directly by "b" would be read as one escape, \xa0b. In "separator in invalid utf-8"
    // a cut sequence, E2 80, is followed by a whole U+2029, E2 80 A9, and then by a stray A9, so a
    // real separator sits between bytes that do not decode.
    const Row rows[] = {
        {"ascii", 65001, "plain", true},
        {"nul byte", 65001, std::string("a\0b", 3), true},
        {"invalid utf-8", 65001, "\xff\xfe\x80z", true},
        {"no-break space", 65001,
         "a\xc2\xa0"
         "b",
         true},
        {"line separator", 65001,
         "a\xe2\x80\xa8"
         "b",
         true},
        // Qt's text document takes these for line breaks of its own.
        {"paragraph separator", 65001,
         "a\xe2\x80\xa9"
         "b",
         true},
        {"noncharacters fdd0 fdd1", 65001,
         "\xef\xb7\x90"
         "a\xef\xb7\x91",
         true},
        {"separators beside crlf breaks", 65001, "\xe2\x80\xa9\r\n\r\xef\xb7\x90\r\n", false},
        {"separator in invalid utf-8", 65001, "\xe2\x80\xe2\x80\xa9\xa9", true},
        // Controls and marks the document keeps as they are.
        {"other controls and marks", 65001,
         "\x0b\x0c\xc2\x85\xef\xbb\xbf"
         "a\x1c\x1e",
         true},
        {"byte-order mark first", 65001,
         "\xef\xbb\xbf"
         "a",
         true},
        {"lf breaks", 65001, "a\nb\n", false},
        {"crlf breaks", 65001, "a\r\nb\r\n", false},
        {"lone cr", 65001, "a\rb", false},
        {"mixed breaks", 65001, "a\r\nb\nc\r", false},
        {"gbk text", 936, "\xd6\xd0\x41", true},
        {"gbk cut character", 936, "\x41\xd6", true},
        {"gbk lone cr", 936, "\xd6\xd0\r\xd6\xd0", false},
        {"western", 1252, "caf\xe9\xa0", true},
    };
    for (const Row& row : rows)
      QTest::newRow(row.name) << row.code_page << QByteArray::fromStdString(row.bytes)
                              << row.single_line;
  }
  void anyBytesRoundTripThroughControls() {
    QFETCH(int, code_page_number);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, single_line);
    const CodePage code_page(code_page_number);
    const std::string text = bytes.toStdString();
    TextView memo;
    SetControlText(&memo, text, code_page);
    // The comparison is on bytes in the row's code page, so a character that was normalised,
    // dropped or replaced on the way through the widget shows up here.
    QVERIFY(ControlText(&memo, code_page) == text);
    // The control holds exactly what it was given.
    QVERIFY(!SetControlText(&memo, text, code_page));
    // A line edit stores its text differently from the memo, so the same two checks are made again
    // on it.
    if (single_line) {
      QLineEdit edit;
      SetControlText(&edit, text, code_page);
      QVERIFY(ControlText(&edit, code_page) == text);
      QVERIFY(!SetControlText(&edit, text, code_page));
    }
  }

  void crlfTextShowsTwoLinesAndEnterRepeatsTheBreak() {
    const CodePage code_page(65001);
    TextView memo;
    memo.resize(200, 100);
    SetControlText(&memo, "a\r\nb", code_page);
    // CR LF counts as one break. Counting the two characters apart would give three rows.
    QCOMPARE(memo.rowCount(), 2);
    memo.moveCursorToEnd();
    // Return must insert the break style already in the text, here CR LF. A plain LF would give
    // "a\r\nb\nc" and fail the comparison below.
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keyClicks(&memo, QStringLiteral("c"));
    QCOMPARE(ControlText(&memo, code_page), std::string("a\r\nb\r\nc"));
    // Typed into an empty memo, a break is LF.
    TextView empty;
    QTest::keyClick(&empty, Qt::Key_Return);
    QCOMPARE(empty.toPlainText(), QStringLiteral("\n"));
  }

  void textViewEditsByKeys_data() {
    QTest::addColumn<int>("index");
    int index = 0;
    for (const auto& row : TextViewEditsByKeysRows()) QTest::newRow(row.name) << index++;
  }
  void textViewEditsByKeys() {
    QFETCH(int, index);
    const auto& row = TextViewEditsByKeysRows()[index];
    TextView view;
    // The narrow width makes the 200 characters of the "word " row wrap, and the low height keeps
    // a page far shorter than the 200 lines of the paging row.
    view.resize(120, 80);
    view.setPlainText(row.text);
    view.moveCursorToEnd();
    for (const EditKey& key : row.keys) {
      if (key.text != nullptr)
        QTest::keyClicks(&view, QString::fromUtf8(key.text));
      else
        QTest::keyClick(&view, static_cast<Qt::Key>(key.key), key.modifiers);
    }
    if (row.result.isNull()) {
      // A wrapped line: the bar went in at the end of the row before the last.
      QVERIFY(view.rowCount() > 2);
      // Up leaves the last wrapped row, and End must then go to the end of that visual row rather
      // than of the whole text. The bar therefore lands inside the text, once, and not at its end.
      QCOMPARE(view.text().count(QLatin1Char('|')), 1);
      QVERIFY(!view.text().endsWith(u'|'));
    } else {
      QCOMPARE(view.text(), row.result);
    }
  }

  void settingTheSameTextIsNoChange() {
    const CodePage code_page(65001);
    TextView memo;
    QSignalSpy memo_changes(&memo, &TextView::textChanged);
    QVERIFY(SetControlText(&memo, "a\nb", code_page));
    // The count is kept rather than fixed at one, because the first setting may send more than one
    // signal. What matters is that setting the same text again adds none.
    const qsizetype after_first = memo_changes.count();
    QVERIFY(after_first >= 1);
    QVERIFY(!SetControlText(&memo, "a\nb", code_page));
    QCOMPARE(memo_changes.count(), after_first);
    // Only the break style differs: that is a change of the text.
    QVERIFY(SetControlText(&memo, "a\r\nb", code_page));
    QVERIFY(memo_changes.count() > after_first);

    QLineEdit edit;
    QSignalSpy edit_changes(&edit, &QLineEdit::textChanged);
    QVERIFY(SetControlText(&edit, "x", code_page));
    QVERIFY(!SetControlText(&edit, "x", code_page));
    // The second setting must not signal, so the count stays at the one from the first.
    QCOMPARE(edit_changes.count(), 1);
  }

  void exceptionInAHandlerReachesTheDefaultErrorBox() {
    ScriptedDialogs dialogs;
    // The scripted dialogs record the box instead of showing it, so no modal loop waits for a
    // user.
    KelvraApplication::Instance()->SetDialogs(&dialogs);
    KelvraApplication::Instance()->SetTitle(QStringLiteral("Title"));
    QPushButton button(QStringLiteral("go"));
    int clicks = 0;
    // The exception leaves the slot through Qt's signal code and must be caught before it ends the
    // program.
    connect(&button, &QPushButton::clicked, [&] {
      ++clicks;
      throw kelvra::FileError("Cannot open file \"/x\". No such file or directory");
    });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    // The second click shows that the button still works after the first exception: two clicks,
    // two boxes.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 2);
    QCOMPARE(dialogs.boxes.size(), 2u);
    QCOMPARE(dialogs.boxes[0].text,
             QStringLiteral("Cannot open file \"/x\". No such file or directory"));
    QCOMPARE(dialogs.boxes[0].title, QStringLiteral("Title"));
    QVERIFY(dialogs.boxes[0].icon == BoxIcon::kError);
    // The throw must not leave the button looking pressed.
    QVERIFY(!button.isDown());
    // The pointer set above is to a local object, so it is replaced before that object goes out of
    // scope.
    KelvraApplication::Instance()->SetDialogs(nullptr);
  }

  void backgroundWorkGivesItsResultOrItsError() {
    QWidget owner;
    const int quick = kelvra::ui::RunInBackground<int>(&owner, QStringLiteral("quick"),
                                                       [](const kelvra::Progress&) { return 42; });
    QCOMPARE(quick, 42);

    // Slow work shows a modal dialog while the event loop runs, then its
    // error comes back on this thread.
    bool modal_seen = false;
    // The timer belongs to this thread and can fire only while an event loop runs here. Seeing the
    // modal widget thus also shows that RunInBackground keeps the loop going while it waits.
    QTimer probe;
    connect(&probe, &QTimer::timeout, [&] {
      // The flag is only ever set, so a tick after the dialog has closed does not clear it.
      if (QApplication::activeModalWidget() != nullptr) modal_seen = true;
    });
    probe.start(20);
    QString message;
    try {
      kelvra::ui::RunInBackground(
          &owner, QStringLiteral("slow"), [](const kelvra::Progress& progress) {
            // Ten sleeps of a quarter of kProgressDelayMs add up to about two and a half times
            // that delay, so the work is still running well after it has passed.
            for (int i = 0; i < 10; ++i) {
              progress(i, 10);
              std::this_thread::sleep_for(
                  std::chrono::milliseconds(kelvra::ui::kProgressDelayMs / 4));
            }
            throw kelvra::FileError("Stream read error");
          });
    } catch (const kelvra::FileError& error) {
      message = QString::fromUtf8(error.what());
    }
    QCOMPARE(message, QStringLiteral("Stream read error"));
    QVERIFY(modal_seen);
    // The dialog must be gone even when the work ends by an exception.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
  }

  void fileDialogFiltersKeepTheirLabels_data() {
    QTest::addColumn<int>("index");
    int index = 0;
    for (const auto& row : FileDialogFiltersKeepTheirLabelsRows()) QTest::newRow(row.name) << index++;
  }
  void fileDialogFiltersKeepTheirLabels() {
    QFETCH(int, index);
    const auto& row = FileDialogFiltersKeepTheirLabelsRows()[index];
    QVERIFY(kelvra::ui::ParseFilter(row.filter) == row.entries);
  }

  void realBoxesAndDialogsShowTheirTextsExactly() {
    kelvra::ui::QtDialogs dialogs;
    QWidget owner;
    QString box_title;
    QStringList labels;
    QStringList patterns;
    QTimer probe;
    // ShowBox and RunFileDialog block in modal loops, so this handler is what reads the open
    // window and closes it. It must be running before either call, or the test would wait forever.
    connect(&probe, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        box_title = box->windowTitle();
        box->accept();
      } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        // The child is looked up by the object name used in Qt's own file dialog; a native dialog
        // would have no such child and leave the labels empty. Rejecting in the same tick means
        // the labels are gathered once.
        if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
          for (int i = 0; i < types->count(); ++i) labels << types->itemText(i);
        if (auto* model = dialog->findChild<QFileSystemModel*>()) patterns = model->nameFilters();
        dialog->reject();
      }
    });
    probe.start(20);
    dialogs.ShowBox(&owner, QStringLiteral("text"), QStringLiteral("Zorvan器"), BoxIcon::kWarning,
                    kelvra::ui::BoxButtons::kOk);
    QCOMPARE(box_title, QStringLiteral("Zorvan器"));
    // Qt returns the application name when no display name is set, and on some platforms adds a
    // display name to window titles.
    QCOMPARE(qApp->applicationDisplayName(), qApp->applicationName());  // no suffix source
    const QString filter =
        QStringLiteral("Text (*.txt)|*.txt|JS/CSS (*.js;*.css)|*.js;*.css|All Files(*.*)|*.*");
    dialogs.RunFileDialog(
        &owner, {QStringLiteral("OpenDialog1"), kelvra::ui::FileDialogKind::kOpen, filter},
        QString());
    QCOMPARE(labels,
             (QStringList{QStringLiteral("Text (*.txt)"), QStringLiteral("JS/CSS (*.js;*.css)"),
                          QStringLiteral("All Files(*.*)")}));
    // Only the patterns of the first filter entry are in force when the dialog opens, although the
    // combo box lists all three labels.
    QCOMPARE(patterns, QStringList{QStringLiteral("*.txt")});
  }

  void cancelStopsOnlyWorkThatCanStop_data() {
    QTest::addColumn<bool>("can_cancel");
    QTest::newRow("can cancel") << true;
    QTest::newRow("cannot cancel") << false;
  }
  void cancelStopsOnlyWorkThatCanStop() {
    QFETCH(bool, can_cancel);
    QWidget owner;
    int steps = 0;
    // The return value is compared with can_cancel below, so the cancel button must appear for
    // work that can stop and be absent for work that cannot.
    const bool button_seen = kelvra::ui::CancelWhileRunning([&] {
      // Steps of 10 ms until told to stop, at most 1.5 s.
      steps = kelvra::ui::RunInBackground<int>(
          &owner, QStringLiteral("work"),
          [](const kelvra::Progress& progress) {
            // Stopping is cooperative: the loop ends when progress returns false or after 150
            // steps. The worker captures nothing and hands back its own count, so it shares no
            // variable with this thread.
            int step = 0;
            while (step < 150 && progress(step, 150)) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
              ++step;
            }
            return step;
          },
          can_cancel ? kelvra::ui::Cancel::kCanCancel : kelvra::ui::Cancel::kCannotCancel);
    });
    QCOMPARE(button_seen, can_cancel);
    // Work that was stopped returns fewer than 150 steps, while work that cannot be cancelled must
    // run all 150.
    QCOMPARE(steps < 150, can_cancel);
  }

  void openDialogsTakeNamesThatDoNotExist_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("chosen");
    // The kind travels as an int, so the enum needs no metatype registration; the test casts it
    // back.
    const auto open = static_cast<int>(kelvra::ui::FileDialogKind::kOpen);
    const auto many = static_cast<int>(kelvra::ui::FileDialogKind::kOpenMany);
    QTest::newRow("add, one missing")
        << many << QStringLiteral("gone.txt") << QStringList{QStringLiteral("gone.txt")};
    // Several names are typed in the file dialog's own form, each in quotes with a space between.
    QTest::newRow("add, two missing")
        << many << QStringLiteral("\"gone.txt\" \"lost.txt\"")
        << QStringList{QStringLiteral("gone.txt"), QStringLiteral("lost.txt")};
    QTest::newRow("open, missing")
        << open << QStringLiteral("gone.txt") << QStringList{QStringLiteral("gone.txt")};
  }
  void openDialogsTakeNamesThatDoNotExist() {
    QFETCH(int, kind);
    QFETCH(QString, typed);
    QFETCH(QStringList, chosen);
    QTemporaryDir dir;
    // An existing file that matches the filter gives the list an entry that could be selected in
    // place of the typed name.
    QFile here(dir.filePath(QStringLiteral("here.txt")));
    QVERIFY(here.open(QIODevice::WriteOnly));
    here.close();
    kelvra::ui::QtDialogs dialogs;
    QWidget owner;
    QTimer probe;
    bool open_enabled = false;
    connect(&probe, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      // Stops after the first tick that finds the dialog, so the name is typed and the button
      // clicked once, even if the dialog stays open.
      probe.stop();
      // Typed with the focus in the field, as a user does: the list's
      // selection then follows the field, not the other way round.
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      dialog->activateWindow();
      edit->setFocus();
      edit->setText(typed);
      // The Open button takes a name that does not exist.
      auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
      QPushButton* open = buttons->button(QDialogButtonBox::Open);
      // Read now, while the dialog is still open, and checked after it has closed.
      open_enabled = open->isEnabled();
      if (open_enabled) {
        open->click();
      } else {
        dialog->reject();
      }
      // A refusal would be a box of its own over the dialog.
      QTimer::singleShot(200, dialog, [dialog] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          box->accept();
          dialog->reject();
        }
      });
    });
    probe.start(20);
    QStringList want;
    // The dialog gives full paths, so "gone.txt" is expected as that name inside the temporary
    // directory.
    for (const QString& name : chosen) want << dir.filePath(name);
    // The offered path makes the dialog start in the temporary directory, so typed names resolve
    // there. Its file name, offered.txt, must be replaced by what is typed.
    const QStringList got = dialogs.RunFileDialog(
        &owner,
        {QStringLiteral("OpenDialog2"), static_cast<kelvra::ui::FileDialogKind>(kind),
         QStringLiteral("Text (*.txt)|*.txt")},
        dir.filePath(QStringLiteral("offered.txt")));
    QVERIFY(open_enabled);
    QCOMPARE(got.join(u','), want.join(u','));
  }

  void utf8TextComesBackFromControlsByteForByte_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << QByteArray("plain text\r\n");
    QTest::newRow("two and three bytes") << QByteArray("\xc3\xa9\xe4\xb8\xad\xe6\x96\x87");
    QTest::newRow("four bytes (a pair)") << QByteArray(
        "a\xf0\x9f\x98\x80"
        "b");
    QTest::newRow("a byte that does not decode") << QByteArray(
        "a\xff\xe4\xb8\xad"
        "b");
    // The explicit length keeps the NUL and the "b" after it.
    QTest::newRow("NUL") << QByteArray("a\0b", 3);
    QTest::newRow("empty") << QByteArray();
  }
  void utf8TextComesBackFromControlsByteForByte() {
    QFETCH(QByteArray, bytes);
    const CodePage utf8(CodePage::kUtf8);
    const std::string text = bytes.toStdString();
    // This checks the two conversions alone, with no widget between them, so a failure here points
    // at the conversion rather than at a control.
    QCOMPARE(kelvra::ui::FromControlText(kelvra::ui::ToControlText(text, utf8), utf8), text);
  }

  void qtTextsSpeakChinese() {
    // The translations go in before the box is created, because its standard buttons take their
    // texts from the installed translators.
    QVERIFY(kelvra::ui::InstallQtTranslations(*qApp));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"),
                    QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("是(&Y)"));
    QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("否(&N)"));
  }

  void fileDialogOffersTheNameChosenLast() {
    ScriptedDialogs dialogs;
    kelvra::ui::FileDialog dialog(
        dialogs, {QStringLiteral("SaveDialog1"), kelvra::ui::FileDialogKind::kSave, QString()});
    // One answer for each Execute, in order; the empty list in the middle stands for a cancelled
    // dialog.
    dialogs.file_answers = {{QStringLiteral("/tmp/one")}, {}, {QStringLiteral("/tmp/two")}};
    QVERIFY(dialog.Execute(nullptr));
    QVERIFY(!dialog.Execute(nullptr));  // cancelled: the name stays
    QCOMPARE(dialog.FileName(), QStringLiteral("/tmp/one"));
    QVERIFY(dialog.Execute(nullptr));
    QCOMPARE(dialogs.file_dialogs.size(), 3u);
    // The first dialog has no earlier name to offer. The second offers the first answer, and so
    // does the third, because the cancelled run did not replace it. Only after the third does the
    // name become /tmp/two.
    QCOMPARE(dialogs.file_dialogs[0].offered, QString());
    QCOMPARE(dialogs.file_dialogs[1].offered, QStringLiteral("/tmp/one"));
    QCOMPARE(dialogs.file_dialogs[2].offered, QStringLiteral("/tmp/one"));
    QCOMPARE(dialog.FileName(), QStringLiteral("/tmp/two"));
  }
};

// The moc output is included below because the Q_OBJECT class is defined in a source file; it must
// come after the class, whose full definition it needs.
KELVRA_UI_TEST_MAIN(PlatformTest)
#include "platform_test.moc"
