#include "ui/text_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace kelvra::ui {
namespace {

// Space between the frame and the text, as the memos had.
constexpr int kMargin = 2;
// Advances are kept in 1/64 pixels so sums of many stay exact.
constexpr int kUnit = 64;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends to `rows` the starts of the rows of text[begin, end) after the
// first (begin itself is a row start the caller has recorded). A line
// break ends a row; a row wider than `width` breaks after its last blank,
// or before the character that does not fit when it has none.
void WrapRange(const QString& text, qsizetype begin, qsizetype end, const CharWidths& widths,
               int width, std::vector<qsizetype>& rows) {
  const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
  const long long limit = static_cast<long long>(std::max(width, 1)) * kUnit;
  qsizetype row_start = begin;
  qsizetype last_break = -1;
  long long x = 0;
  for (qsizetype i = begin; i < end; ++i) {
    const char16_t c = s[i];
    if (c == u'\n') {
      rows.push_back(i + 1);
      row_start = i + 1;
      last_break = -1;
      x = 0;
      continue;
    }
    const int w = widths.At(s, i, end);
    if (x + w > limit && i > row_start && c != u' ') {
      qsizetype at = last_break > row_start ? last_break : i;
      // A surrogate pair stays on one row.
      if (at == i && IsLowSurrogate(c) && at - 1 > row_start && IsHighSurrogate(s[at - 1])) --at;
      rows.push_back(at);
      row_start = at;
      last_break = -1;
      x = 0;
      for (qsizetype j = at; j < i; ++j) x += widths.At(s, j, end);
    }
    x += w;
    if (c == u' ') last_break = i + 1;
  }
}

}  // namespace

CharWidths::CharWidths(const QFont& font) {
  const QFontMetricsF metrics(font);
  const auto advance = [&](char16_t c) {
    return static_cast<int>(std::lround(metrics.horizontalAdvance(QChar(c)) * kUnit));
  };
  // Asking the font for every BMP character would make it search its
  // fallbacks for every script there is; characters of the scripts texts
  // here are written in are measured, the rest take the advance of an
  // ideograph (CJK and Hangul blocks, whose characters share one advance)
  // or of a middle-sized letter. The view wraps by these advances; rows are
  // drawn by the font itself.
  const int ideograph = advance(u'\u4E00');
  const int letter = advance(u'n');
  const auto measured = [](int c) {
    return c < 0x0530 || (c >= 0x2000 && c < 0x2070) || (c >= 0x2100 && c < 0x2200) ||
           (c >= 0x2460 && c < 0x2700) || (c >= 0x3000 && c < 0x3100) ||
           (c >= 0xFF00 && c < 0xFFF0) || c == 0xFFFD;
  };
  for (int c = 0; c < 65536; ++c) {
    const auto u = static_cast<char16_t>(c);
    if (u == u'\n' || u == u'\r') {
      widths_[c] = 0;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      widths_[c] = -1;  // filled below: alone, drawn as the replacement character
    } else if (measured(c)) {
      widths_[c] = advance(u);
    } else if ((c >= 0x3400 && c < 0xA000) || (c >= 0xAC00 && c < 0xD7B0) ||
               (c >= 0xF900 && c < 0xFB00)) {
      widths_[c] = ideograph;
    } else {
      widths_[c] = letter;
    }
  }
  for (int c = 0xD800; c < 0xE000; ++c) widths_[c] = widths_[0xFFFD];
  pair_ = ideograph;
  line_height_ = static_cast<int>(std::ceil(metrics.lineSpacing()));
  ascent_ = static_cast<int>(std::ceil(metrics.ascent()));
}

TextView::TextView(QWidget* parent) : QAbstractScrollArea(parent) {
  auto empty = std::make_shared<LaidText>();
  empty->rows.push_back(0);
  laid_ = std::move(empty);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, true);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  verticalScrollBar()->setSingleStep(1);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

