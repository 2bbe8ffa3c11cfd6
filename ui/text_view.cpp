#include "ui/text_view.h"

#include "core/utf8.h"
#include "ui/background.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextCharFormat>
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

namespace kelvra::ui {

void InstallTextViewAccessibility();  // text_view_accessible.cpp

namespace {

// Space between the frame and the text, as the memos had.
constexpr int kMargin = 2;
// Advances are kept in 1/64 pixels so sums of many stay exact.
constexpr int kUnit = 64;
// Undo forgets its oldest steps once they hold more characters than this:
// enough to take back wiping a loaded 50 MiB text, and no more.
constexpr qsizetype kUndoCharacters = qsizetype{64} << 20;
// How far around the caret word breaks and the input method's surrounding
// text look: lines can be megabytes long.
constexpr qsizetype kContext = 2048;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000 || c == 0xA0; }

// constData, not utf16: a mirror's text is the source's units lent with
// fromRawData, and utf16() would copy it whole to end it with a zero.
const char16_t* Units(const QString& text) {
  return reinterpret_cast<const char16_t*>(text.constData());
}

// Mirrors wrap a whole new text of this many units on the GUI thread, at
// once; larger ones on a worker.
constexpr qsizetype kInlineLayLimit = 256 * 1024;

// Appends to `rows` the starts of the rows of s[begin, end) after the first
// (begin itself is a row start the caller has recorded). A line break ends
// a row; a row wider than `width` breaks after its last blank, or before the
// character that does not fit when it has none. Stops early at the first
// row start for which `stop` says yes, and returns it (else `end`).
template <typename Stop>
qsizetype WrapRange(const char16_t* s, qsizetype begin, qsizetype end, const CharWidths& widths,
                    int width, std::vector<qsizetype>& rows, Stop stop) {
  const long long limit = static_cast<long long>(std::max(width, 1)) * kUnit;
  qsizetype row_start = begin;
  qsizetype last_break = -1;
  long long x = 0;
  for (qsizetype i = begin; i < end; ++i) {
    const char16_t c = s[i];
    if (c == u'\n') {
      rows.push_back(i + 1);
      if (stop(i + 1)) return i + 1;
      row_start = i + 1;
      last_break = -1;
      x = 0;
      continue;
    }
    const long long next = widths.Advance(x, s, i, end);
    if (next > limit && i > row_start && c != u' ') {
      qsizetype at = last_break > row_start ? last_break : i;
      // A surrogate pair stays on one row.
      if (at == i && IsLowSurrogate(c) && at - 1 > row_start && IsHighSurrogate(s[at - 1])) --at;
      rows.push_back(at);
      if (stop(at)) return at;
      row_start = at;
      last_break = -1;
      x = 0;
      for (qsizetype j = at; j < i; ++j) x = widths.Advance(x, s, j, end);
      // The character that did not fit is measured again on the new row:
      // after a blank break it may still not fit there.
      --i;
      continue;
    }
    x = next;
    if (c == u' ' || c == u'\t') last_break = i + 1;
  }
  return end;
}

// Texts from this many units on are wrapped a piece per core: a 50 MiB
// novel takes 160 ms on one, too long for a redo or a paste to hold up the
// window.
constexpr qsizetype kLayPieceUnits = qsizetype{1} << 20;

// Appends to `rows` the row starts of s[begin, end) after `begin`, as
// WrapRange does without a stop: in pieces on up to eight threads where the
// range is large. Pieces end right after a line break, where a row starts
// afresh: each is wrapped alone exactly as within the whole.
void WrapAll(const char16_t* s, qsizetype begin, qsizetype end, const CharWidths& widths, int width,
             std::vector<qsizetype>& rows) {
  const qsizetype size = end - begin;
  const qsizetype cores = std::clamp<qsizetype>(std::thread::hardware_concurrency(), 1, 8);
  const qsizetype parts = std::min(cores, size / kLayPieceUnits);
  std::vector<qsizetype> cuts{begin};
  for (qsizetype k = 1; k < parts; ++k) {
    const char16_t* line_feed =
        std::find(s + std::max(cuts.back(), begin + size / parts * k), s + end, u'\n');
    if (line_feed == s + end) break;
    cuts.push_back(line_feed - s + 1);
  }
  cuts.push_back(end);
  const std::size_t count = cuts.size() - 1;
  std::vector<std::vector<qsizetype>> pieces(count);
  const auto wrap = [&](std::size_t i) {
    pieces[i].reserve(static_cast<std::size_t>((cuts[i + 1] - cuts[i]) / 32 + 1));
    WrapRange(s, cuts[i], cuts[i + 1], widths, width, pieces[i], [](qsizetype) { return false; });
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < count; ++i) threads.emplace_back(wrap, i);
  wrap(0);
  for (std::thread& thread : threads) thread.join();
  std::size_t total = rows.size();
  for (const auto& piece : pieces) total += piece.size();
  rows.reserve(total);
  for (const auto& piece : pieces) rows.insert(rows.end(), piece.begin(), piece.end());
}

std::vector<qsizetype> LayRows(const QString& text, const CharWidths& widths, int width) {
  std::vector<qsizetype> rows{0};
  WrapAll(Units(text), 0, text.size(), widths, width, rows);
  return rows;
}

// The word-break iterator of the GUI thread, made once: making one loads
// the rules and the dictionaries.
icu::BreakIterator* WordBreaker() {
  static const std::unique_ptr<icu::BreakIterator> breaker = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return breaker.get();
}

// Points the word breaker at text[lo, hi) without copying it.
class WordWindow {
 public:
  WordWindow(const QString& text, qsizetype position) {
    const char16_t* s = Units(text);
    lo_ = std::max<qsizetype>(0, position - kContext);
    hi_ = std::min<qsizetype>(text.size(), position + kContext);
    for (qsizetype i = position; i > lo_; --i)
      if (s[i - 1] == u'\n') {
        lo_ = i;
        break;
      }
    for (qsizetype i = position; i < hi_; ++i)
      if (s[i] == u'\n') {
        hi_ = i + 1;
        break;
      }
    breaker_ = WordBreaker();
    if (breaker_ == nullptr) return;
    UErrorCode status = U_ZERO_ERROR;
    utext_ = utext_openUChars(nullptr, reinterpret_cast<const UChar*>(s + lo_), hi_ - lo_, &status);
    breaker_->setText(utext_, status);
    if (U_FAILURE(status)) breaker_ = nullptr;
  }
  ~WordWindow() {
    if (utext_ != nullptr) utext_close(utext_);
  }
  WordWindow(const WordWindow&) = delete;
  WordWindow& operator=(const WordWindow&) = delete;

