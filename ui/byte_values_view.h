// The result box of the character-code page: the byte values of a text,
// formatted only for the rows on screen.
//
// The values of a 50 MiB text are 200 million characters; held as one
// string and wrapped they took seconds per keystroke and half a gigabyte.
// This box holds the bytes alone. Each row shows the values of a fixed
// number of bytes (as many as fit when every value has three digits), so
// any row is found and formatted from its number. The box is read-only;
// selecting goes value by value, and Select All with Copy gives exactly
// FormatByteValues of the bytes.
#ifndef KELVRA_UI_BYTE_VALUES_VIEW_H_
#define KELVRA_UI_BYTE_VALUES_VIEW_H_

#include <QAbstractScrollArea>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kelvra::ui {

class ByteValuesView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit ByteValuesView(QWidget* parent = nullptr);
  ~ByteValuesView() override;

  // Shows the values of `bytes` (null for none); the selection goes.
  void SetBytes(std::shared_ptr<const std::string> bytes);
  // The same, for bytes the view may change in place (EditBytes).
  void SetOwnBytes(std::shared_ptr<std::string> bytes);
  // Replaces `removed` bytes at `at` by `inserted`, in place when the view
  // alone holds its bytes; a selection keeps to the bytes it held.
  void EditBytes(std::int64_t at, std::int64_t removed, std::string_view inserted);
  const std::string& bytes() const { return *bytes_; }

  // The whole formatted text. Builds it: for tests and the clipboard.
  QString text() const;
  QString toPlainText() const { return text(); }
  void selectAll();
  // The values of the selected bytes, formatted.
  QString selectedText() const;
  void copy() const;

  // Bytes per row at the current width.
  std::int64_t BytesPerRow() const;
  std::int64_t rowCount() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int LineHeight() const;
  int VisibleRows() const;
  void UpdateScrollBar();
  // The byte whose value lies at `point` of the viewport (a boundary:
  // 0 to size).
  std::int64_t ByteAt(const QPoint& point) const;

  std::shared_ptr<const std::string> bytes_;
  // bytes_ was given as changeable (SetOwnBytes) or made here.
  bool own_ = false;
  std::int64_t anchor_ = 0;
  std::int64_t cursor_ = 0;
};

}  // namespace kelvra::ui

#endif  // KELVRA_UI_BYTE_VALUES_VIEW_H_
