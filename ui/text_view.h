// A multi-line text area for texts of any size and any line length.
//
// QPlainTextEdit lays out a whole paragraph at once, shaping every glyph of
// it: one line of 4 million characters (the byte values of 1 MiB) takes
// seconds to show and again seconds for every keystroke. This view keeps the
// text as one QString and wraps it at the view's width from a table of
// character advances, which is a linear scan without shaping (a piece per
// core for texts of millions of units); only the rows on screen are shaped
// and drawn. Wrapping can be computed on any thread
// (TextView::Lay), so a caller can prepare a large text off the GUI thread
// and show it at once (SetLaidText).
//
// The text is kept exactly as given: every UTF-16 unit, lone surrogates and
// CR included. LF breaks a line; a CR right before it is not drawn. A tab
// advances to the next stop (every eight average characters), in drawing
// and in measuring alike. Tab is not typed: it moves the focus, as in the
// other controls.
//
// Editing behaves as a platform edit box: typing, input-method compositions
// (drawn in place, underlined, with their own caret), Enter (which repeats
// the text's own break, CR LF or LF), Backspace, Delete, word moves and word
// deletes with Ctrl (words by ICU's rules, Chinese by its dictionary), Up
// and Down keeping their column, cut, copy, paste, select all, undo and redo
// (Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z) and a context menu. With the mouse: a
// double-click selects a word and its drag goes on by words, a drag past
// the top or bottom scrolls, and on X11 the selection is the primary
// selection the middle button pastes. The caret blinks at the platform's
// rate; an unfocused box draws its selection in the inactive colours.
//
// An edit changes the text in place and rewraps only the rows it touches.
// Undo keeps the text each edit removed, never a copy of the whole text per
// step; a whole new text (setPlainText, SetLaidText) is one step. Steps
// beyond a bound on the characters kept are forgotten, oldest first.
//
// Hooks for the code that owns the view:
// - contextMenuAboutToShow(QMenu*) is emitted with the standard menu (Undo,
//   Redo, Cut, Copy, Paste, Delete, Select All, in Qt's own translated
//   texts) before it is shown; add entries to it there, they live as long
//   as the menu. createStandardContextMenu() gives the same menu without
//   showing it.
// - setReadOnly(true) keeps the text from the user (no caret, no typing, no
//   undo) while selection and copy still work.
// - setUndoRedoEnabled(false) for a box the program rebuilds whole.
//
// A view can also show another view's text, mapped (Mirror): the case
// converter's result is its source with the ASCII letters changed, so it
// holds no text of its own, only the rows of that text at its own widths,
// and follows each edit of the source by rewrapping the rows it touches.
//
// Screen readers see the text, the caret and the selection through the
// accessible text interfaces (text_view_accessible.cpp).
#ifndef KELVRA_UI_TEXT_VIEW_H_
#define KELVRA_UI_TEXT_VIEW_H_

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "core/utf8.h"

class QMenu;

namespace kelvra::ui {

class BackgroundJobs;

// What a mirror shows for each UTF-16 unit below 0x80; others show as they are.
using AsciiMap = std::array<char16_t, 128>;

// Advances of the BMP's characters in one font, in 1/64 pixels. Immutable
// once made, so any thread may read it.
class CharWidths {
 public:
  explicit CharWidths(const QFont& font);
  // The advances of `base` for the units `map` shows instead.
  CharWidths(const CharWidths& base, const AsciiMap& map);
  int Of(char16_t unit) const { return widths_[unit]; }
  // The advance of text[i] within text[0, size): a surrogate pair counts
  // once, on its first unit. A tab's advance depends on where it stands:
  // see Advance.
  int At(const char16_t* text, qsizetype i, qsizetype size) const {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < size && IsLowSurrogate(text[i + 1])) return pair_;
    if (IsLowSurrogate(c) && i > 0 && IsHighSurrogate(text[i - 1])) return 0;
    return widths_[c];
  }
  // `x` (from the row's start) after text[i], tabs going to the next stop.
  long long Advance(long long x, const char16_t* text, qsizetype i, qsizetype size) const {
    if (text[i] == u'\t') return (x / tab_ + 1) * tab_;
    return x + At(text, i, size);
  }
  int tab() const { return tab_; }
  int line_height() const { return line_height_; }
  int ascent() const { return ascent_; }

 private:
  std::array<int, 65536> widths_;
  int pair_ = 0;
  int tab_ = 1;
  int line_height_ = 0;
  int ascent_ = 0;
};