  qsizetype lo() const { return lo_; }
  qsizetype hi() const { return hi_; }
  // The first boundary after `position`, or hi.
  qsizetype Following(qsizetype position) const {
    if (breaker_ == nullptr || position >= hi_) return hi_;
    const int32_t b = breaker_->following(static_cast<int32_t>(position - lo_));
    return b == icu::BreakIterator::DONE ? hi_ : lo_ + b;
  }
  // The last boundary before `position`, or lo.
  qsizetype Preceding(qsizetype position) const {
    if (breaker_ == nullptr || position <= lo_) return lo_;
    const int32_t b = breaker_->preceding(static_cast<int32_t>(position - lo_));
    return b == icu::BreakIterator::DONE ? lo_ : lo_ + b;
  }
  bool IsBoundary(qsizetype position) const {
    if (breaker_ == nullptr || position <= lo_ || position >= hi_) return true;
    return breaker_->isBoundary(static_cast<int32_t>(position - lo_));
  }

 private:
  icu::BreakIterator* breaker_ = nullptr;
  UText* utext_ = nullptr;
  qsizetype lo_ = 0;
  qsizetype hi_ = 0;
};

// The selection's colours for a colour group. Where the palette gives an
// unfocused box the same highlight as a focused one (Fusion does), the
// highlight is faded into the background so the focus still shows.
std::pair<QColor, QColor> SelectionColours(const QPalette& palette, QPalette::ColorGroup group) {
  const QColor highlight = palette.color(group, QPalette::Highlight);
  if (group != QPalette::Inactive ||
      highlight != palette.color(QPalette::Active, QPalette::Highlight))
    return {highlight, palette.color(group, QPalette::HighlightedText)};
  const QColor base = palette.color(group, QPalette::Base);
  const auto mix = [](int a, int b) { return (2 * a + 3 * b) / 5; };
  return {QColor(mix(highlight.red(), base.red()), mix(highlight.green(), base.green()),
                 mix(highlight.blue(), base.blue())),
          palette.color(group, QPalette::Text)};
}

QString MenuText(const char* text, QKeySequence::StandardKey key) {
  // Qt's own context and texts, so its translations apply.
  QString label = QCoreApplication::translate("QWidgetTextControl", text);
  const QKeySequence sequence(key);
  if (!sequence.isEmpty()) label += u'\t' + sequence.toString(QKeySequence::NativeText);
  return label;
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
    if (u == u'\n' || u == u'\r' || u == u'\t') {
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
  // Tab stops every eight average characters, as platform edit boxes set
  // them; eight blanks would be narrower than most words.
  tab_ = std::max(1, 8 * static_cast<int>(std::lround(metrics.averageCharWidth() * kUnit)));
  line_height_ = static_cast<int>(std::ceil(metrics.lineSpacing()));
  ascent_ = static_cast<int>(std::ceil(metrics.ascent()));
}

CharWidths::CharWidths(const CharWidths& base, const AsciiMap& map) : CharWidths(base) {
  for (std::size_t c = 0; c < map.size(); ++c) widths_[c] = base.widths_[map[c]];
}

TextView::TextView(QWidget* parent) : QAbstractScrollArea(parent) {
  InstallTextViewAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, true);
  setInputMethodHints(Qt::ImhMultiLine);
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
    widths_ = mirror_ != nullptr ? std::make_shared<const CharWidths>(*table, map_) : table;
  }
  return widths_;
}

int TextView::WrapWidth() const {
  int width = contentsRect().width();
  if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
    width -= verticalScrollBar()->sizeHint().width();
  return std::max(1, width - 2 * kMargin);
}

std::shared_ptr<const LaidText> TextView::Lay(QString text, const CharWidths& widths, int width) {
  auto laid = std::make_shared<LaidText>();
  laid->text = std::move(text);
  laid->width = width;
  laid->rows = LayRows(laid->text, widths, width);
  return laid;
}

void TextView::setReadOnly(bool read_only) {
  read_only_ = read_only;
  setAttribute(Qt::WA_InputMethodEnabled, !read_only);
  RestartBlink();
  viewport()->update();
}

void TextView::setPlainText(const QString& text) {
  if (text == text_) return;
  SetWholeText(text, nullptr, EditKind::kWhole);
}

void TextView::SetLaidText(std::shared_ptr<const LaidText> laid) {
  if (laid->text == text_) return;
  SetWholeText(laid->text, laid->width == WrapWidth() ? &laid->rows : nullptr, EditKind::kWhole);
}

void TextView::SetWholeText(const QString& text, const std::vector<qsizetype>* rows,
                            EditKind kind) {
  if (mirror_ != nullptr) Unmirror();
  if (kind != EditKind::kNone) Record(0, text_, text.size(), kind);
  const qsizetype old_size = text_.size();
  QString old_text = std::exchange(text_, text);
  if (rows != nullptr) {
    rows_ = *rows;
  } else {
    rows_ = LayRows(text_, *Widths(), WrapWidth());
  }
  width_ = WrapWidth();
  anchor_ = cursor_ = 0;
  column_ = -1;
  verticalScrollBar()->setValue(0);
  UpdateScrollBar();
  viewport()->update();
  if (QAccessible::isActive()) {
    QAccessibleTextUpdateEvent update(this, 0, old_size > 0 ? old_text : QString(), text_);
    QAccessible::updateAccessibility(&update);
  }
  old_text = QString();  // the old text goes before anyone hears of the new
  emit replaced();
  emit textChanged();
}

