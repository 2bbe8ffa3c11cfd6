#include "ui/text_controls.h"

#include <QLineEdit>

#include "core/utf8.h"
#include "ui/text_view.h"

namespace kelvra::ui {

namespace {

bool HasSurrogate(const QString& text) {
  for (const QChar c : text)
    if (c.isSurrogate()) return true;
  return false;
}

}  // namespace

QString ToControlText(std::string_view text, const CodePage& code_page) {
  // The general conversion checks every text by converting it back, which
  // for the texts of a novel's size takes a second; the common cases are
  // exact with Qt's own decoders. NUL bytes travel as escapes.
  if (text.find('\0') == std::string_view::npos) {
    const auto size = static_cast<qsizetype>(text.size());
    if (code_page.is_ascii_compatible() && IsAscii(text))
      return QString::fromLatin1(text.data(), size);
    if (code_page.is_utf8() && IsValidUtf8(text)) {
      // Decoders take a byte-order mark at the start for a signature and
      // drop it; here it is a character of the text.
      if (text.starts_with("\xef\xbb\xbf"))
        return QChar(0xFEFF) + ToControlText(text.substr(3), code_page);
      return QString::fromUtf8(text.data(), size);
    }
  }
  const std::u16string units = code_page.ToUtf16Escaped(text, /*escape_nul=*/true);
  return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
}

std::string FromControlText(const QString& text, const CodePage& code_page) {
  // Without surrogates (so without escapes) UTF-8 is Qt's own encoder.
  if (code_page.is_utf8() && !HasSurrogate(text)) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }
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
