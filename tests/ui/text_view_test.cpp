// The text box as an edit box: editing keys, rows after edits, tabs,
// undo and redo, input-method compositions, word selection, the context
// menu, colours and accessibility.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLibraryInfo>
#include <QMenu>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTextCharFormat>
#include <QTranslator>
#include <QtTest>
#include <memory>

#include "ui/text_view.h"

using kelvra::ui::TextView;

namespace {

// Decodes UTF-8 bytes, so a row can spell a character by its bytes: the four bytes F0 9F 98 80
// become one code point, but two units of the QString.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Events: QTestEventList rows written as in a test of a line edit.
QTestEventList Type(const QString& text) {
  QTestEventList events;
  events.addKeyClicks(text);
  return events;
}

// Hands back the list it was given, so calls chain as in Key(e, Qt::Key_Home).addKeyClicks(...).
// Keys are only recorded here; a view sees them when the test calls simulate().
QTestEventList& Key(QTestEventList& events, Qt::Key key,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  events.addKeyClick(key, modifiers);
  return events;
}

// A view shown at a fixed size, with the given text and the caret at its
// end unless told otherwise.
std::unique_ptr<TextView> MakeView(const QString& text, int width = 400, int height = 200) {
  auto view = std::make_unique<TextView>();
  view->resize(width, height);
  view->show();
  // The null result on a timeout is why tests check QVERIFY(view) before they use pixel positions.
  if (!QTest::qWaitForWindowExposed(view.get())) return nullptr;
  // The load is itself an undo step, which undoRedo_data counts on: one undo too many leaves an
  // empty text.
  view->setPlainText(text);
  // Rows of key events start from this caret at the end, so those that work at the start of the
  // text press Home first.
  view->moveCursorToEnd();
  view->setFocus();
  return view;
}

// Row starts as the view keeps them and as a fresh layout makes them.
QString RowsOf(const TextView& view) {
  // Joining the starts into one string lets a failed QCOMPARE print both lists of rows.
  QStringList rows;
  for (int r = 0; r < view.rowCount(); ++r) rows << QString::number(view.RowStart(r));
  return rows.join(u',');
}

QString FreshRows(const TextView& view) {
  // Lays out the view's own text with its own widths and wrap width, so a difference from RowsOf()
  // comes from how the view kept its rows and not from other inputs.
  const auto laid = TextView::Lay(view.text(), *view.Widths(), view.WrapWidth());
  QStringList rows;
  for (const qsizetype r : laid->rows) rows << QString::number(r);
  return rows.join(u',');
}

// The middle between the caret places before and after a character. If the next place is on
// another row its left edge says nothing about this character, so 6 pixels are taken as the width
// and the point lies 3 pixels right of the caret.
QPoint CharCentre(const TextView& view, qsizetype position) {
  const QRect at = view.CursorRect(position);
  const QRect next = view.CursorRect(position + 1);
  const int right = next.top() == at.top() ? next.left() : at.left() + 6;
  return QPoint((at.left() + right) / 2, at.center().y());
}

}  // namespace

// Qt Test calls a slot named X_data before X, then runs X once for each row, and QFETCH and QTEST
// find the columns by name, so the names and types in both must agree. Each test makes its own
// views; the clipboard is what they share, and a test that pastes sets it first. Most checks come
// in two halves: the text or selection is as expected, and the rows the view kept equal those of a
// fresh layout.
class TextViewTest : public QObject {
  Q_OBJECT

 private slots:
  void editing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("rows");