void TextView::Relayout() {
  if (width_ == WrapWidth()) return;
  const int first = verticalScrollBar()->value();
  const qsizetype top = rows_[static_cast<std::size_t>(std::clamp(first, 0, rowCount() - 1))];
  width_ = WrapWidth();
  rows_ = LayRows(text_, *Widths(), width_);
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
  const auto it = std::upper_bound(rows_.begin(), rows_.end(), position);
  return static_cast<int>(it - rows_.begin()) - 1;
}

qsizetype TextView::RowEnd(int row) const {
  const qsizetype start = rows_[static_cast<std::size_t>(row)];
  qsizetype end = static_cast<std::size_t>(row) + 1 < rows_.size()
                      ? rows_[static_cast<std::size_t>(row) + 1]
                      : text_.size();
  if (end > start && text_[end - 1] == u'\n') {
    --end;
    if (end > start && text_[end - 1] == u'\r') --end;
  }
  return end;
}

int TextView::XOf(qsizetype position) const { return XIn(RowOf(position), position); }

int TextView::XIn(int row, qsizetype position) const {
  const CharWidths& widths = *Widths();
  long long x = 0;
  const char16_t* s = Units(text_);
  for (qsizetype i = rows_[static_cast<std::size_t>(row)]; i < position; ++i)
    x = widths.Advance(x, s, i, text_.size());
  return static_cast<int>(x / kUnit);
}

QRect TextView::CursorRect(qsizetype position) const {
  const int line = std::max(Widths()->line_height(), 1);
  const int row = RowOf(std::clamp<qsizetype>(position, 0, text_.size()));
  return QRect(kMargin + XIn(row, position), kMargin + (row - verticalScrollBar()->value()) * line,
               1, line);
}

qsizetype TextView::PositionAt(const QPoint& point) const {
  const int line = std::max(Widths()->line_height(), 1);
  const int offset = point.y() - kMargin;
  // Rounded down also above the first row shown.
  const int rows = offset >= 0 ? offset / line : -((-offset + line - 1) / line);
  const int row = verticalScrollBar()->value() + rows;
  if (row < 0) return 0;
  if (row >= rowCount()) return text_.size();
  return PositionInRow(row, point.x() - kMargin);
}

qsizetype TextView::PositionInRow(int row, int x_pixels, bool floor) const {
  const CharWidths& widths = *Widths();
  const qsizetype end = RowEnd(row);
  const long long target = static_cast<long long>(x_pixels) * kUnit;
  long long x = 0;
  qsizetype i = rows_[static_cast<std::size_t>(row)];
  const char16_t* s = Units(text_);
  for (; i < end; ++i) {
    const long long next = widths.Advance(x, s, i, text_.size());
    if ((floor ? next : x + (next - x) / 2) > target) break;
    x = next;
  }
  if (i > 0 && i < text_.size() && IsLowSurrogate(s[i]) && IsHighSurrogate(s[i - 1])) --i;
  return i;
}

qsizetype TextView::Before(qsizetype p) const {
  if (p <= 0) return 0;
  const char16_t* s = Units(text_);
  if (p >= 2 && ((IsLowSurrogate(s[p - 1]) && IsHighSurrogate(s[p - 2])) ||
                 (s[p - 1] == u'\n' && s[p - 2] == u'\r')))
    return p - 2;
  return p - 1;
}

qsizetype TextView::Behind(qsizetype p) const {
  const qsizetype size = text_.size();
  if (p >= size) return size;
  const char16_t* s = Units(text_);
  if (p + 1 < size &&
      ((IsHighSurrogate(s[p]) && IsLowSurrogate(s[p + 1])) || (s[p] == u'\r' && s[p + 1] == u'\n')))
    return p + 2;
  return p + 1;
}

std::pair<qsizetype, qsizetype> TextView::WordAt(qsizetype position) const {
  if (text_.isEmpty()) return {0, 0};
  position = std::clamp<qsizetype>(position, 0, text_.size() - 1);
  const WordWindow words(text_, position);
  const qsizetype from = words.IsBoundary(position) ? position : words.Preceding(position);
  return {from, words.Following(position)};
}

std::pair<qsizetype, qsizetype> TextView::LineAt(qsizetype position) const {
  const qsizetype lf = position > 0 ? text_.lastIndexOf(u'\n', position - 1) : -1;
  const qsizetype next = text_.indexOf(u'\n', position);
  return {lf + 1, next < 0 ? text_.size() : next + 1};
}

qsizetype TextView::WordRight(qsizetype position) const {
  if (position >= text_.size()) return text_.size();
  // To the start of the next word: blanks after a word are passed over,
  // a line's end is a stop of its own.
  const WordWindow words(text_, position);
  const char16_t* s = Units(text_);
  qsizetype b = words.Following(position);
  while (b < words.hi() && IsBlank(s[b])) b = words.Following(b);
  return b;
}

qsizetype TextView::WordLeft(qsizetype position) const {
  if (position <= 0) return 0;
  const WordWindow words(text_, position - 1);
  const char16_t* s = Units(text_);
  qsizetype b = words.Preceding(position);
  while (b > words.lo() && IsBlank(s[b])) b = words.Preceding(b);
  return b;
}

void TextView::MoveCursor(qsizetype position, bool keep_anchor, bool keep_column) {
  cursor_ = std::clamp<qsizetype>(position, 0, text_.size());
  if (!keep_anchor) anchor_ = cursor_;
  if (!keep_column) column_ = -1;
  join_ = false;
  EnsureCursorVisible();
  RestartBlink();
  NotifyCursor();
  viewport()->update();
}

void TextView::setSelection(qsizetype anchor, qsizetype cursor) {
  anchor_ = std::clamp<qsizetype>(anchor, 0, text_.size());
  MoveCursor(cursor, true);
}

void TextView::NotifyCursor() {
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
  if (QAccessible::isActive()) {
    QAccessibleTextCursorEvent moved(this, static_cast<int>(cursor_));
    QAccessible::updateAccessibility(&moved);
    QAccessibleTextSelectionEvent selected(this, static_cast<int>(std::min(anchor_, cursor_)),
                                           static_cast<int>(std::max(anchor_, cursor_)));
    QAccessible::updateAccessibility(&selected);
  }
}