TextView::~TextView() = default;

std::shared_ptr<const CharWidths> TextView::Widths() const {
  // One table per font for the whole program: making one takes a moment.
  static std::mutex mutex;
  static std::map<QString, std::shared_ptr<const CharWidths>> tables;
  if (!widths_) {
    const QString key = font().key();
    std::lock_guard lock(mutex);
    auto& table = tables[key];
    if (!table) table = std::make_shared<const CharWidths>(font());
    widths_ = table;
  }
  return widths_;
}

int TextView::WrapWidth() const {
  int width = contentsRect().width();
  if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
    width -= verticalScrollBar()->sizeHint().width();
  return std::max(1, width - 2 * kMargin);
}

std::shared_ptr<const LaidText> TextView::Lay(QString text, const CharWidths& widths,
                                              int width) {
  auto laid = std::make_shared<LaidText>();
  laid->text = std::move(text);
  laid->width = width;
  laid->rows.reserve(static_cast<std::size_t>(laid->text.size() / 32 + 1));
  laid->rows.push_back(0);
  WrapRange(laid->text, 0, laid->text.size(), widths, width, laid->rows);
  return laid;
}

void TextView::setPlainText(const QString& text) {
  if (text == laid_->text) return;
  laid_ = Lay(text, *Widths(), WrapWidth());
  anchor_ = cursor_ = 0;
  verticalScrollBar()->setValue(0);
  UpdateScrollBar();
  viewport()->update();
  emit textChanged();
}

void TextView::SetLaidText(std::shared_ptr<const LaidText> laid) {
  if (laid->text == laid_->text) return;
  laid_ = laid->width == WrapWidth() ? std::move(laid) : Lay(laid->text, *Widths(), WrapWidth());
  anchor_ = cursor_ = 0;
  verticalScrollBar()->setValue(0);
  UpdateScrollBar();
  viewport()->update();
  emit textChanged();
}

void TextView::Relayout() {
  if (laid_->width == WrapWidth()) return;
  const int first = verticalScrollBar()->value();
  const qsizetype top = laid_->rows[static_cast<std::size_t>(std::min(first, rowCount() - 1))];
  laid_ = Lay(laid_->text, *Widths(), WrapWidth());
  UpdateScrollBar();
  verticalScrollBar()->setValue(RowOf(top));
}

int TextView::VisibleRows() const {
  const int line = Widths()->line_height();
  return std::max(1, (viewport()->height() - kMargin) / std::max(line, 1));
}

void TextView::UpdateScrollBar() {
  const int visible = VisibleRows();
  verticalScrollBar()->setPageStep(visible);
  verticalScrollBar()->setRange(0, std::max(0, rowCount() - visible));
}

int TextView::RowOf(qsizetype position) const {
  const auto& rows = laid_->rows;
  const auto it = std::upper_bound(rows.begin(), rows.end(), position);
  return static_cast<int>(it - rows.begin()) - 1;
}

qsizetype TextView::RowEnd(int row) const {
  const auto& rows = laid_->rows;
  const QString& text = laid_->text;
  const qsizetype start = rows[static_cast<std::size_t>(row)];
  qsizetype end = static_cast<std::size_t>(row) + 1 < rows.size()
                      ? rows[static_cast<std::size_t>(row) + 1]
                      : text.size();
  if (end > start && text[end - 1] == u'\n') {
    --end;
    if (end > start && text[end - 1] == u'\r') --end;
  }
  return end;
}

int TextView::XOf(qsizetype position) const { return XIn(RowOf(position), position); }

int TextView::XIn(int row, qsizetype position) const {
  const CharWidths& widths = *Widths();
  long long x = 0;
  const QString& text = laid_->text;
  const auto* s = reinterpret_cast<const char16_t*>(text.utf16());
  for (qsizetype i = laid_->rows[static_cast<std::size_t>(row)]; i < position; ++i)
    x += widths.At(s, i, text.size());
  return static_cast<int>(x / kUnit);
}

