/*
 * Shows bytes as rows of formatted values, a fixed number of bytes to a row, and lets the user
 * select and copy them. Row numbers, mouse positions and the scroll range are all computed from
 * the byte count, the font and the viewport width, so no layout is stored. The selection is the
 * range between anchor_ and cursor_, in bytes and in either order. Whatever changes the byte
 * count, the size or the font must call UpdateScrollBar, since painting and hit testing start from
 * the scroll bar's value.
 */
#include "ui/byte_values_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <string_view>

#include "core/text_tools.h"

namespace kelvra::ui {
namespace {

// Space between the frame and the text, as the memos have.
constexpr int kMargin = 2;

// One shared empty string stands for no bytes, so bytes_ is never null and can be read without a
// check.
const std::shared_ptr<const std::string>& NoBytes() {
  static const auto none = std::make_shared<const std::string>();
  return none;
}

QString Values(std::string_view bytes) {
  const std::string values = FormatByteValues(bytes);
  return QString::fromLatin1(values.data(), static_cast<qsizetype>(values.size()));
}

}  // namespace

ByteValuesView::ByteValuesView(QWidget* parent) : QAbstractScrollArea(parent), bytes_(NoBytes()) {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  verticalScrollBar()->setSingleStep(1);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

ByteValuesView::~ByteValuesView() = default;

void ByteValuesView::SetOwnBytes(std::shared_ptr<std::string> bytes) {
  SetBytes(std::move(bytes));
  // Set after SetBytes, which clears it. For a null argument bytes_ is now the shared empty
  // string, which must not be edited in place, so own_ stays false.
  own_ = bytes_ != NoBytes();
}

// `at` must lie within 0 to the size; past the end, replace throws. The result is the same whether
// the bytes are changed in place or copied first, only the cost differs.
void ByteValuesView::EditBytes(std::int64_t at, std::int64_t removed, std::string_view inserted) {
  std::shared_ptr<std::string> mine;
  // A count above 1 means someone else still holds the string and would see it change. The cast is
  // allowed because own_ is set only for strings that were created non-const.
  if (own_ && bytes_.use_count() == 1) {
    // Made changeable (SetOwnBytes, or below) and held by no one else.
    mine = std::const_pointer_cast<std::string>(bytes_);
  } else {
    mine = std::make_shared<std::string>(*bytes_);
    bytes_ = mine;
    own_ = true;
  }
  mine->replace(static_cast<std::size_t>(at), static_cast<std::size_t>(removed), inserted);
  const std::int64_t delta = static_cast<std::int64_t>(inserted.size()) - removed;
  // Positions after the removed bytes shift by delta, those inside fall back to `at`, and earlier
  // ones stay. With at 10, 4 bytes removed and 1 inserted, delta is -3: 20 becomes 17, 12 becomes
  // 10, 5 stays 5.
  const auto moved = [&](std::int64_t p) {
    return p >= at + removed ? p + delta : std::min(p, at);
  };
  anchor_ = moved(anchor_);
  cursor_ = moved(cursor_);
  UpdateScrollBar();
  viewport()->update();
}

void ByteValuesView::SetBytes(std::shared_ptr<const std::string> bytes) {
  bytes_ = bytes ? std::move(bytes) : NoBytes();
  own_ = false;
  anchor_ = cursor_ = 0;
  UpdateScrollBar();
  viewport()->update();
}

QString ByteValuesView::text() const { return Values(*bytes_); }

void ByteValuesView::selectAll() {
  anchor_ = 0;
  cursor_ = static_cast<std::int64_t>(bytes_->size());
  viewport()->update();
}

QString ByteValuesView::selectedText() const {
  const auto from = static_cast<std::size_t>(std::min(anchor_, cursor_));
  const auto to = static_cast<std::size_t>(std::max(anchor_, cursor_));
  return Values(std::string_view(*bytes_).substr(from, to - from));
}

void ByteValuesView::copy() const {
  // With nothing selected the clipboard keeps what it has.
  if (anchor_ == cursor_) return;
  // The values are ASCII: handed over as bytes, they take a quarter of
  // the memory a QString of them would.
  const auto from = static_cast<std::size_t>(std::min(anchor_, cursor_));
  const auto to = static_cast<std::size_t>(std::max(anchor_, cursor_));
  const std::string values = FormatByteValues(std::string_view(*bytes_).substr(from, to - from));
  const QByteArray utf8(values.data(), static_cast<qsizetype>(values.size()));
  auto* mime = new QMimeData;
  mime->setData(QStringLiteral("text/plain"), utf8);
  mime->setData(QStringLiteral("text/plain;charset=utf-8"), utf8);
  // The clipboard takes ownership of mime.
  QApplication::clipboard()->setMimeData(mime);
}

// Sized for the widest digit three times plus a space, so the count depends on font and width but
// not on the bytes. With 8 px digits and a 4 px space a value takes 28 px; a 284 px viewport less
// both margins leaves 280, so 10 bytes. A very narrow viewport still gives 1, which keeps the
// divisions by this number valid.
std::int64_t ByteValuesView::BytesPerRow() const {
  const QFontMetrics metrics(font());
  int digit = 1;
  for (char c = '0'; c <= '9'; ++c)
    digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
  const int widest = 3 * digit + metrics.horizontalAdvance(QLatin1Char(' '));
  int width = viewport()->width() - 2 * kMargin;
  return std::max<std::int64_t>(1, width / std::max(widest, 1));
}

std::int64_t ByteValuesView::rowCount() const {
  const auto size = static_cast<std::int64_t>(bytes_->size());
  const std::int64_t per_row = BytesPerRow();
  // Rounds up: 25 bytes at 10 a row are 3 rows. No bytes still count as one row.
  return std::max<std::int64_t>(1, (size + per_row - 1) / per_row);
}

int ByteValuesView::LineHeight() const { return std::max(1, QFontMetrics(font()).lineSpacing()); }

int ByteValuesView::VisibleRows() const {
  // Whole rows only; paintEvent draws one more for the row cut off at the bottom.
  return std::max(1, (viewport()->height() - kMargin) / LineHeight());
}

void ByteValuesView::UpdateScrollBar() {
  const int visible = VisibleRows();
  verticalScrollBar()->setPageStep(visible);
  // A scroll bar counts in int: 2^31 rows are 16 GiB of text at 8 a row.
  const std::int64_t rows = std::min<std::int64_t>(rowCount(), INT32_MAX);
  // The bar's value is the first row shown, so its maximum puts the last row at the bottom: 100
  // rows with 20 visible give 80.
  verticalScrollBar()->setRange(0, static_cast<int>(std::max<std::int64_t>(0, rows - visible)));
}

// Finds the nearest boundary between values, not the value under the point. A point above the text
// counts as the first visible row, one past the last row gives the size, and one right of a row
// gives that row's end.
std::int64_t ByteValuesView::ByteAt(const QPoint& point) const {
  const std::int64_t per_row = BytesPerRow();
  const auto size = static_cast<std::int64_t>(bytes_->size());
  const std::int64_t row =
      verticalScrollBar()->value() + std::max(0, point.y() - kMargin) / LineHeight();
  const std::int64_t start = row * per_row;
  if (start >= size) return size;
  const std::int64_t end = std::min(size, start + per_row);
  const QFontMetrics metrics(font());
  int x = kMargin;
  for (std::int64_t i = start; i < end; ++i) {
    const int w = metrics.horizontalAdvance(
        Values(std::string_view(*bytes_).substr(static_cast<std::size_t>(i), 1)));
    // The left half of a value gives the boundary before it, the right half the one after. For a
    // first value 28 px wide starting at x 2, 15 gives its own index and 16 the next.
    if (point.x() < x + w / 2) return i;
    x += w;
  }
  return end;
}

void ByteValuesView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  const QFontMetrics metrics(font());
  const QPalette& pal = palette();
  const int line = LineHeight();
  const std::int64_t per_row = BytesPerRow();
  const auto size = static_cast<std::int64_t>(bytes_->size());
  const std::int64_t sel_from = std::min(anchor_, cursor_);
  const std::int64_t sel_to = std::max(anchor_, cursor_);
  const std::int64_t first = verticalScrollBar()->value();
  const std::string_view bytes(*bytes_);
  for (std::int64_t row = first; row < first + VisibleRows() + 1; ++row) {
    const std::int64_t start = row * per_row;
    if (start >= size) break;
    const std::int64_t end = std::min(size, start + per_row);
    const int y = kMargin + static_cast<int>(row - first) * line;
    const QString shown = Values(
        bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    painter.setPen(pal.color(QPalette::Text));
    painter.drawText(QPointF(kMargin, y + metrics.ascent()), shown);
    // The part of the selection that falls in this row. At 10 bytes a row, a selection of 15 to 32
    // gives 15 to 20 in row 1, 20 to 30 in row 2 and 30 to 32 in row 3; in row 0 a is 15 and b is
    // 10, so nothing is marked.
    const std::int64_t a = std::max(sel_from, start);
    const std::int64_t b = std::min(sel_to, end);
    if (a < b) {
      const auto width_of = [&](std::int64_t from, std::int64_t to) {
        return metrics.horizontalAdvance(Values(
            bytes.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from))));
      };
      const int x1 = kMargin + width_of(start, a);
      const QRect band(x1, y, width_of(a, b), line);
      painter.fillRect(
          band, pal.color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
      painter.save();
      // The whole row is drawn again from the same origin and clipped to the band, so the
      // highlighted values land exactly on the plain ones.
      painter.setClipRect(band);
      painter.setPen(pal.color(QPalette::HighlightedText));
      painter.drawText(QPointF(kMargin, y + metrics.ascent()), shown);
      painter.restore();
    }
  }
}

void ByteValuesView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A new width changes the bytes per row, and with it the number of rows.
  UpdateScrollBar();
}