void TextView::EnsureCursorVisible() {
  const int row = RowOf(cursor_);
  const int first = verticalScrollBar()->value();
  const int visible = VisibleRows();
  if (row < first)
    verticalScrollBar()->setValue(row);
  else if (row >= first + visible)
    verticalScrollBar()->setValue(row - visible + 1);
}

void TextView::Record(qsizetype from, const QString& removed, qsizetype inserted, EditKind kind) {
  if (read_only_ || !undo_enabled_) return;
  for (const Step& step : redo_) kept_ -= step.text.size();
  redo_.clear();
  if (join_ && !undo_.empty()) {
    Step& last = undo_.back();
    if (kind == EditKind::kTyping && last.kind == kind && removed.isEmpty() &&
        from == last.position + last.length) {
      last.length += inserted;
      return;
    }
    if (kind == EditKind::kBackspace && last.kind == kind && inserted == 0 && last.length == 0 &&
        from + removed.size() == last.position) {
      last.text.prepend(removed);
      last.position = from;
      kept_ += removed.size();
      TrimUndo();
      return;
    }
    if (kind == EditKind::kDelete && last.kind == kind && inserted == 0 && last.length == 0 &&
        from == last.position) {
      last.text.append(removed);
      kept_ += removed.size();
      TrimUndo();
      return;
    }
  }
  undo_.push_back(Step{from, removed, inserted, kind});
  kept_ += removed.size();
  TrimUndo();
  join_ = kind == EditKind::kTyping || kind == EditKind::kBackspace || kind == EditKind::kDelete;
}

void TextView::TrimUndo() {
  while (kept_ > kUndoCharacters && !undo_.empty()) {
    kept_ -= undo_.front().text.size();
    undo_.pop_front();
  }
}

void TextView::setUndoRedoEnabled(bool enabled) {
  undo_enabled_ = enabled;
  if (enabled) return;
  undo_.clear();
  redo_.clear();
  kept_ = 0;
}

void TextView::undo() { Revert(undo_, redo_, /*undoing=*/true); }

void TextView::redo() { Revert(redo_, undo_, /*undoing=*/false); }

// Puts back the last step of `from`, and keeps what it replaced as the last
// step of `to`: undo and redo are the same move between the two stacks.
void TextView::Revert(std::deque<Step>& from, std::deque<Step>& to, bool undoing) {
  if (from.empty() || read_only_) return;
  Step step = std::move(from.back());
  from.pop_back();
  kept_ -= step.text.size();
  const qsizetype end = std::min(step.position + step.length, text_.size());
  QString taken = text_.mid(step.position, end - step.position);
  kept_ += taken.size();
  to.push_back(Step{step.position, std::move(taken), step.text.size(), step.kind});
  if (step.kind == EditKind::kWhole) {
    SetWholeText(step.text, nullptr, EditKind::kNone);
  } else {
    Replace(step.position, end, step.text, EditKind::kNone);
    // Undoing a forward delete keeps the caret in front of what it took.
    const bool before = undoing && step.kind == EditKind::kDelete;
    MoveCursor(step.position + (before ? 0 : step.text.size()), false);
  }
  join_ = false;
}

void TextView::Replace(qsizetype from, qsizetype to, const QString& with, EditKind kind) {
  from = std::clamp<qsizetype>(from, 0, text_.size());
  to = std::clamp<qsizetype>(to, from, text_.size());
  if (from == to && with.isEmpty()) return;
  Relayout();  // the rows kept must be for the width the view has now
  const bool tell = QAccessible::isActive();
  const QString removed = text_.mid(from, to - from);
  if (kind != EditKind::kNone) Record(from, removed, with.size(), kind);

  if (from == 0 && to == text_.size())
    text_ = with;
  else
    text_.replace(from, to - from, with);
  const qsizetype edit_end = from + with.size();
  Rewrap(from, to, with.size());
  anchor_ = cursor_ = edit_end;
  column_ = -1;
  UpdateScrollBar();
  EnsureCursorVisible();
  RestartBlink();
  viewport()->update();
  if (tell) {
    QAccessibleTextUpdateEvent update(this, static_cast<int>(from), removed, with);
    QAccessible::updateAccessibility(&update);
  }
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
  emit edited(from, removed, with.size());
  emit textChanged();
}

void TextView::Rewrap(qsizetype from, qsizetype to, qsizetype inserted) {
  // A row's end depends on the text up to the character that did not fit
  // on it, which lies at most at the start of the row after next. So rows
  // are rewrapped from the row before the edit's row, or two before when
  // the edit starts a row, until a row starts where an old row started, at
  // or after the edit: from there on the old rows hold, moved.
  const int edit_row = RowOf(from);
  const int first_row =
      std::max(0, edit_row - (from == rows_[static_cast<std::size_t>(edit_row)] ? 2 : 1));
  const qsizetype start = rows_[static_cast<std::size_t>(first_row)];
  const qsizetype delta = inserted - (to - from);
  const qsizetype edit_end = from + inserted;
  const auto old_after = std::lower_bound(rows_.begin(), rows_.end(), to);
  auto resync = rows_.end();
  std::vector<qsizetype> fresh{start};
  // A large insertion (a paste, a redo) is wrapped in pieces up to its last
  // line break, after which rows start afresh; the rest as any edit.
  qsizetype wrapped = start;
  if (edit_end - start >= 2 * kLayPieceUnits) {
    const char16_t* s = Units(text_);
    const char16_t* line_feed = std::find(std::make_reverse_iterator(s + edit_end),
                                          std::make_reverse_iterator(s + start), u'\n')
                                    .base();
    if (line_feed - s > start) {
      wrapped = line_feed - s;
      WrapAll(s, start, wrapped, *Widths(), width_, fresh);
    }
  }
  WrapRange(Units(text_), wrapped, text_.size(), *Widths(), width_, fresh, [&](qsizetype p) {
    if (p < edit_end) return false;
    const auto it = std::lower_bound(old_after, rows_.end(), p - delta);
    if (it == rows_.end() || *it != p - delta) return false;
    resync = it;
    return true;
  });
  const auto begin = rows_.begin() + first_row;
  if (resync != rows_.end()) {
    for (auto it = resync + 1; it != rows_.end(); ++it) *it += delta;
    const auto at = rows_.erase(begin, resync + 1);
    rows_.insert(at, fresh.begin(), fresh.end());
  } else {
    rows_.erase(begin, rows_.end());
    rows_.insert(rows_.end(), fresh.begin(), fresh.end());
  }
}