qsizetype TextView::PositionAt(const QPoint& point) const {
  const int line = std::max(Widths()->line_height(), 1);
  const int offset = point.y() - kMargin;
  // Rounded down also above the first row shown.
  const int rows = offset >= 0 ? offset / line : -((-offset + line - 1) / line);
  const int row = verticalScrollBar()->value() + rows;
  if (row < 0) return 0;
  if (row >= rowCount()) return laid_->text.size();
  return PositionInRow(row, point.x() - kMargin);
}

qsizetype TextView::PositionInRow(int row, int x_pixels) const {
  const CharWidths& widths = *Widths();
  const QString& text = laid_->text;
  const qsizetype end = RowEnd(row);
  const long long target = static_cast<long long>(x_pixels) * kUnit;
  long long x = 0;
  qsizetype i = laid_->rows[static_cast<std::size_t>(row)];
  const auto* s = reinterpret_cast<const char16_t*>(text.utf16());
  for (; i < end; ++i) {
    const int w = widths.At(s, i, text.size());
    if (x + w / 2 > target) break;
    x += w;
  }
  if (i > 0 && i < text.size() && IsLowSurrogate(text[i].unicode()) &&
      IsHighSurrogate(text[i - 1].unicode()))
    --i;
  return i;
}

void TextView::MoveCursor(qsizetype position, bool keep_anchor) {
  cursor_ = std::clamp<qsizetype>(position, 0, laid_->text.size());
  if (!keep_anchor) anchor_ = cursor_;
  EnsureCursorVisible();
  viewport()->update();
}

void TextView::EnsureCursorVisible() {
  const int row = RowOf(cursor_);
  const int first = verticalScrollBar()->value();
  const int visible = VisibleRows();
  if (row < first) verticalScrollBar()->setValue(row);
  else if (row >= first + visible) verticalScrollBar()->setValue(row - visible + 1);
}

void TextView::Replace(qsizetype from, qsizetype to, const QString& with) {
  const QString& old_text = laid_->text;
  // The lines the edit touches are wrapped anew; rows after them only move.
  const qsizetype line_start = from == 0 ? 0 : old_text.lastIndexOf(u'\n', from - 1) + 1;
  qsizetype old_line_end = old_text.indexOf(u'\n', to);
  old_line_end = old_line_end < 0 ? old_text.size() : old_line_end + 1;

  auto laid = std::make_shared<LaidText>();
  laid->text.reserve(old_text.size() - (to - from) + with.size());
  laid->text.append(QStringView(old_text).left(from));
  laid->text.append(with);
  laid->text.append(QStringView(old_text).mid(to));
  laid->width = laid_->width;
  const qsizetype delta = with.size() - (to - from);
  qsizetype new_line_end = laid->text.indexOf(u'\n', from + with.size());
  new_line_end = new_line_end < 0 ? laid->text.size() : new_line_end + 1;

  const auto& old_rows = laid_->rows;
  const auto first = std::lower_bound(old_rows.begin(), old_rows.end(), line_start);
  const auto after = std::lower_bound(old_rows.begin(), old_rows.end(), old_line_end);
  laid->rows.reserve(old_rows.size() + 16);
  laid->rows.assign(old_rows.begin(), first);
  laid->rows.push_back(line_start);
  WrapRange(laid->text, line_start, new_line_end, *Widths(), laid->width, laid->rows);
  for (auto it = after; it != old_rows.end(); ++it) {
    const qsizetype moved = *it + delta;
    if (moved > laid->rows.back()) laid->rows.push_back(moved);
  }
  laid_ = std::move(laid);
  anchor_ = cursor_ = from + with.size();
  UpdateScrollBar();
  EnsureCursorVisible();
  viewport()->update();
  emit textChanged();
}

