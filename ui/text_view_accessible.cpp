// What screen readers see of a TextView: its text, caret and selection,
// and edits through the same paths as typing (so they can be undone).
#include <QAccessibleWidget>
#include <QScrollBar>
#include <algorithm>
#include <utility>

#include "ui/text_view.h"

namespace kelvra::ui {
namespace {

// Adapts one TextView to Qt's accessibility interfaces. It keeps no copy of the text or the caret:
// queries read the view as it stands, and edits go through the view's own methods. The interfaces
// count in int where the view counts in qsizetype, hence the casts throughout.
class TextViewAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
 public:
  explicit TextViewAccessible(TextView* view)
      : QAccessibleWidget(view, QAccessible::EditableText) {}

  // With several base classes, each interface lies at its own address inside the object. The cast
  // has to be made here, before the type is lost in void*, or the caller would use the wrong
  // subobject.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
      return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return View()->text();
    return QAccessibleWidget::text(t);
  }

  // Only the value of an editable view is replaced here. Names, descriptions and writes to a
  // read-only view go to the base class.
  void setText(QAccessible::Text t, const QString& text) override {
    if (t != QAccessible::Value || View()->isReadOnly()) return QAccessibleWidget::setText(t, text);
    View()->setPlainText(text);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.multiLine = true;
    state.selectableText = true;
    state.readOnly = View()->isReadOnly();
    state.editable = !View()->isReadOnly();
    return state;
  }

  // QAccessibleTextInterface
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    // The anchor may lie behind the caret, so the ends are sorted: anchor 9 and caret 4 are
    // reported as 4 to 9. With no selection, or an index other than 0, both ends stay 0.
    if (index != 0 || !HasSelection()) return;
    *start = static_cast<int>(std::min(View()->anchorPosition(), View()->cursorPosition()));
    *end = static_cast<int>(std::max(View()->anchorPosition(), View()->cursorPosition()));
  }
  int selectionCount() const override { return HasSelection() ? 1 : 0; }
  // The view holds a single selection, so adding one replaces whatever was selected.
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  // Collapses the selection onto the caret, which stays where it is.
  void removeSelection(int index) override {
    if (index == 0) View()->setSelection(View()->cursorPosition(), View()->cursorPosition());
  }
  // The anchor goes to start and the caret to end, so a start above end selects backwards.
  void setSelection(int index, int start, int end) override {
    if (index == 0) View()->setSelection(start, end);
  }
  int cursorPosition() const override { return static_cast<int>(View()->cursorPosition()); }
  void setCursorPosition(int position) override { View()->setSelection(position, position); }
  // The parts asked for, never the whole text: a mirror maps what it gives.
  QString text(int start, int end) const override {
    const auto size = static_cast<int>(View()->textSize());
    // The end is clamped against the clamped start, so a reversed range gives an empty string
    // instead of a negative length.
    start = std::clamp(start, 0, size);
    end = std::clamp(end, start, size);
    return View()->TextBetween(start, end);
  }
  // Finds the unit around the offset, then the unit that holds the position just before it. In
  // "ab\ncd" with lines, offset 4 lies in [3, 5), so position 2 is looked up and [0, 3) is
  // returned, break included.
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                           int* end) const override {
    const auto [from, to] = Unit(offset, type);
    if (from <= 0) return Empty(start, end);
    return Give(Unit(static_cast<int>(from) - 1, type), start, end);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                          int* end) const override {
    const auto [from, to] = Unit(offset, type);
    // A unit's end is also the start of the next one, so it can be looked up directly, unless it
    // is already the end of the text.
    if (to >= View()->textSize()) return Empty(start, end);
    return Give(Unit(static_cast<int>(to), type), start, end);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                       int* end) const override {
    return Give(Unit(offset, type), start, end);
  }
  int characterCount() const override { return static_cast<int>(View()->textSize()); }
  QRect characterRect(int offset) const override {
    TextView* view = View();
    QRect rect = view->CursorRect(offset);
    const QRect next = view->CursorRect(offset + 1);
    // CursorRect gives a caret-wide box, so it is stretched to the pixel before the next caret:
    // carets at x 10 and 18 make a box from 10 to 17. At the end of a row the next caret is on
    // another row and the box stays caret-wide.
    if (next.top() == rect.top() && next.left() > rect.left()) rect.setRight(next.left() - 1);
    return QRect(view->viewport()->mapToGlobal(rect.topLeft()), rect.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    TextView* view = View();
    return static_cast<int>(view->PositionAt(view->viewport()->mapFromGlobal(point)));
  }
  // Puts the caret at the start, which also drops the selection. The end is not used.
  void scrollToSubstring(int start, int) override { View()->setSelection(start, start); }
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return QString();
  }

  // QAccessibleEditableTextInterface
  void deleteText(int start, int end) override { replaceText(start, end, QString()); }
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  // Deletion and insertion both come here, as a replacement by nothing and as a replacement of an
  // empty range, so this one read-only check covers all three. insertPlainText replaces the
  // selection, which must therefore be set first.
  void replaceText(int start, int end, const QString& text) override {
    if (View()->isReadOnly()) return;
    View()->setSelection(start, end);
    View()->insertPlainText(text);
  }

 private:
  // The cast is unchecked and relies on MakeAccessible creating this object only for a TextView.
  TextView* View() const { return static_cast<TextView*>(widget()); }
  bool HasSelection() const { return View()->anchorPosition() != View()->cursorPosition(); }

  // The unit of `type` that holds text[offset].
  std::pair<qsizetype, qsizetype> Unit(int offset, QAccessible::TextBoundaryType type) const {
    const qsizetype size = View()->textSize();
    const qsizetype at = std::clamp<qsizetype>(offset, 0, size);
    switch (type) {
      case QAccessible::CharBoundary:
        // At the end of the text this gives an empty range there, not one past the end.
        return {at, std::min(size, at + 1)};
      case QAccessible::WordBoundary:
        return View()->WordAt(at);
      case QAccessible::NoBoundary:
        return {0, size};
      default:
        // Sentences, paragraphs and lines: the line between breaks.
        return View()->LineAt(at);
    }
  }
  QString Give(std::pair<qsizetype, qsizetype> unit, int* start, int* end) const {
    *start = static_cast<int>(unit.first);
    *end = static_cast<int>(unit.second);
    return View()->TextBetween(unit.first, unit.second);
  }
  // Offsets of -1 tell a missing unit from an empty one, which has a real position.
  static QString Empty(int* start, int* end) {
    *start = *end = -1;
    return QString();
  }
};

// Qt asks the factories for an object's class name and then for those of its base classes, so a
// subclass of TextView gets this interface too unless another factory answers first. A null result
// lets Qt go on looking.
QAccessibleInterface* MakeAccessible(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String(TextView::staticMetaObject.className()) && object != nullptr &&
      object->isWidgetType())
    return new TextViewAccessible(static_cast<TextView*>(object));
  return nullptr;
}

}  // namespace

void InstallTextViewAccessibility() {
  // The static's initialiser runs once, so repeated calls do not install the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(MakeAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace kelvra::ui