QString TextView::Shown(QString text) const {
  if (mirror_ == nullptr) return text;
  char16_t* unit = reinterpret_cast<char16_t*>(text.data());
  const char16_t* const end = unit + text.size();
  for (; unit != end; ++unit)
    if (*unit < 0x80) *unit = map_[*unit];
  return text;
}

void TextView::Mirror(const TextView* source, const AsciiMap& map) {
  if (source == mirror_ && map == map_) return;
  Unmirror();
  own_read_only_ = read_only_;
  setReadOnly(true);
  setUndoRedoEnabled(false);
  mirror_ = source;
  map_ = map;
  widths_.reset();
  links_ << connect(source, &TextView::edited, this, &TextView::SourceEdited)
         << connect(source, &TextView::replaced, this, &TextView::SourceReplaced)
         << connect(source, &QObject::destroyed, this, [this] {
              // The source's text is gone already: nothing of it is read.
              text_ = QString();
              Unmirror();
            });
  SourceReplaced();
}

void TextView::Unmirror() {
  if (mirror_ == nullptr) return;
  for (const QMetaObject::Connection& link : links_) disconnect(link);
  links_.clear();
  mirror_ = nullptr;
  widths_.reset();
  setReadOnly(own_read_only_);
  lay_pending_ = false;  // a wrap still running is dropped when it ends
  ++lays_;
  // The lent text goes; the view is empty until it is given a text.
  text_ = QString();
  rows_.assign(1, 0);
  anchor_ = cursor_ = 0;
  width_ = WrapWidth();
  UpdateScrollBar();
  viewport()->update();
  emit textChanged();
}

void TextView::Follow() {
  const QString& source = mirror_->text_;
  text_ = QString::fromRawData(source.constData(), source.size());
}

void TextView::SourceReplaced() {
  const QString& source = mirror_->text_;
  ++lays_;
  anchor_ = cursor_ = 0;
  column_ = -1;
  verticalScrollBar()->setValue(0);
  width_ = WrapWidth();
  if (source.size() <= kInlineLayLimit) {
    lay_pending_ = false;
    Follow();
    rows_ = LayRows(text_, *Widths(), width_);
  } else {
    // Shown empty until its rows come; the worker holds the text, so the
    // source copies it once if it is edited meanwhile.
    lay_pending_ = true;
    text_ = QString();
    rows_.assign(1, 0);
    laid_size_ = source.size();
    dirty_from_ = -1;
    if (!lay_jobs_) lay_jobs_ = std::make_unique<BackgroundJobs>();
    lay_jobs_->Start([this, lay = lays_, text = source, widths = Widths(), width = width_] {
      auto rows = std::make_shared<std::vector<qsizetype>>(LayRows(text, *widths, width));
      return [this, lay, rows] {
        if (lay != lays_ || mirror_ == nullptr) return;
        lay_pending_ = false;
        Follow();
        rows_ = std::move(*rows);
        if (dirty_from_ >= 0)
          Rewrap(dirty_from_, laid_size_ - dirty_tail_, text_.size() - dirty_tail_ - dirty_from_);
        UpdateScrollBar();
        viewport()->update();
        emit textChanged();
      };
    });
  }
  UpdateScrollBar();
  viewport()->update();
  emit textChanged();
}

void TextView::SourceEdited(qsizetype from, const QString& removed_text, qsizetype inserted) {
  const qsizetype removed = removed_text.size();
  if (lay_pending_) {
    // Folded into one edit of the text being wrapped: from the first unit
    // changed to the last, the units after that the same in both.
    const qsizetype before = mirror_->text_.size() - inserted + removed;
    const qsizetype tail = before - from - removed;
    if (dirty_from_ < 0) {
      dirty_from_ = from;
      dirty_tail_ = tail;
    } else {
      dirty_from_ = std::min(dirty_from_, from);
      dirty_tail_ = std::min(dirty_tail_, tail);
    }
    return;
  }
  Follow();
  if (width_ == WrapWidth())
    Rewrap(from, from + removed, inserted);
  else
    Relayout();
  const qsizetype to = from + removed;
  const auto moved = [&](qsizetype p) {
    return p >= to ? p + inserted - removed : std::min(p, from);
  };
  anchor_ = moved(anchor_);
  cursor_ = moved(cursor_);
  UpdateScrollBar();
  viewport()->update();
  emit textChanged();
}

void TextView::ReplaceSelection(const QString& with, EditKind kind) {
  Replace(std::min(anchor_, cursor_), std::max(anchor_, cursor_), with, kind);
}

void TextView::insertPlainText(const QString& text) { ReplaceSelection(text, EditKind::kOther); }

void TextView::selectAll() {
  anchor_ = 0;
  cursor_ = text_.size();
  join_ = false;
  NotifyCursor();
  viewport()->update();
}

QString TextView::selectedText() const {
  const qsizetype from = std::min(anchor_, cursor_);
  return Shown(text_.mid(from, std::max(anchor_, cursor_) - from));
}

void TextView::copy() const {
  if (anchor_ == cursor_) return;
  QApplication::clipboard()->setText(selectedText());
}

void TextView::cut() {
  copy();
  if (!read_only_ && anchor_ != cursor_) ReplaceSelection(QString(), EditKind::kOther);
}

void TextView::paste() {
  if (read_only_) return;
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  if (mime != nullptr && mime->hasText()) ReplaceSelection(mime->text(), EditKind::kOther);
}

void TextView::moveCursorToEnd() { MoveCursor(text_.size(), false); }