void TextView::insertPlainText(const QString& text) {
  Replace(std::min(anchor_, cursor_), std::max(anchor_, cursor_), text);
}

void TextView::selectAll() {
  anchor_ = 0;
  cursor_ = laid_->text.size();
  viewport()->update();
}

QString TextView::selectedText() const {
  const qsizetype from = std::min(anchor_, cursor_);
  return laid_->text.mid(from, std::max(anchor_, cursor_) - from);
}

void TextView::copy() const {
  if (anchor_ == cursor_) return;
  QApplication::clipboard()->setText(selectedText());
}

void TextView::moveCursorToEnd() { MoveCursor(laid_->text.size(), false); }

void TextView::paintEvent(QPaintEvent*) {
  Relayout();
  QPainter painter(viewport());
  const CharWidths& widths = *Widths();
  const int line = std::max(widths.line_height(), 1);
  const int first = verticalScrollBar()->value();
  const int last = std::min(rowCount(), first + viewport()->height() / line + 2);
  const qsizetype sel_from = std::min(anchor_, cursor_);
  const qsizetype sel_to = std::max(anchor_, cursor_);
  const QString& text = laid_->text;
  const QPalette& pal = palette();
  painter.setFont(font());
  for (int row = first; row < last; ++row) {
    const int y = kMargin + (row - first) * line;
    const qsizetype start = laid_->rows[static_cast<std::size_t>(row)];
    const qsizetype end = RowEnd(row);
    const QString shown = text.mid(start, end - start);
    painter.setPen(pal.color(QPalette::Text));
    painter.drawText(QPointF(kMargin, y + widths.ascent()), shown);
    const qsizetype a = std::max(sel_from, start);
    const qsizetype b = std::min(sel_to, end);
    if (a < b || (sel_from < sel_to && sel_from <= end && sel_to > end && end < text.size())) {
      const int x1 = kMargin + XIn(row, a);
      const int x2 = kMargin + XIn(row, a < b ? b : a) + (sel_to > end ? 4 : 0);
      const QRect band(x1, y, std::max(x2 - x1, 1), line);
      painter.fillRect(band, pal.color(QPalette::Highlight));
      painter.save();
      painter.setClipRect(band);
      painter.setPen(pal.color(QPalette::HighlightedText));
      painter.drawText(QPointF(kMargin, y + widths.ascent()), shown);
      painter.restore();
    }
  }
  if (hasFocus() && !read_only_) {
    const int row = RowOf(cursor_);
    if (row >= first && row < last) {
      const int x = kMargin + XOf(cursor_);
      const int y = kMargin + (row - first) * line;
      painter.fillRect(QRect(x, y, 1, line), pal.color(QPalette::Text));
    }
  }
}

void TextView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Relayout();
  UpdateScrollBar();
}

void TextView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    widths_.reset();
    laid_ = Lay(laid_->text, *Widths(), WrapWidth());
    UpdateScrollBar();
    viewport()->update();
  }
}

bool TextView::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

void TextView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void TextView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

