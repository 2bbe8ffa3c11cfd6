// A multi-line text area for texts of any size and any line length.
//
// QPlainTextEdit lays out a whole paragraph at once, shaping every glyph of
// it: one line of 4 million characters (the byte values of 1 MiB) takes
// seconds to show and again seconds for every keystroke. This view keeps the
// text as one QString and wraps it at the view's width from a table of
// character advances, which is a linear scan without shaping; only the rows
// on screen are shaped and drawn. Wrapping can be computed on any thread
// (TextView::Lay), so a caller can prepare a large text off the GUI thread
// and show it at once (SetLaidText).
//
// The text is kept exactly as given: every UTF-16 unit, lone surrogates and
// CR included. LF breaks a line; a CR right before it is not drawn. Editing
// covers typing, input methods, Enter (which repeats the text's own break,
// CR LF or LF), Backspace, Delete, cut, copy, paste and select all; there is
// no undo. Tab is not typed: it moves the focus, as in the other controls.
#ifndef KELVRA_UI_TEXT_VIEW_H_
#define KELVRA_UI_TEXT_VIEW_H_

#include <QAbstractScrollArea>
#include <QString>
#include <array>
#include <memory>
#include <vector>

namespace kelvra::ui {

// Advances of the BMP's characters in one font, in 1/64 pixels. Immutable
// once made, so any thread may read it.
class CharWidths {
 public:
  explicit CharWidths(const QFont& font);
  int Of(char16_t unit) const { return widths_[unit]; }
  // The advance of text[i] within text[0, size): a surrogate pair counts
  // once, on its first unit.
  int At(const char16_t* text, qsizetype i, qsizetype size) const {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      return pair_;
    if (c >= 0xDC00 && c <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF)
      return 0;
    return widths_[c];
  }
  int line_height() const { return line_height_; }
  int ascent() const { return ascent_; }

 private:
  std::array<int, 65536> widths_;
  int pair_ = 0;
  int line_height_ = 0;
  int ascent_ = 0;
};

// A text wrapped for one width: the start of every row. Rows end where the
// next begins; a row's trailing line break is not drawn.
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

  const QString& text() const { return laid_->text; }
  QString toPlainText() const { return laid_->text; }
  // Replaces the text (laid out on this thread). Emits textChanged when the
  // text differs from what the view holds.
  void setPlainText(const QString& text);
  void clear() { setPlainText(QString()); }
  // Shows a text laid out elsewhere for this view's width and font; emits
  // textChanged when it differs from the text shown.
  void SetLaidText(std::shared_ptr<const LaidText> laid);

  // The font's advances and the width rows wrap at, for Lay.
  std::shared_ptr<const CharWidths> Widths() const;
  int WrapWidth() const;
  // Wraps `text` at `width` pixels. Thread-safe.
  static std::shared_ptr<const LaidText> Lay(QString text, const CharWidths& widths,
                                             int width);

  bool isReadOnly() const { return read_only_; }
  void setReadOnly(bool read_only) { read_only_ = read_only; }

  // Replaces the selection (or inserts at the cursor).
  void insertPlainText(const QString& text);
  void selectAll();
  QString selectedText() const;
  void copy() const;
  void moveCursorToEnd();
  qsizetype cursorPosition() const { return cursor_; }
  int rowCount() const { return static_cast<int>(laid_->rows.size()); }

 signals:
  void textChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  int RowOf(qsizetype position) const;
  qsizetype RowEnd(int row) const;  // end of the row's drawn text
  qsizetype PositionAt(const QPoint& point) const;
  // The position nearest to `x` pixels (from the text's left edge) in `row`.
  qsizetype PositionInRow(int row, int x) const;
  int XOf(qsizetype position) const;
  // The x of `position` measured from the start of `row`, which holds it
  // or ends at it.
  int XIn(int row, qsizetype position) const;
  void MoveCursor(qsizetype position, bool keep_anchor);
  void EnsureCursorVisible();
  void UpdateScrollBar();
  void Replace(qsizetype from, qsizetype to, const QString& with);
  void Relayout();
  int VisibleRows() const;

  std::shared_ptr<const LaidText> laid_;
  mutable std::shared_ptr<const CharWidths> widths_;
  qsizetype anchor_ = 0;
  qsizetype cursor_ = 0;
  bool read_only_ = false;
  bool cursor_shown_ = false;
};

}  // namespace kelvra::ui

#endif  // KELVRA_UI_TEXT_VIEW_H_