QMenu* TextView::createStandardContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent != nullptr ? parent : this);
  const bool selection = anchor_ != cursor_;
  const auto add = [&](const char* name, const char* text, QKeySequence::StandardKey key,
                       bool enabled, auto slot) {
    QAction* action = menu->addAction(MenuText(text, key));
    action->setObjectName(QString::fromLatin1(name));
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, slot);
  };
  if (!read_only_) {
    add("edit-undo", "&Undo", QKeySequence::Undo, isUndoAvailable(), [this] { undo(); });
    add("edit-redo", "&Redo", QKeySequence::Redo, isRedoAvailable(), [this] { redo(); });
    menu->addSeparator();
    add("edit-cut", "Cu&t", QKeySequence::Cut, selection, [this] { cut(); });
  }
  add("edit-copy", "&Copy", QKeySequence::Copy, selection, [this] { copy(); });
  if (!read_only_) {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    add("edit-paste", "&Paste", QKeySequence::Paste, mime != nullptr && mime->hasText(),
        [this] { paste(); });
    add("edit-delete", "Delete", QKeySequence::UnknownKey, selection,
        [this] { ReplaceSelection(QString(), EditKind::kOther); });
  }
  menu->addSeparator();
  add("select-all", "Select All", QKeySequence::SelectAll, !text_.isEmpty(),
      [this] { selectAll(); });
  return menu;
}

void TextView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  emit contextMenuAboutToShow(menu);
  // From the keyboard the menu opens at the caret.
  menu->popup(event->reason() == QContextMenuEvent::Keyboard
                  ? viewport()->mapToGlobal(CursorRect(cursor_).bottomLeft())
                  : event->globalPos());
}

void TextView::DrawRun(QPainter& painter, int row, qsizetype from, qsizetype to, int y,
                       int shift) const {
  // Each stretch between tabs is drawn where the advances put it, so what
  // is drawn is where clicks and selections land.
  const CharWidths& widths = *Widths();
  const char16_t* s = Units(text_);
  long long x = 0;
  qsizetype i = rows_[static_cast<std::size_t>(row)];
  for (; i < from; ++i) x = widths.Advance(x, s, i, text_.size());
  const int baseline = y + widths.ascent();
  while (i < to) {
    qsizetype j = i;
    while (j < to && s[j] != u'\t') ++j;
    if (j > i)
      painter.drawText(QPointF(kMargin + shift + static_cast<double>(x) / kUnit, baseline),
                       Shown(text_.mid(i, j - i)));
    for (; i < j; ++i) x = widths.Advance(x, s, i, text_.size());
    if (i < to) x = widths.Advance(x, s, i++, text_.size());
  }
}

void TextView::paintEvent(QPaintEvent*) {
  Relayout();
  QPainter painter(viewport());
  const CharWidths& widths = *Widths();
  const int line = std::max(widths.line_height(), 1);
  const int first = verticalScrollBar()->value();
  const int last = std::min(rowCount(), first + viewport()->height() / line + 2);
  const qsizetype sel_from = std::min(anchor_, cursor_);
  const qsizetype sel_to = std::max(anchor_, cursor_);
  const QPalette& pal = palette();
  // An unfocused box shows its selection as platform boxes do, in the
  // inactive colours.
  const QPalette::ColorGroup group = !isEnabled() ? QPalette::Disabled
                                     : hasFocus() ? QPalette::Active
                                                  : QPalette::Inactive;
  painter.setFont(font());
  const int cursor_row = RowOf(cursor_);
  int preedit_width = 0;
  if (!preedit_.isEmpty())
    preedit_width = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(preedit_)));
  for (int row = first; row < last; ++row) {
    const int y = kMargin + (row - first) * line;
    const qsizetype start = rows_[static_cast<std::size_t>(row)];
    const qsizetype end = RowEnd(row);
    painter.setPen(pal.color(group, QPalette::Text));
    if (!preedit_.isEmpty() && row == cursor_row) {
      DrawRun(painter, row, start, cursor_, y, 0);
      DrawRun(painter, row, cursor_, end, y, preedit_width);
      // The composition, underlined as input methods expect, with the
      // backgrounds its formats ask for.
      const int x = kMargin + XIn(row, cursor_);
      QFontMetricsF metrics(font());
      for (const QTextLayout::FormatRange& range : preedit_formats_) {
        if (!range.format.hasProperty(QTextFormat::BackgroundBrush)) continue;
        const double x1 = x + metrics.horizontalAdvance(preedit_.left(range.start));
        const double x2 = x + metrics.horizontalAdvance(preedit_.left(range.start + range.length));
        painter.fillRect(QRectF(x1, y, x2 - x1, line), range.format.background());
      }
      QFont underlined = font();
      underlined.setUnderline(true);
      painter.setFont(underlined);
      painter.drawText(QPointF(x, y + widths.ascent()), preedit_);
      painter.setFont(font());
      continue;
    }
    DrawRun(painter, row, start, end, y, 0);
    const qsizetype a = std::max(sel_from, start);
    const qsizetype b = std::min(sel_to, end);
    if (a < b || (sel_from < sel_to && sel_from <= end && sel_to > end && end < text_.size())) {
      const int x1 = kMargin + XIn(row, a);
      const int x2 = kMargin + XIn(row, a < b ? b : a) + (sel_to > end ? 4 : 0);
      const QRect band(x1, y, std::max(x2 - x1, 1), line);
      const auto [fill, ink] = SelectionColours(pal, group);
      painter.fillRect(band, fill);
      painter.save();
      painter.setClipRect(band);
      painter.setPen(ink);
      DrawRun(painter, row, start, end, y, 0);
      painter.restore();
    }
  }
  if (hasFocus() && !read_only_ && cursor_row >= first && cursor_row < last) {
    const int y = kMargin + (cursor_row - first) * line;
    int x = kMargin + XOf(cursor_);
    bool shown = caret_on_;
    if (!preedit_.isEmpty()) {
      x +=
          static_cast<int>(QFontMetricsF(font()).horizontalAdvance(preedit_.left(preedit_cursor_)));
      shown = shown && preedit_caret_;
    }
    if (shown) painter.fillRect(QRect(x, y, 1, line), pal.color(group, QPalette::Text));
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
    width_ = WrapWidth();
    rows_ = LayRows(text_, *Widths(), width_);
    UpdateScrollBar();
    viewport()->update();
  }
}