void TextView::keyPressEvent(QKeyEvent* event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const QString& text = laid_->text;
  const qsizetype size = text.size();
  // One step left or right, a surrogate pair or a CR LF counting as one.
  const auto before = [&](qsizetype p) {
    if (p <= 0) return qsizetype{0};
    if (p >= 2 && ((IsLowSurrogate(text[p - 1].unicode()) &&
                    IsHighSurrogate(text[p - 2].unicode())) ||
                   (text[p - 1] == u'\n' && text[p - 2] == u'\r')))
      return p - 2;
    return p - 1;
  };
  const auto behind = [&](qsizetype p) {
    if (p >= size) return size;
    if (p + 1 < size && ((IsHighSurrogate(text[p].unicode()) &&
                          IsLowSurrogate(text[p + 1].unicode())) ||
                         (text[p] == u'\r' && text[p + 1] == u'\n')))
      return p + 2;
    return p + 1;
  };
  const auto in_row = [&](int row) {
    return PositionInRow(std::clamp(row, 0, rowCount() - 1), XOf(cursor_));
  };

  if (event == QKeySequence::SelectAll) return selectAll();
  if (event == QKeySequence::Copy) return copy();
  if (event == QKeySequence::Cut) {
    copy();
    if (!read_only_ && anchor_ != cursor_) insertPlainText(QString());
    return;
  }
  if (event == QKeySequence::Paste) {
    if (!read_only_) {
      const QMimeData* data = QApplication::clipboard()->mimeData();
      if (data != nullptr && data->hasText()) insertPlainText(data->text());
    }
    return;
  }
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  switch (event->key()) {
    case Qt::Key_Left: return MoveCursor(before(cursor_), shift);
    case Qt::Key_Right: return MoveCursor(behind(cursor_), shift);
    case Qt::Key_Up: return MoveCursor(in_row(RowOf(cursor_) - 1), shift);
    case Qt::Key_Down: return MoveCursor(in_row(RowOf(cursor_) + 1), shift);
    case Qt::Key_PageUp: return MoveCursor(in_row(RowOf(cursor_) - VisibleRows()), shift);
    case Qt::Key_PageDown: return MoveCursor(in_row(RowOf(cursor_) + VisibleRows()), shift);
    case Qt::Key_Home:
      return MoveCursor(ctrl ? 0 : laid_->rows[static_cast<std::size_t>(RowOf(cursor_))], shift);
    case Qt::Key_End: return MoveCursor(ctrl ? size : RowEnd(RowOf(cursor_)), shift);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A memo takes Enter: it never reaches the page's default button.
      if (!read_only_) {
        const qsizetype lf = text.indexOf(u'\n');
        insertPlainText(lf > 0 && text[lf - 1] == u'\r' ? QStringLiteral("\r\n")
                                                         : QStringLiteral("\n"));
      }
      return;
    case Qt::Key_Backspace:
      if (read_only_) return;
      if (anchor_ == cursor_) anchor_ = before(cursor_);
      return insertPlainText(QString());
    case Qt::Key_Delete:
      if (read_only_) return;
      if (anchor_ == cursor_) anchor_ = behind(cursor_);
      return insertPlainText(QString());
    default:
      break;
  }
  const QString typed = event->text();
  if (!typed.isEmpty() && !ctrl && typed.front().isPrint() && event->key() != Qt::Key_Tab &&
      event->key() != Qt::Key_Backtab) {
    if (!read_only_) insertPlainText(typed);
    return;
  }
  event->ignore();
}

void TextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  setFocus(Qt::MouseFocusReason);
  MoveCursor(PositionAt(event->position().toPoint()),
             event->modifiers() & Qt::ShiftModifier);
}

void TextView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  MoveCursor(PositionAt(event->position().toPoint()), true);
}

void TextView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QString& text = laid_->text;
  qsizetype from = PositionAt(event->position().toPoint());
  qsizetype to = from;
  const auto word = [&](qsizetype i) { return !text[i].isSpace(); };
  while (from > 0 && word(from - 1)) --from;
  while (to < text.size() && word(to)) ++to;
  anchor_ = from;
  MoveCursor(to, true);
}

void TextView::inputMethodEvent(QInputMethodEvent* event) {
  if (!read_only_ && !event->commitString().isEmpty()) insertPlainText(event->commitString());
  event->accept();
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return !read_only_;
    case Qt::ImCursorRectangle: {
      const int line = std::max(Widths()->line_height(), 1);
      const int row = RowOf(cursor_) - verticalScrollBar()->value();
      return QRect(kMargin + XOf(cursor_), kMargin + row * line, 1, line)
          .translated(viewport()->pos());
    }
    case Qt::ImCursorPosition:
      return static_cast<int>(cursor_);
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

}  // namespace kelvra::ui