    // One list is reused for all rows: << stores a copy, so clearing it later leaves the rows
    // already added as they were. At 400 pixels these short texts do not wrap, and the rows column
    // is simply the number of lines.
    QTestEventList e = Type(QStringLiteral("abcdef"));
    Key(e, Qt::Key_Home).addKeyClicks(QStringLiteral("X"));
    QTest::addRow("typed at the end, then Home")
        << QString() << e << QStringLiteral("Xabcdef") << 1;
    // The text ends in a break, so the caret starts on an empty second row. Home must stop at 3,
    // after the break, and not at 0.
    e.clear();
    e.addKeyClicks(QStringLiteral("c"));
    Key(e, Qt::Key_Home).addKeyClicks(QStringLiteral("X"));
    QTest::addRow("typed after a final break, then Home")
        << QStringLiteral("ab\n") << e << QStringLiteral("ab\nXc") << 2;
    // The caret goes from 4 to 3, between the break and the b. Backspace must take units 1 and 2
    // together; taking one would leave half of the CR LF.
    e.clear();
    Key(e, Qt::Key_Left);
    Key(e, Qt::Key_Backspace);
    QTest::addRow("Backspace takes CR LF at once")
        << QStringLiteral("a\r\nb") << e << QStringLiteral("ab") << 1;
    // The emoji is two units, and deleting just the first would leave a lone surrogate before the
    // z.
    e.clear();
    Key(e, Qt::Key_Home);
    Key(e, Qt::Key_Delete);
    QTest::addRow("Delete takes a surrogate pair at once")
        << Q("\xF0\x9F\x98\x80z") << e << QStringLiteral("z") << 1;
    // From 11 back to 6: the word goes and the blank before it stays. Ctrl+Delete in the next row
    // differs, as it also takes the blank after the word.
    e.clear();
    Key(e, Qt::Key_Backspace, Qt::ControlModifier);
    QTest::addRow("Ctrl+Backspace deletes a word")
        << QStringLiteral("hello world") << e << QStringLiteral("hello ") << 1;
    e.clear();
    Key(e, Qt::Key_Home);
    Key(e, Qt::Key_Delete, Qt::ControlModifier);
    QTest::addRow("Ctrl+Delete deletes a word and its blank")
        << QStringLiteral("hello world") << e << QStringLiteral("world") << 1;
    // The caret goes 0, 4, 8, each time past the blank to the next word's first letter.
    e.clear();
    Key(e, Qt::Key_Home);
    Key(e, Qt::Key_Right, Qt::ControlModifier);
    Key(e, Qt::Key_Right, Qt::ControlModifier).addKeyClicks(QStringLiteral("X"));
    QTest::addRow("Ctrl+Right goes to word starts")
        << QStringLiteral("one two three") << e << QStringLiteral("one two Xthree") << 1;
    e.clear();
    Key(e, Qt::Key_Left, Qt::ControlModifier).addKeyClicks(QStringLiteral("X"));
    QTest::addRow("Ctrl+Left goes to the word's start")
        << QStringLiteral("one two") << e << QStringLiteral("one Xtwo") << 1;
    // The selection runs from 0 to 4 and so includes the blank, which the typed X replaces along
    // with the word.
    e.clear();
    Key(e, Qt::Key_Home);
    Key(e, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier)
        .addKeyClicks(QStringLiteral("X"));
    QTest::addRow("Ctrl+Shift+Right selects by word")
        << QStringLiteral("one two") << e << QStringLiteral("Xtwo") << 1;
    // The caret starts at column 6 and passes a line of length 0 and one of length 2. The column
    // aimed for has to outlive both, or X would land earlier in the first line.
    e.clear();
    Key(e, Qt::Key_Up);
    Key(e, Qt::Key_Up);
    Key(e, Qt::Key_Up).addKeyClicks(QStringLiteral("X"));
    QTest::addRow("Up keeps the column across a shorter line")
        << QStringLiteral("abcdef\nab\n\nabcdef") << e << QStringLiteral("abcdefX\nab\n\nabcdef")
        << 4;
    e.clear();
    Key(e, Qt::Key_Home, Qt::ControlModifier);
    Key(e, Qt::Key_End);
    Key(e, Qt::Key_Down);
    Key(e, Qt::Key_Down).addKeyClicks(QStringLiteral("X"));
    QTest::addRow("Down keeps the column across a shorter line")
        << QStringLiteral("abcdef\nab\nabcdef") << e << QStringLiteral("abcdef\nab\nabcdefX") << 3;
    // Shift+Home leaves the caret at 0 with all three letters selected. Left must only drop the
    // selection: if it were kept, the X would replace it and the text would be just X.
    e.clear();
    Key(e, Qt::Key_Home, Qt::ShiftModifier);
    Key(e, Qt::Key_Left).addKeyClicks(QStringLiteral("X"));
    QTest::addRow("Left ends a selection at its start")
        << QStringLiteral("abc") << e << QStringLiteral("Xabc") << 1;
    // The break typed is the kind the text already has, so two more units go in, not one, and the
    // text does not end up with mixed breaks.
    e.clear();
    Key(e, Qt::Key_Return).addKeyClicks(QStringLiteral("c"));
    QTest::addRow("Enter repeats the text's CR LF")
        << QStringLiteral("a\r\nb") << e << QStringLiteral("a\r\nb\r\nc") << 3;
    e.clear();
    Key(e, Qt::Key_A, Qt::ControlModifier).addKeyClicks(QStringLiteral("x"));
    QTest::addRow("select all and type")
        << QStringLiteral("a\nb\nc") << e << QStringLiteral("x") << 1;
  }

  void editing() {
    QFETCH(QString, text);
    QFETCH(QTestEventList, events);
    QFETCH(QString, expected);
    QFETCH(int, rows);
    auto view = MakeView(text);
    QVERIFY(view);
    // Replays the recorded keys on the view one after another, as if typed.
    events.simulate(view.get());
    QCOMPARE(view->text(), expected);
    QCOMPARE(view->rowCount(), rows);
    QCOMPARE(RowsOf(*view), FreshRows(*view));
    // The scroll bar counts the rows there are.
    QCOMPARE(view->verticalScrollBar()->maximum(), 0);
  }

  void homeOnTheLastRow() {
    auto view = MakeView(QString());
    QTest::keyClicks(view.get(), QStringLiteral("abcdef"));
    // The text was typed into an empty view and has one row, which is both first and last. The
    // selection must reach back to 0.
    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QStringLiteral("abcdef"));
  }

  // Rows kept through edits match a fresh layout: wrapped rows, words that
  // move between rows, breaks typed and removed.
  // A text of millions of units is wrapped a piece per core, cut after line
  // breaks: its rows must be those of its lines wrapped in other pieces.
  void largeTextsWrapAsTheirLinesDo() {
    // A fixed seed gives the same text on every run, so a failure can be repeated.
    QRandomGenerator random(5);
    const QStringList words{QStringLiteral("word "),   QStringLiteral("\t"),
                            QString::fromUtf8("中文"), QString::fromUtf8("\U0001F600"),
                            QStringLiteral("x"),       QString::fromUtf8("。")};
    QString text;
    // 3 << 20 is 3,145,728 units. Each line gets 0 to 199 pieces, so empty lines occur as well as
    // lines that wrap many times.
    while (text.size() < (3 << 20)) {
      for (int n = random.bounded(200); n > 0; --n) text += words[random.bounded(6)];
      text += random.bounded(4) == 0 ? QStringLiteral("\r\n") : QStringLiteral("\n");
    }
    // This view is never shown; it only supplies the character widths. Lay() takes the text,
    // widths and wrap width (here 300) as arguments.
    TextView view;
    const auto widths = view.Widths();
    const auto whole = TextView::Lay(text, *widths, 300);
    // Holds row 0 from the start, because the loop below skips the first row of every piece.
    std::vector<qsizetype> by_lines{0};
    for (qsizetype at = 0; at < text.size();) {
      // Looks for a break from a random point up to 524,287 units ahead and cuts just behind it.
      // As LF is the last unit of both kinds of break, a CR LF is never split.
      qsizetype end = text.indexOf(u'\n', at + random.bounded(1 << 19));
      // No break found means that the search began past the last one, and the rest of the text
      // becomes the final piece.
      end = end < 0 ? text.size() : end + 1;
      const auto laid = TextView::Lay(text.mid(at, end - at), *widths, 300);
      // Starts at 1 because a piece's row 0 was already added as the last row of the piece before.
      // For example "ab\n" has rows at 0 and 3, and 3 is where the next piece begins.
      for (std::size_t r = 1; r < laid->rows.size(); ++r) by_lines.push_back(at + laid->rows[r]);
      at = end;
    }
    QVERIFY(whole->rows == by_lines);

    // The same text and a long last line pasted into a line of a shown text
    // are wrapped in pieces too, up to the last line break.
    auto shown = MakeView(QStringLiteral("one two three\nfour five"), 300);
    QVERIFY(shown);
    // Position 6 lies inside "two", so the first pasted line continues "one tw" and whatever
    // follows the last pasted break runs on into "o three".
    shown->setSelection(6, 6);
    // The repeated words add 680 units without a break, so the text after the last break wraps
    // over several rows together with the old rest of the line.
    shown->insertPlainText(text + QStringLiteral("a long last line ").repeated(40));
    const auto fresh = TextView::Lay(shown->text(), *shown->Widths(), shown->WrapWidth());
    std::vector<qsizetype> kept;
    for (int r = 0; r < shown->rowCount(); ++r) kept.push_back(shown->RowStart(r));
    QVERIFY(kept == fresh->rows);
  }

  void rowsAfterEdits_data() {
    // Two values of at are markers that the test resolves: -1 is the end of the text and -2 the
    // start of the second row. A remove of -1 means everything up to the end.
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("remove");
    QTest::addColumn<QString>("with");
    const QString words =
        QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa ");
    // Position 20 is inside "delta", so the inserted letters lengthen that word to 19 units.
    QTest::addRow("insert a long word in the middle")
        << 20 << 0 << QStringLiteral("WWWWWWWWWWWWWW");
    QTest::addRow("remove a blank so two words join") << 5 << 1 << QString();
    QTest::addRow("insert a break") << 30 << 0 << QStringLiteral("\n");
    QTest::addRow("remove a break") << int(words.size()) - 1 << 2 << QString();
    // The first line is 59 units long with its CR LF, so taking 80 from position 3 crosses the
    // break and ends in the second line.
    QTest::addRow("replace across rows with a paragraph")
        << 3 << 80 << words + QStringLiteral("\n\n");
    // What is left of the word may now fit on the row above, so rows have to be wrapped again from
    // before the edit and not just from the edit onwards.
    QTest::addRow("shorten a row's first word so it fits the row before") << -2 << 4 << QString();
    QTest::addRow("append at the very end") << -1 << 0 << QStringLiteral("tail\n");
    QTest::addRow("remove everything") << 0 << -1 << QString();
  }

  void rowsAfterEdits() {
    QFETCH(int, at);
    QFETCH(int, remove);
    QFETCH(QString, with);
    // Six lines with CR LF and LF in turn, so edits meet both kinds of break.
    QString text;
    for (int i = 0; i < 6; ++i)
      text += QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa ") +
              (i % 2 ? QStringLiteral("\n") : QStringLiteral("\r\n"));
    auto view = MakeView(text, 150, 200);
    QVERIFY(view);
    // More than twelve rows for six lines shows that lines do wrap at this width. Without that the
    // cases would not test words moving between rows.
    QVERIFY(view->rowCount() > 12);
    // -1: the end; -2: where the second row starts.
    const qsizetype from = at == -1 ? text.size() : at == -2 ? view->RowStart(1) : at;
    const qsizetype to = remove < 0 ? text.size() : from + remove;
    // Selecting and then inserting makes one edit out of a removal and an insertion; with an empty
    // string it is a plain removal.
    view->setSelection(from, to);
    view->insertPlainText(with);
    QCOMPARE(view->text(), QString(text).replace(from, to - from, with));
    QCOMPARE(RowsOf(*view), FreshRows(*view));
    // A single undo has to bring back both what was removed and what was replaced, and the rows
    // along with it.
    view->undo();
    QCOMPARE(view->text(), text);
    QCOMPARE(RowsOf(*view), FreshRows(*view));
  }

  // Random edits of random pieces (words, blanks, tabs, breaks, CR LF,
  // ideographs, surrogate pairs, words longer than a row), each compared
  // with a fresh layout and undone at the end.
  void rowsAfterRandomEdits_data() {
    QTest::addColumn<quint32>("seed");
    for (const quint32 seed : {1u, 2u, 3u, 4u}) QTest::addRow("seed %u", seed) << seed;
  }

  void rowsAfterRandomEdits() {
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const QStringList pieces{QStringLiteral("word "), QStringLiteral(" "),    QStringLiteral("\t"),
                             QStringLiteral("\n"),    QStringLiteral("\r\n"), Q("中文字"),
                             Q("\xF0\x9F\x98\x80"),   QString(40, u'x'),      QStringLiteral("ab")};
    // At 120 pixels the rows are narrow, so even small edits often move words from one row to
    // another.
    auto view = MakeView(QString(), 120, 200);
    QVERIFY(view);
    // The history the undo loop walks back through, starting with the empty text. It gains one
    // entry for each undo step.
    QStringList texts{view->text()};
    for (int i = 0; i < 300; ++i) {
      const QString& text = view->text();
      // bounded() leaves out its upper limit, so the + 1 makes the very end of the text a possible
      // place, and also keeps the limit above 0 for an empty text.
      qsizetype from = random.bounded(static_cast<int>(text.size()) + 1);
      // One edit in four may remove up to 29 units and the others at most 2, cut off at the end of
      // the text. The text can so both grow and shrink over the 300 edits.
      qsizetype to =
          std::min<qsizetype>(text.size(), from + random.bounded(random.bounded(4) == 0 ? 30 : 3));
      QString with;
      for (int n = random.bounded(3); n > 0; --n)
        with += pieces[random.bounded(int(pieces.size()))];
      if (text.mid(from, to - from) == with) continue;  // no change, no step
      view->setSelection(from, to);
      view->insertPlainText(with);
      QVERIFY2(RowsOf(*view) == FreshRows(*view), qPrintable(QStringLiteral("edit %1").arg(i)));
      texts << view->text();
    }
    // Undo walks back through every text, rows right at each.
    for (qsizetype i = texts.size() - 2; i >= 0; --i) {
      // Each insertPlainText() must have made a step of its own. If two had merged, this undo
      // would jump over a text and the comparison would fail.
      view->undo();
      QVERIFY2(view->text() == texts[i], qPrintable(QStringLiteral("undo to %1").arg(i)));
      QVERIFY2(RowsOf(*view) == FreshRows(*view), qPrintable(QStringLiteral("undo %1").arg(i)));
    }
    // As many undos ran as there were edits. Nothing may be left, so loading the empty text into
    // an empty view made no step either.
    QVERIFY(!view->isUndoAvailable());
  }

  // A mirror shows its source through a map, rows right after every edit
  // of the source, and copies the mapped text.
  void mirrorFollowsItsSource_data() {
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("large");  // wrapped on a worker, edited meanwhile
    QTest::addRow("small, seed 1") << 1u << false;
    QTest::addRow("small, seed 2") << 2u << false;
    QTest::addRow("large, seed 3") << 3u << true;
  }

  void mirrorFollowsItsSource() {
    QFETCH(quint32, seed);
    QFETCH(bool, large);
    QRandomGenerator random(seed);
    kelvra::ui::AsciiMap upper;
    // Fills all 128 entries: a to z move down by 0x20, so 0x61 becomes 0x41, and every other
    // character maps to itself.
    for (char16_t c = 0; c < 0x80; ++c)
      upper[c] = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    const auto mapped = [](QString text) { return text.toUpper(); };  // ASCII-only pieces below
    // In a proportional font m and i differ in width from M and I, so rows measured with the
    // source's letters would wrap elsewhere than the letters the mirror shows.
    const QStringList pieces{QStringLiteral("word "), QStringLiteral(" "),    QStringLiteral("\t"),
                             QStringLiteral("\n"),    QStringLiteral("\r\n"), QStringLiteral("mm"),
                             QString(40, u'i'),       QStringLiteral("ab")};
    // The large text is 20,000 lines of 17 units, 340,000 in all, enough for its layout to be
    // still pending when Mirror() returns. The small one is laid out at once.
    auto source = MakeView(large ? QStringLiteral("lower Case text\r\n").repeated(20000)
                                 : QStringLiteral("Some mixed Text"),
                           120, 200);
    QVERIFY(source);
    TextView mirror;
    mirror.resize(120, 200);
    mirror.show();
    mirror.Mirror(source.get(), upper);
    QVERIFY(mirror.isReadOnly());
    // Makes sure each row tests the path it is meant for: without a pending layout, the large case
    // would never edit the source in the middle of one.
    QCOMPARE(mirror.LayPending(), large);
    for (int i = 0; i < 200; ++i) {
      const QString text = source->text();
      const qsizetype from = random.bounded(static_cast<int>(text.size()) + 1);
      const qsizetype to = std::min<qsizetype>(text.size(), from + random.bounded(30));
      QString with;
      for (int n = random.bounded(3); n > 0; --n)
        with += pieces[random.bounded(int(pieces.size()))];
      source->setSelection(from, to);
      source->insertPlainText(with);
      // Nothing is compared while the layout is pending, but the edits go on. What they did to the
      // mirror is checked after the loop, once the layout is done.
      if (mirror.LayPending()) continue;
      QVERIFY2(mirror.text() == mapped(source->text()),
               qPrintable(QStringLiteral("edit %1").arg(i)));
      QVERIFY2(RowsOf(mirror) == FreshRows(mirror), qPrintable(QStringLiteral("edit %1").arg(i)));
    }
    // Runs the event loop until the pending layout has been taken over, or fails after the macro's
    // timeout.
    QTRY_VERIFY(!mirror.LayPending());
    QVERIFY(mirror.text() == mapped(source->text()));
    QVERIFY(RowsOf(mirror) == FreshRows(mirror));
    // Letters are measured as they are shown.
    QCOMPARE(mirror.Widths()->Of(u'm'), source->Widths()->Of(u'M'));
    mirror.selectAll();
    // The clipboard gets the text as shown, in capitals, and not the source's letters.
    mirror.copy();
    QVERIFY(QApplication::clipboard()->text() == mapped(source->text()));
    // A new text of the source, then the end of mirroring.
    source->setPlainText(QStringLiteral("new text\nline two"));
    // Polls instead of comparing at once, so the test does not depend on whether the mirror takes
    // the new text immediately.
    QTRY_COMPARE(mirror.text(), QStringLiteral("NEW TEXT\nLINE TWO"));
    // Screen readers read it as shown, and cannot change it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&mirror);
    QVERIFY(accessible != nullptr && accessible->textInterface() != nullptr);
    QAccessibleTextInterface* read = accessible->textInterface();
    int start = 0, end = 0;
    // Eight units, a break and eight more make 17. Offset 10 is in the second line, whose text
    // comes back without the break.
    QCOMPARE(read->characterCount(), 17);
    QCOMPARE(read->text(4, 8), QStringLiteral("TEXT"));
    QCOMPARE(read->textAtOffset(10, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("LINE TWO"));
    // The change is asked of the mirror and must not reach the source through it.
    accessible->editableTextInterface()->replaceText(0, 3, QStringLiteral("x"));
    QCOMPARE(source->text(), QStringLiteral("new text\nline two"));
    // Leaves an empty, editable box. The edit of the source that follows shows that the two are no
    // longer connected.
    mirror.Unmirror();
    QCOMPARE(mirror.text(), QString());
    QVERIFY(!mirror.isReadOnly());
    source->insertPlainText(QStringLiteral("x"));
    QCOMPARE(mirror.text(), QString());
  }

  // Tabs go to stops of eight average characters, where they are drawn and
  // where clicks land.
  void tabs() {
    // The W is at position 10 and the tabs are at 4 and 9. Both words are narrower than a stop, so
    // the W belongs at the second stop.
    auto view = MakeView(QStringLiteral("col1\tcol2\tW"));
    QVERIFY(view);
    const double stop = 8 * QFontMetricsF(view->font()).averageCharWidth();
    const int col3 = view->CursorRect(10).left();
    // Measured from the caret place at 0, which takes out any margin on the left. One pixel is
    // allowed for rounding.
    QVERIFY2(std::abs(col3 - view->CursorRect(0).left() - 2 * stop) <= 1.0,
             qPrintable(QStringLiteral("col3 at %1, stop %2").arg(col3).arg(stop)));
    // Clicking on the W puts the caret next to it, not at the line's end.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, CharCentre(*view, 10) - QPoint(2, 0));
    QCOMPARE(view->cursorPosition(), qsizetype{10});
    // Drawn there: ink inside the W's cell, none between col2 and the stop.
    view->setSelection(0, 0);
    view->clearFocus();
    const QImage image = view->viewport()->grab().toImage();
    const QColor base = view->palette().color(QPalette::Base);
    // Tells whether any pixel of the row from x1 up to but not including x2 differs from the
    // background.
    const auto ink = [&](int x1, int x2) {
      const QRect row = view->CursorRect(10);
      for (int x = x1; x < x2; ++x)
        for (int y = row.top(); y < row.bottom(); ++y)
          if (image.pixelColor(x, y) != base) return true;
      return false;
    };
    const int col2_end = view->CursorRect(9).left();
    QVERIFY(ink(col3, view->CursorRect(11).left()));
    // A few pixels at both ends are left out, as smoothed glyph edges may reach slightly beyond
    // their cells.
    QVERIFY(!ink(col2_end + 2, col3 - 1));
  }

  void undoRedo_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QString>("expected");

    // Seven keys and one undo: the text must go back to the loaded x, not lose one letter or the
    // load as well.
    QTestEventList e = Type(QStringLiteral("abc def"));
    Key(e, Qt::Key_Z, Qt::ControlModifier);
    QTest::addRow("typing is one step") << QStringLiteral("x") << e << QStringLiteral("x");
    e.clear();
    // Typing, Left and X give "aXb". If Left did not close the step, the undo would take all three
    // letters.
    e.addKeyClicks(QStringLiteral("ab"));
    Key(e, Qt::Key_Left).addKeyClicks(QStringLiteral("X"));
    Key(e, Qt::Key_Z, Qt::ControlModifier);
    QTest::addRow("a move ends the step") << QString() << e << QStringLiteral("ab");
    e.clear();
    for (int i = 0; i < 3; ++i) Key(e, Qt::Key_Backspace);
    Key(e, Qt::Key_Z, Qt::ControlModifier);
    QTest::addRow("Backspaces are one step")
        << QStringLiteral("hello") << e << QStringLiteral("hello");
    e.clear();
    Key(e, Qt::Key_Home);
    for (int i = 0; i < 3; ++i) Key(e, Qt::Key_Delete);
    // The ! after the undo shows where the caret is: at 0, where the deletions began.
    Key(e, Qt::Key_Z, Qt::ControlModifier).addKeyClicks(QStringLiteral("!"));
    QTest::addRow("Deletes are one step")
        << QStringLiteral("hello") << e << QStringLiteral("!hello");
    e.clear();
    Key(e, Qt::Key_A, Qt::ControlModifier).addKeyClicks(QStringLiteral("x"));
    Key(e, Qt::Key_Z, Qt::ControlModifier);
    QTest::addRow("select all and a key, undone")
        << QStringLiteral("novel") << e << QStringLiteral("novel");
    // From here the list grows without being cleared, so each row replays the ones before it and
    // adds a key. The texts go x, novel, empty, novel, x.
    Key(e, Qt::Key_Z, Qt::ControlModifier);
    QTest::addRow("the load is one step") << QStringLiteral("novel") << e << QString();
    Key(e, Qt::Key_Y, Qt::ControlModifier);
    QTest::addRow("Ctrl+Y redoes the load")
        << QStringLiteral("novel") << e << QStringLiteral("novel");
    Key(e, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::addRow("Ctrl+Shift+Z redoes the key")
        << QStringLiteral("novel") << e << QStringLiteral("x");
    // The new c makes the undone "ab" unreachable, so Ctrl+Y has nothing to do.
    e.clear();
    e.addKeyClicks(QStringLiteral("ab"));
    Key(e, Qt::Key_Z, Qt::ControlModifier).addKeyClicks(QStringLiteral("c"));
    Key(e, Qt::Key_Y, Qt::ControlModifier);
    QTest::addRow("an edit drops the redo steps") << QString() << e << QStringLiteral("c");
    e.clear();
    e.addKeyClicks(QStringLiteral("ab"));
    Key(e, Qt::Key_Z, Qt::ControlModifier);
    Key(e, Qt::Key_Y, Qt::ControlModifier).addKeyClicks(QStringLiteral("c"));
    QTest::addRow("a redone key leaves the caret after it")
        << QString() << e << QStringLiteral("abc");
    // After undo and redo "lo" is left with the caret at 0, as the first deletion left it, and so
    // the ! comes first.
    e.clear();
    Key(e, Qt::Key_Home);
    for (int i = 0; i < 3; ++i) Key(e, Qt::Key_Delete);
    Key(e, Qt::Key_Z, Qt::ControlModifier);
    Key(e, Qt::Key_Y, Qt::ControlModifier).addKeyClicks(QStringLiteral("!"));
    QTest::addRow("a redone delete leaves the caret where it took")
        << QStringLiteral("hello") << e << QStringLiteral("!lo");
    // Exactly two undos must lead back. If the two edits were one step, the second undo would take
    // the load and leave nothing.
    e.clear();
    Key(e, Qt::Key_Backspace, Qt::ControlModifier);
    Key(e, Qt::Key_Return);
    Key(e, Qt::Key_Z, Qt::ControlModifier);
    Key(e, Qt::Key_Z, Qt::ControlModifier);
    QTest::addRow("a word delete and Enter, each undone")
        << QStringLiteral("one two") << e << QStringLiteral("one two");
  }

  void undoRedo() {
    QFETCH(QString, text);
    QFETCH(QTestEventList, events);
    QFETCH(QString, expected);
    auto view = MakeView(text);
    QVERIFY(view);
    events.simulate(view.get());
    QCOMPARE(view->text(), expected);
    QCOMPARE(RowsOf(*view), FreshRows(*view));
  }

  void undoCanBeTurnedOff() {
    auto view = MakeView(QStringLiteral("result"));
    QTest::keyClicks(view.get(), QStringLiteral("x"));
    // Turning undo off also drops the steps made so far, here the load and the x.
    view->setUndoRedoEnabled(false);
    QVERIFY(!view->isUndoAvailable());
    // Called directly and not through MakeView(), so the caret is at the start and the y goes in
    // front.
    view->setPlainText(QStringLiteral("next"));
    QTest::keyClicks(view.get(), QStringLiteral("y"));
    QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(view->text(), QStringLiteral("ynext"));
  }

  void readOnlyKeepsItsText() {
    auto view = MakeView(QStringLiteral("fixed"));
    view->setReadOnly(true);
    QTest::keyClicks(view.get(), QStringLiteral("x"));
    QTest::keyClick(view.get(), Qt::Key_Backspace);
    // The load could be undone, so this key would empty the box if a read-only view still obeyed
    // it.
    QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(view->text(), QStringLiteral("fixed"));
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view->selectedText(), QStringLiteral("fixed"));
  }

  // A composition is shown at the caret with its own caret, and only the
  // committed string becomes text.
  void preedit() {
    auto view = MakeView(QStringLiteral("ab"));
    QVERIFY(view);
    // Puts the caret between a and b, so the composition has text on both sides.
    QTest::keyClick(view.get(), Qt::Key_Left);
    QSignalSpy changes(view.get(), &TextView::textChanged);
    const QImage before = view->viewport()->grab().toImage();
    const QRect caret = view->inputMethodQuery(Qt::ImCursorRectangle).toRect();

    QTextCharFormat underline;
    underline.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    // The underline covers the first four units, and the input method's caret stands after two of
    // the five, at "ni".
    QList<QInputMethodEvent::Attribute> attributes{{QInputMethodEvent::TextFormat, 0, 4, underline},
                                                   {QInputMethodEvent::Cursor, 2, 1, QVariant()}};
    QInputMethodEvent compose(QStringLiteral("nihao"), attributes);
    QApplication::sendEvent(view.get(), &compose);
    QCOMPARE(view->text(), QStringLiteral("ab"));
    QCOMPARE(changes.count(), 0);
    // The composition must be painted although neither text() nor textChanged shows any sign of
    // it.
    QVERIFY(view->viewport()->grab().toImage() != before);
    // The input method's caret moves within the composition.
    const double ni = QFontMetricsF(view->font()).horizontalAdvance(QStringLiteral("ni"));
    QVERIFY(std::abs(view->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() - caret.left() -
                     ni) <= 1.0);

    QInputMethodEvent commit;
    // This event carries no composition string, so it ends the composition as well as inserting
    // the text. The caret goes from 1 to 3 with a single textChanged.
    commit.setCommitString(Q("你好"));
    QApplication::sendEvent(view.get(), &commit);
    QCOMPARE(view->text(), Q("a你好b"));
    QCOMPARE(view->cursorPosition(), qsizetype{3});
    QCOMPARE(changes.count(), 1);
    QCOMPARE(view->viewport()->grab().toImage().isNull(), false);
    // The query answers in the coordinates of the view and CursorRect() in those of its viewport,
    // so the viewport's offset is added.
    QCOMPARE(view->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(),
             view->CursorRect(3).left() + view->viewport()->pos().x());

    // A commit that replaces text before the caret, as hangul and
    // correction input does.
    QInputMethodEvent replace;
    // The start is relative to the caret: from 3, -2 with length 2 covers units 1 and 2, the two
    // ideographs. The one undo below restores them, so removal and insertion form a single step.
    replace.setCommitString(QStringLiteral("X"), -2, 2);
    QApplication::sendEvent(view.get(), &replace);
    QCOMPARE(view->text(), QStringLiteral("aXb"));
    QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(view->text(), Q("a你好b"));
  }

  void inputMethodQueries_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("surrounding");
    QTest::addColumn<int>("cursorInIt");
    QTest::addColumn<int>("anchorInIt");
    QTest::addRow("one line") << QStringLiteral("hello") << 1 << 3 << QStringLiteral("hello") << 3
                              << 1;
    // The line "two" starts at 4, so anchor 5 and caret 6 are reported as 1 and 2 within it.
    QTest::addRow("the caret's line only")
        << QStringLiteral("one\ntwo\nthree") << 5 << 6 << QStringLiteral("two") << 2 << 1;
    // The anchor at 0 lies before the caret's line, and is reported as 0 there and not as a
    // negative number.
    QTest::addRow("an anchor on another line is held at the edge")
        << QStringLiteral("one\ntwo") << 0 << 6 << QStringLiteral("two") << 2 << 0;
  }

  void inputMethodQueries() {
    QFETCH(QString, text);
    QFETCH(int, anchor);
    QFETCH(int, cursor);
    auto view = MakeView(text);
    view->setSelection(anchor, cursor);
    QCOMPARE(view->inputMethodQuery(Qt::ImEnabled).toBool(), true);
    QTEST(view->inputMethodQuery(Qt::ImSurroundingText).toString(), "surrounding");
    QTEST(view->inputMethodQuery(Qt::ImCursorPosition).toInt(), "cursorInIt");
    QTEST(view->inputMethodQuery(Qt::ImAnchorPosition).toInt(), "anchorInIt");
    // Unlike the positions above, this one counts from the start of the whole text.
    QCOMPARE(view->inputMethodQuery(Qt::ImAbsolutePosition).toLongLong(), cursor);
  }

  // Double-click selects a word by the Unicode rules: Chinese by its
  // dictionary, not the whole run of ideographs.
  void doubleClickSelectsAWord_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("word");
    QTest::addRow("latin") << QStringLiteral("hello world") << 7 << QStringLiteral("world");
    QTest::addRow("after a tab") << QStringLiteral("col1\tcol2") << 6 << QStringLiteral("col2");
    // The click is on the point itself at 4, and still the whole number is selected.
    QTest::addRow("digits with a point")
        << QStringLiteral("pi 3.14 ok") << 4 << QStringLiteral("3.14");
    // Index 5 is the second character of its word, so the selection must also reach back to 4.
    QTest::addRow("chinese") << Q("我们喜欢学习中文") << 5 << Q("学习");
    // The run of ideographs ends at the Latin letters, and is itself divided into words.
    QTest::addRow("chinese between latin") << Q("abc中华人民共和国def") << 4 << Q("中华");
  }

  void doubleClickSelectsAWord() {
    QFETCH(QString, text);
    QFETCH(int, at);
    auto view = MakeView(text);
    QVERIFY(view);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, CharCentre(*view, at));
    QTEST(view->selectedText(), "word");
  }

  void dragAfterDoubleClickExtendsByWords() {
    auto view = MakeView(QStringLiteral("one two three four"));
    QVERIFY(view);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, CharCentre(*view, 5));
    QCOMPARE(view->selectedText(), QStringLiteral("two"));
    // The move event is built by hand so that it names the left button as held, which is what
    // makes it a drag.
    const auto drag = [&](qsizetype to) {
      QMouseEvent move(QEvent::MouseMove, CharCentre(*view, to),
                       view->viewport()->mapToGlobal(QPointF(CharCentre(*view, to))), Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(view->viewport(), &move);
    };
    drag(10);
    QCOMPARE(view->selectedText(), QStringLiteral("two three"));
    // Going back past the start turns the selection round: it now ends after "two", so the word
    // first clicked stays selected in both directions.
    drag(1);
    QCOMPARE(view->selectedText(), QStringLiteral("one two"));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, CharCentre(*view, 1));
    // A single click's drag goes by characters again.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, view->CursorRect(4).center());
    drag(10);
    QCOMPARE(view->selectedText(), QStringLiteral("two th"));
  }

  void contextMenu() {
    auto view = MakeView(QStringLiteral("one two"));
    QVERIFY(view);
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    // A new menu is made for each question, because it reflects the view's state at the time it is
    // created. The caller owns it, and actions are found by object name, which does not change
    // with the language.
    const auto enabled = [&](const char* name) {
      std::unique_ptr<QMenu> menu(view->createStandardContextMenu());
      auto* action = menu->findChild<QAction*>(QString::fromLatin1(name));
      return action != nullptr && action->isEnabled();
    };
    const auto trigger = [&](const char* name) {
      std::unique_ptr<QMenu> menu(view->createStandardContextMenu());
      auto* action = menu->findChild<QAction*>(QString::fromLatin1(name));
      QVERIFY2(action != nullptr, name);
      action->trigger();
    };
    // Nothing has been undone and nothing is selected, so redo, cut and delete are off; paste is
    // on because of the clipboard text set above.
    QVERIFY(!enabled("edit-redo"));
    QVERIFY(!enabled("edit-cut"));
    QVERIFY(!enabled("edit-delete"));
    QVERIFY(enabled("edit-paste"));
    trigger("select-all");
    QCOMPARE(view->selectedText(), QStringLiteral("one two"));
    QVERIFY(enabled("edit-copy"));
    trigger("edit-delete");
    QCOMPARE(view->text(), QString());
    trigger("edit-undo");
    QCOMPARE(view->text(), QStringLiteral("one two"));
    QVERIFY(enabled("edit-redo"));
    // The text is added at the end, so the undo has put the caret there and left no selection that
    // the paste would replace.
    trigger("edit-paste");
    QCOMPARE(view->text(), QStringLiteral("one twopasted"));

    // Page code adds its entries as the menu opens.
    QPointer<QMenu> shown;
    connect(view.get(), &TextView::contextMenuAboutToShow, this, [&](QMenu* menu) {
      menu->addAction(QStringLiteral("Page entry"));
      shown = menu;
    });
    // The signal has to come after the standard entries are in place, or the added entry would not
    // be last.
    QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(5, 5), view->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(view->viewport(), &open);
    QVERIFY(shown);
    QCOMPARE(shown->actions().last()->text(), QStringLiteral("Page entry"));
    QVERIFY(shown->findChild<QAction*>(QStringLiteral("edit-undo")) != nullptr);
    shown->close();
  }

  // With Qt's Chinese translations loaded the menu speaks Chinese.
  void contextMenuInChinese() {
    QTranslator qt;
    if (!qt.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                 QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      QSKIP("Qt's Chinese translations are not installed");
    QCoreApplication::installTranslator(&qt);
    auto view = MakeView(QStringLiteral("x"));
    std::unique_ptr<QMenu> menu(view->createStandardContextMenu());
    // Texts are translated when the menu is made, so the translator can go before the comparison.
    // A failure there returns early and could not leave it installed.
    QCoreApplication::removeTranslator(&qt);
    QStringList texts;
    // A menu text may carry its shortcut after a tab; only the part before it is compared.
    for (const QAction* action : menu->actions())
      if (!action->isSeparator()) texts << action->text().section(u'\t', 0, 0);
    QCOMPARE(texts.join(u'|'), Q("撤消(&U)|重做(&R)|剪切(&T)|复制(&C)|粘贴(&P)|删除|全选"));
  }

  // An unfocused box shows its selection in the inactive colours.
  void selectionColours() {
    auto view = MakeView(QStringLiteral("selected"));
    QVERIFY(view);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(0, 0, 200));
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0, 200, 0));
    view->setPalette(palette);
    view->selectAll();
    // One pixel in from the corner of the first character's cell, where the highlight shows and no
    // part of the letter is expected.
    const QPoint inside = view->CursorRect(0).topLeft() + QPoint(1, 1);
    view->activateWindow();
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    QCOMPARE(view->viewport()->grab().toImage().pixelColor(inside), QColor(0, 0, 200));
    view->clearFocus();
    QCOMPARE(view->viewport()->grab().toImage().pixelColor(inside), QColor(0, 200, 0));
    // A palette with one highlight for both still shows the focus.
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0, 0, 200));
    view->setPalette(palette);
    // With the same highlight for both states the view has to find a third colour, different from
    // the highlight and also from the background, or the selection would vanish.
    const QColor unfocused = view->viewport()->grab().toImage().pixelColor(inside);
    QVERIFY2(unfocused != QColor(0, 0, 200) && unfocused != palette.color(QPalette::Base),
             qPrintable(unfocused.name()));
  }

  void caretBlinks() {
    // The flash time is a full cycle of on and off, so waiting up to twice as long is enough to
    // see each change.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash <= 0) QSKIP("the platform does not blink carets");
    auto view = MakeView(QStringLiteral("x"));
    view->activateWindow();
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    const QRect caret = view->CursorRect(1);
    // Samples a pixel just below the caret's top and takes it as lit when it has the text colour.
    const auto lit = [&] {
      return view->viewport()->grab().toImage().pixelColor(caret.topLeft() + QPoint(0, 2)) ==
             view->palette().color(QPalette::Active, QPalette::Text);
    };
    QVERIFY(lit());
    QTRY_VERIFY_WITH_TIMEOUT(!lit(), flash * 2);
    QTRY_VERIFY_WITH_TIMEOUT(lit(), flash * 2);
  }

  void dragPastTheEdgeScrolls() {
    QString text;
    for (int i = 0; i < 200; ++i) text += QStringLiteral("line %1\n").arg(i);
    auto view = MakeView(text, 300, 100);
    QVERIFY(view);
    view->setSelection(0, 0);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(0, 5));
    // One single move to 20 pixels below the edge. No more events follow, so the view has to keep
    // scrolling by itself while QTRY_VERIFY runs the event loop.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, view->viewport()->height() + 20),
                     view->viewport()->mapToGlobal(QPointF(5, view->viewport()->height() + 20)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    const int visible_rows = view->viewport()->height() / view->Widths()->line_height();
    // More than a full page has scrolled by, which a single step towards the pointer would not do.
    QTRY_VERIFY(view->verticalScrollBar()->value() > visible_rows);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(view->selectedText().startsWith(QStringLiteral("line 0\n")));
    // The caret has to follow the scrolling, and the release back at the top must not pull it
    // there.
    QVERIFY(view->cursorPosition() > text.indexOf(QStringLiteral("line %1").arg(visible_rows + 1)));
  }

  // Where the platform has a primary selection (X11), the mouse's
  // selection goes there and the middle button pastes it.
  void primarySelection() {
    if (!QApplication::clipboard()->supportsSelection())
      QSKIP("no primary selection on this platform");
    auto view = MakeView(QStringLiteral("pick me"));
    QVERIFY(view);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, CharCentre(*view, 1));
    QTRY_COMPARE(QApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("pick"));
    // Position 7 is the end of the text. The paste goes where the click was and does not replace
    // the selected "pick".
    QTest::mouseClick(view->viewport(), Qt::MiddleButton, {}, view->CursorRect(7).center());
    QCOMPARE(view->text(), QStringLiteral("pick mepick"));
  }

  void accessibleText() {
    auto view = MakeView(QStringLiteral("one two\nthree"));
    QVERIFY(view);
    // Qt keeps the interface in its own cache, so the test does not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view.get());
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QAccessibleTextInterface* text = accessible->textInterface();
    QAccessibleEditableTextInterface* editable = accessible->editableTextInterface();
    QVERIFY(text != nullptr && editable != nullptr);
    QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("one two\nthree"));
    QCOMPARE(text->characterCount(), 13);
    QCOMPARE(text->cursorPosition(), 13);
    view->setSelection(4, 7);
    int start = 0, end = 0;
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(QPoint(start, end), QPoint(4, 7));
    QCOMPARE(text->textAtOffset(5, QAccessible::WordBoundary, &start, &end), QStringLiteral("two"));
    QCOMPARE(text->textAtOffset(9, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("three"));
    text->setCursorPosition(3);
    QCOMPARE(view->cursorPosition(), qsizetype{3});
    // A round trip: the rectangle of character 9 gives a point, and that point must lead back to
    // 9. Both calls have to use the same screen coordinates.
    QCOMPARE(text->offsetAtPoint(text->characterRect(9).center()), 9);
    // A change made through accessibility is an ordinary edit, and one undo takes it back.
    editable->replaceText(0, 3, QStringLiteral("ONE"));
    QCOMPARE(view->text(), QStringLiteral("ONE two\nthree"));
    view->undo();
    QCOMPARE(view->text(), QStringLiteral("one two\nthree"));
    view->setReadOnly(true);
    // The read-only state also holds for edits that come in through accessibility and not from the
    // keyboard.
    editable->deleteText(0, 3);
    QCOMPARE(view->text(), QStringLiteral("one two\nthree"));
    QVERIFY(accessible->state().readOnly);
  }
};

// The test class with its Q_OBJECT is defined in this source file, so the .moc include below has
// to stay after it for the class to link.
QTEST_MAIN(TextViewTest)
#include "text_view_test.moc"