bool TextView::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

bool TextView::event(QEvent* event) {
  // The editing keys belong to the box, not to shortcuts of the window.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    if (key == QKeySequence::Undo || key == QKeySequence::Redo || key == QKeySequence::Copy ||
        key == QKeySequence::Cut || key == QKeySequence::Paste || key == QKeySequence::SelectAll ||
        ((mods & Qt::ControlModifier) &&
         (key->key() == Qt::Key_Y || key->key() == Qt::Key_Z || key->key() == Qt::Key_Left ||
          key->key() == Qt::Key_Right || key->key() == Qt::Key_Backspace ||
          key->key() == Qt::Key_Delete || key->key() == Qt::Key_Home ||
          key->key() == Qt::Key_End))) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void TextView::RestartBlink() {
  caret_on_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (hasFocus() && !read_only_ && flash > 0)
    blink_.start(flash / 2, this);
  else
    blink_.stop();
}

void TextView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blink_.timerId()) {
    caret_on_ = !caret_on_;
    const QRect caret = CursorRect(cursor_);
    viewport()->update(QRect(0, caret.top(), viewport()->width(), caret.height()));
    return;
  }
  if (event->timerId() == drag_scroll_.timerId()) {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + drag_direction_);
    DragTo(drag_point_);
    return;
  }
  QAbstractScrollArea::timerEvent(event);
}

void TextView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  RestartBlink();
  viewport()->update();
}

void TextView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  RestartBlink();
  viewport()->update();
}

void TextView::keyPressEvent(QKeyEvent* event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const qsizetype size = text_.size();
  const bool selection = anchor_ != cursor_;
  const auto in_row = [&](int row) {
    if (column_ < 0) column_ = XOf(cursor_);
    return PositionInRow(std::clamp(row, 0, rowCount() - 1), column_);
  };
  const auto erase = [&](qsizetype to, EditKind kind) {
    if (read_only_) return;
    if (!selection) anchor_ = to;
    ReplaceSelection(QString(), selection ? EditKind::kOther : kind);
  };

  if (event == QKeySequence::Undo) return undo();
  if (event == QKeySequence::Redo || (ctrl && event->key() == Qt::Key_Y) ||
      (ctrl && shift && event->key() == Qt::Key_Z))
    return redo();
  if (event == QKeySequence::SelectAll) return selectAll();
  if (event == QKeySequence::Copy) return copy();
  if (event == QKeySequence::Cut) return cut();
  if (event == QKeySequence::Paste) return paste();
  switch (event->key()) {
    case Qt::Key_Left:
      if (ctrl) return MoveCursor(WordLeft(cursor_), shift);
      if (selection && !shift) return MoveCursor(std::min(anchor_, cursor_), false);
      return MoveCursor(Before(cursor_), shift);
    case Qt::Key_Right:
      if (ctrl) return MoveCursor(WordRight(cursor_), shift);
      if (selection && !shift) return MoveCursor(std::max(anchor_, cursor_), false);
      return MoveCursor(Behind(cursor_), shift);
    case Qt::Key_Up:
      if (RowOf(cursor_) == 0) return MoveCursor(0, shift);
      return MoveCursor(in_row(RowOf(cursor_) - 1), shift, true);
    case Qt::Key_Down:
      if (RowOf(cursor_) == rowCount() - 1) return MoveCursor(size, shift);
      return MoveCursor(in_row(RowOf(cursor_) + 1), shift, true);
    case Qt::Key_PageUp: {
      QScrollBar* bar = verticalScrollBar();
      bar->setValue(bar->value() - VisibleRows());
      return MoveCursor(in_row(RowOf(cursor_) - VisibleRows()), shift, true);
    }
    case Qt::Key_PageDown: {
      QScrollBar* bar = verticalScrollBar();
      bar->setValue(bar->value() + VisibleRows());
      return MoveCursor(in_row(RowOf(cursor_) + VisibleRows()), shift, true);
    }
    case Qt::Key_Home:
      return MoveCursor(ctrl ? 0 : rows_[static_cast<std::size_t>(RowOf(cursor_))], shift);
    case Qt::Key_End:
      return MoveCursor(ctrl ? size : RowEnd(RowOf(cursor_)), shift);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A memo takes Enter: it never reaches the page's default button.
      if (!read_only_) {
        const qsizetype lf = text_.indexOf(u'\n');
        ReplaceSelection(
            lf > 0 && text_[lf - 1] == u'\r' ? QStringLiteral("\r\n") : QStringLiteral("\n"),
            EditKind::kOther);
      }
      return;
    case Qt::Key_Backspace:
      return erase(ctrl ? WordLeft(cursor_) : Before(cursor_), EditKind::kBackspace);
    case Qt::Key_Delete:
      return erase(ctrl ? WordRight(cursor_) : Behind(cursor_), EditKind::kDelete);
    default:
      break;
  }
  const QString typed = event->text();
  if (!typed.isEmpty() && !ctrl && typed.front().isPrint() && event->key() != Qt::Key_Tab &&
      event->key() != Qt::Key_Backtab) {
    if (!read_only_) ReplaceSelection(typed, EditKind::kTyping);
    return;
  }
  event->ignore();
}