void ByteValuesView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    UpdateScrollBar();
    viewport()->update();
  }
}

void ByteValuesView::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::SelectAll) {
    selectAll();
  } else if (event == QKeySequence::Copy) {
    copy();
  } else if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    QAbstractScrollArea::keyPressEvent(event);
  } else {
    // These keys move the view only; cursor_ and the selection stay as they are.
    QScrollBar* bar = verticalScrollBar();
    switch (event->key()) {
      case Qt::Key_Up:
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
      case Qt::Key_Down:
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
      case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
      case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
      case Qt::Key_Home:
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        break;
      case Qt::Key_End:
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        break;
      default:
        // An ignored key event goes on to the parent widget.
        event->ignore();
        return;  // read-only: typing changes nothing
    }
  }
  event->accept();
}

void ByteValuesView::mousePressEvent(QMouseEvent* event) {
  // Other buttons leave the selection alone, so a right click can open the menu on it.
  if (event->button() != Qt::LeftButton) return;
  cursor_ = ByteAt(event->position().toPoint());
  // With Shift the old anchor stays, and the click extends the selection from there.
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = cursor_;
  viewport()->update();
}

void ByteValuesView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPoint at = event->position().toPoint();
  QScrollBar* bar = verticalScrollBar();
  // Dragging outside the viewport scrolls one row per move event. It comes before ByteAt, which
  // reads the scroll bar's value, so the selection reaches into the row just uncovered.
  if (at.y() < 0) bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (at.y() > viewport()->height()) bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  cursor_ = ByteAt(at);
  viewport()->update();
}

void ByteValuesView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy_action = menu.addAction(QStringLiteral("复制"), this, &ByteValuesView::copy);
  // The menu exists only while it is open; at other times keyPressEvent handles these keys.
  copy_action->setShortcut(QKeySequence::Copy);
  copy_action->setEnabled(anchor_ != cursor_);
  QAction* all = menu.addAction(QStringLiteral("全选"), this, &ByteValuesView::selectAll);
  all->setShortcut(QKeySequence::SelectAll);
  all->setEnabled(!bytes_->empty());
  menu.exec(event->globalPos());
}

void ByteValuesView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // The highlight colour in paintEvent depends on hasFocus(), so gaining or losing focus needs a
  // repaint.
  viewport()->update();
}

void ByteValuesView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

}  // namespace kelvra::ui
