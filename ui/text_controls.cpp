#include "ui/text_controls.h"

#include <QLineEdit>

#include "ui/text_view.h"

namespace kelvra::ui {

QString ToControlText(std::string_view text, const CodePage& code_page) {
  const std::u16string units = code_page.ToUtf16Escaped(text, /*escape_nul=*/true);
  return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
}

std::string FromControlText(const QString& text, const CodePage& code_page) {
  return code_page.FromUtf16Escaped(std::u16string_view(
      reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
}

std::string ControlText(const QLineEdit* edit, const CodePage& code_page) {
  return FromControlText(edit->text(), code_page);
}

std::string ControlText(const TextView* memo, const CodePage& code_page) {
  return FromControlText(memo->text(), code_page);
}

bool SetControlText(QLineEdit* edit, std::string_view text, const CodePage& code_page) {
  const QString shown = ToControlText(text, code_page);
  if (edit->text() == shown) return false;
  edit->setText(shown);
  return true;
}

bool SetControlText(TextView* memo, std::string_view text, const CodePage& code_page) {
  const QString shown = ToControlText(text, code_page);
  if (memo->text() == shown) return false;
  memo->setPlainText(shown);
  return true;
}

}  // namespace kelvra::ui