// A text wrapped for one width: the start of every row. Rows end where the
// next begins; a row's trailing line break is not drawn. A text ending in a
// line break has an empty last row that starts at its end.
struct LaidText {
  QString text;
  std::vector<qsizetype> rows;  // never empty: the first row starts at 0
  int width = 0;                // the width the rows were wrapped for
};

class TextView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TextView(QWidget* parent = nullptr);
  ~TextView() override;

  QString text() const { return Shown(text_); }
  QString toPlainText() const { return text(); }
  // Parts of the text without the whole (a mirror maps what it gives).
  qsizetype textSize() const { return text_.size(); }
  QString TextBetween(qsizetype from, qsizetype to) const {
    return Shown(text_.mid(from, to - from));
  }
  // The line that holds `position`: from its start to after its break.
  std::pair<qsizetype, qsizetype> LineAt(qsizetype position) const;
  // Replaces the text (laid out on this thread), as one undo step. Emits
  // textChanged when the text differs from what the view holds.
  void setPlainText(const QString& text);
  void clear() { setPlainText(QString()); }
  // Shows a text laid out elsewhere for this view's width and font, as one
  // undo step; emits textChanged when it differs from the text shown.
  void SetLaidText(std::shared_ptr<const LaidText> laid);

  // The font's advances and the width rows wrap at, for Lay.
  std::shared_ptr<const CharWidths> Widths() const;
  int WrapWidth() const;
  // Wraps `text` at `width` pixels. Thread-safe.
  static std::shared_ptr<const LaidText> Lay(QString text, const CharWidths& widths, int width);

  // Shows `source`'s text through `map`, read-only, until Unmirror; the
  // view's own text goes. Keeps no copy of the text: each edit of the
  // source rewraps the rows it touches here too; a whole new text of the
  // source is wrapped on a worker when it is large (LayPending meanwhile,
  // the view empty). Mirroring the same source through the same map again
  // changes nothing.
  void Mirror(const TextView* source, const AsciiMap& map);
  void Unmirror();
  bool IsMirror() const { return mirror_ != nullptr; }
  bool LayPending() const { return lay_pending_; }

  bool isReadOnly() const { return read_only_; }
  void setReadOnly(bool read_only);

  // Replaces the selection (or inserts at the cursor).
  void insertPlainText(const QString& text);
  void selectAll();
  QString selectedText() const;
  void copy() const;
  void cut();
  void paste();
  void moveCursorToEnd();
  qsizetype cursorPosition() const { return cursor_; }
  qsizetype anchorPosition() const { return anchor_; }
  // Selects [anchor, cursor) or (cursor, anchor], the caret at `cursor`.
  void setSelection(qsizetype anchor, qsizetype cursor);
  int rowCount() const { return static_cast<int>(rows_.size()); }
  qsizetype RowStart(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  // Where `position` is drawn, in viewport coordinates: a caret-wide box.
  QRect CursorRect(qsizetype position) const;
  // The position nearest to `point` in viewport coordinates.
  qsizetype PositionAt(const QPoint& point) const;
  // The word (by the Unicode word-break rules, dictionaries included) that
  // holds text[position]: [first, second).
  std::pair<qsizetype, qsizetype> WordAt(qsizetype position) const;

  void undo();
  void redo();
  // A box whose text the program rebuilds (a converter's result) keeps no
  // steps: each would hold a whole old result. Off forgets the steps kept.
  void setUndoRedoEnabled(bool enabled);
  bool isUndoRedoEnabled() const { return undo_enabled_; }
  bool isUndoAvailable() const { return !undo_.empty(); }
  bool isRedoAvailable() const { return !redo_.empty(); }

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  // The menu the right button shows, before page code adds to it.
  QMenu* createStandardContextMenu(QWidget* parent = nullptr);

 signals:
  void textChanged();
  void contextMenuAboutToShow(QMenu* menu);
  // For followers: the units `removed` at `from` gave way to `inserted` ones
  // (emitted before textChanged), or the whole text changed.
  void edited(qsizetype from, const QString& removed, qsizetype inserted);
  void replaced();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool event(QEvent* event) override;

 private:
  // How an edit joins the undo step before it.
  // kNone: an undo or redo replaying a step, not recorded.
  enum class EditKind { kTyping, kBackspace, kDelete, kOther, kWhole, kNone };
  // One undo (or redo) step: put `text` back at `position` in place of the
  // `length` units there.
  struct Step {
    qsizetype position = 0;
    QString text;
    qsizetype length = 0;
    EditKind kind = EditKind::kOther;
  };

  int RowOf(qsizetype position) const;
  qsizetype RowEnd(int row) const;  // end of the row's drawn text
  // The position nearest to `x` pixels (from the text's left edge) in `row`;
  // with `floor`, the character under x instead.
  qsizetype PositionInRow(int row, int x, bool floor = false) const;
  int XOf(qsizetype position) const;
  // The x of `position` measured from the start of `row`, which holds it
  // or ends at it.
  int XIn(int row, qsizetype position) const;
  qsizetype Before(qsizetype position) const;  // one character back
  qsizetype Behind(qsizetype position) const;  // one character on
  qsizetype WordLeft(qsizetype position) const;
  qsizetype WordRight(qsizetype position) const;
  void MoveCursor(qsizetype position, bool keep_anchor, bool keep_column = false);
  void EnsureCursorVisible();
  void UpdateScrollBar();
  // The one edit all others go through.
  void Replace(qsizetype from, qsizetype to, const QString& with, EditKind kind);
  void Revert(std::deque<Step>& from, std::deque<Step>& to, bool undoing);
  // Rows after text[from, to) was replaced by `inserted` units: rows_ are
  // those of the old text, text_ is the new one.
  void Rewrap(qsizetype from, qsizetype to, qsizetype inserted);
  // What the view shows for `text` of its own: mapped in a mirror.
  QString Shown(QString text) const;
  void SourceEdited(qsizetype from, const QString& removed, qsizetype inserted);
  void SourceReplaced();
  // Points text_ at the source's text again (it moves as the source grows).
  void Follow();
  void ReplaceSelection(const QString& with, EditKind kind);
  void SetWholeText(const QString& text, const std::vector<qsizetype>* rows, EditKind kind);
  // Where the input method's surrounding text starts.
  qsizetype SurroundingStart() const;
  qsizetype SurroundingEnd() const;
  void Record(qsizetype from, const QString& removed, qsizetype inserted, EditKind kind);
  void TrimUndo();
  void Relayout();
  int VisibleRows() const;
  void RestartBlink();
  void NotifyCursor();
  void OfferSelection() const;
  // Draws text[from, to) of `row`, tabs at their stops, `shift` pixels on.
  void DrawRun(QPainter& painter, int row, qsizetype from, qsizetype to, int y, int shift) const;

  QString text_;
  std::vector<qsizetype> rows_{0};
  int width_ = 0;
  mutable std::shared_ptr<const CharWidths> widths_;
  qsizetype anchor_ = 0;
  qsizetype cursor_ = 0;
  int column_ = -1;  // the x Up and Down keep, -1 when none
  bool read_only_ = false;
  bool caret_on_ = true;
  QBasicTimer blink_;
  QBasicTimer drag_scroll_;
  int drag_direction_ = 0;
  QPoint drag_point_;
  // The word a double-click selected, while its button is held: dragging
  // then extends the selection by words.
  qsizetype word_from_ = -1;
  qsizetype word_to_ = -1;
  void DragTo(const QPoint& point);
  // The input method's composition, drawn at the cursor.
  QString preedit_;
  int preedit_cursor_ = 0;
  bool preedit_caret_ = true;
  QList<QTextLayout::FormatRange> preedit_formats_;
  std::deque<Step> undo_;
  std::deque<Step> redo_;
  qsizetype kept_ = 0;  // characters held by both stacks
  bool join_ = false;   // the next typing may join the last step
  bool undo_enabled_ = true;
  // Mirroring: the source, its map, and the connections to it.
  const TextView* mirror_ = nullptr;
  AsciiMap map_{};
  bool own_read_only_ = false;
  QList<QMetaObject::Connection> links_;
  // A whole new source text being wrapped on a worker, and the part of it
  // the source's edits have changed since (from, and the units after it
  // that stayed), which is rewrapped when the rows come.
  bool lay_pending_ = false;
  std::uint64_t lays_ = 0;
  qsizetype laid_size_ = 0;
  qsizetype dirty_from_ = -1;
  qsizetype dirty_tail_ = 0;
  std::unique_ptr<BackgroundJobs> lay_jobs_;
};

}  // namespace kelvra::ui

#endif  // KELVRA_UI_TEXT_VIEW_H_