void TextView::mousePressEvent(QMouseEvent* event) {
  QClipboard* clipboard = QApplication::clipboard();
  if (event->button() == Qt::MiddleButton && clipboard->supportsSelection() && !read_only_) {
    setFocus(Qt::MouseFocusReason);
    const QString primary = clipboard->text(QClipboard::Selection);
    MoveCursor(PositionAt(event->position().toPoint()), false);
    if (!primary.isEmpty()) ReplaceSelection(primary, EditKind::kOther);
    return;
  }
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  // A click ends a composition where it stands, as the platform's boxes do.
  if (!preedit_.isEmpty()) QGuiApplication::inputMethod()->commit();
  setFocus(Qt::MouseFocusReason);
  word_from_ = word_to_ = -1;
  MoveCursor(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void TextView::DragTo(const QPoint& point) {
  const qsizetype at = PositionAt(point);
  if (word_from_ < 0) return MoveCursor(at, true);
  if (at < word_from_) {
    anchor_ = word_to_;
    MoveCursor(text_.isEmpty() ? 0 : WordAt(at).first, true);
  } else if (at > word_to_) {
    anchor_ = word_from_;
    MoveCursor(WordAt(at - 1).second, true);
  } else {
    anchor_ = word_from_;
    MoveCursor(word_to_, true);
  }
}

void TextView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  drag_point_ = event->position().toPoint();
  // Past the top or the bottom edge the view scrolls on its own, a row at
  // a time, while the button is held.
  drag_direction_ = drag_point_.y() < 0 ? -1 : drag_point_.y() >= viewport()->height() ? 1 : 0;
  if (drag_direction_ != 0) {
    if (!drag_scroll_.isActive()) drag_scroll_.start(50, this);
  } else {
    drag_scroll_.stop();
  }
  DragTo(drag_point_);
}

void TextView::mouseReleaseEvent(QMouseEvent* event) {
  drag_scroll_.stop();
  word_from_ = word_to_ = -1;
  if (event->button() == Qt::LeftButton) OfferSelection();
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void TextView::OfferSelection() const {
  // X11's primary selection: what the mouse selects, the middle button
  // pastes elsewhere.
  QClipboard* clipboard = QApplication::clipboard();
  if (anchor_ != cursor_ && clipboard->supportsSelection())
    clipboard->setText(selectedText(), QClipboard::Selection);
}

void TextView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint point = event->position().toPoint();
  const int line = std::max(Widths()->line_height(), 1);
  const int row = verticalScrollBar()->value() + std::max(0, point.y() - kMargin) / line;
  if (row >= rowCount()) return;
  // The character under the pointer; past a line's end, its last one.
  qsizetype at = PositionInRow(row, point.x() - kMargin, /*floor=*/true);
  if (at == RowEnd(row) && at > rows_[static_cast<std::size_t>(row)]) at = Before(at);
  const auto [from, to] = WordAt(at);
  anchor_ = from;
  MoveCursor(to, true);
  word_from_ = from;
  word_to_ = to;
  OfferSelection();
}

qsizetype TextView::SurroundingStart() const {
  // The caret's line, but no further than kContext: lines can be long.
  const char16_t* s = Units(text_);
  const qsizetype lo = std::max<qsizetype>(0, cursor_ - kContext);
  for (qsizetype i = cursor_; i > lo; --i)
    if (s[i - 1] == u'\n') return i;
  return lo;
}

qsizetype TextView::SurroundingEnd() const {
  const char16_t* s = Units(text_);
  const qsizetype hi = std::min<qsizetype>(text_.size(), cursor_ + kContext);
  for (qsizetype i = cursor_; i < hi; ++i)
    if (s[i] == u'\n') return i;
  return hi;
}

void TextView::inputMethodEvent(QInputMethodEvent* event) {
  if (read_only_) return event->ignore();
  if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
    if (event->replacementLength() > 0) {
      const qsizetype from = cursor_ + event->replacementStart();
      anchor_ = std::clamp<qsizetype>(from, 0, text_.size());
      cursor_ = std::clamp<qsizetype>(from + event->replacementLength(), 0, text_.size());
    }
    ReplaceSelection(event->commitString(), EditKind::kTyping);
  }
  preedit_ = event->preeditString();
  preedit_cursor_ = static_cast<int>(preedit_.size());
  preedit_caret_ = true;
  preedit_formats_.clear();
  for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
    switch (attribute.type) {
      case QInputMethodEvent::Cursor:
        preedit_cursor_ = std::clamp(attribute.start, 0, static_cast<int>(preedit_.size()));
        preedit_caret_ = attribute.length != 0;
        break;
      case QInputMethodEvent::TextFormat: {
        const QTextCharFormat format = attribute.value.value<QTextFormat>().toCharFormat();
        if (format.isValid()) preedit_formats_.append({attribute.start, attribute.length, format});
        break;
      }
      case QInputMethodEvent::Selection:
        // Positions within the surrounding text this view reports.
        if (preedit_.isEmpty()) {
          const qsizetype base = SurroundingStart();
          setSelection(base + attribute.start, base + attribute.start + attribute.length);
        }
        break;
      default:
        break;
    }
  }
  RestartBlink();
  viewport()->update();
  event->accept();
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return !read_only_;
    case Qt::ImReadOnly:
      return read_only_;
    case Qt::ImCursorRectangle: {
      QRect rect = CursorRect(cursor_);
      if (!preedit_.isEmpty())
        rect.translate(static_cast<int>(
                           QFontMetricsF(font()).horizontalAdvance(preedit_.left(preedit_cursor_))),
                       0);
      return rect.translated(viewport()->pos());
    }
    case Qt::ImAnchorRectangle:
      return CursorRect(anchor_).translated(viewport()->pos());
    case Qt::ImFont:
      return font();
    case Qt::ImHints:
      return static_cast<int>(inputMethodHints());
    case Qt::ImSurroundingText: {
      const qsizetype from = SurroundingStart();
      return text_.mid(from, SurroundingEnd() - from);
    }
    case Qt::ImCursorPosition:
      return static_cast<int>(cursor_ - SurroundingStart());
    case Qt::ImAnchorPosition:
      return static_cast<int>(std::clamp(anchor_, SurroundingStart(), SurroundingEnd()) -
                              SurroundingStart());
    case Qt::ImAbsolutePosition:
      return static_cast<qlonglong>(cursor_);
    case Qt::ImTextBeforeCursor: {
      const qsizetype from = SurroundingStart();
      return text_.mid(from, cursor_ - from);
    }
    case Qt::ImTextAfterCursor:
      return text_.mid(cursor_, SurroundingEnd() - cursor_);
    case Qt::ImCurrentSelection: {
      // Input methods ask for it over the session bus; a whole selected
      // novel is not what they need.
      const qsizetype from = std::min(anchor_, cursor_);
      return text_.mid(from, std::min(std::max(anchor_, cursor_) - from, kContext));
    }
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

}  // namespace kelvra::ui
