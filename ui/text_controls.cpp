#include "ui/text_controls.h"

#include <QLineEdit>
#include <algorithm>
#include <optional>

#include "core/utf8.h"
#include "ui/text_view.h"

namespace kelvra::ui {

QString ToControlText(std::string_view text, const CodePage& code_page) {
  // The general conversion checks every text by converting it back, which
  // for the texts of a novel's size takes a second of processor time; the
  // common cases are exact with Qt's own decoders. NUL bytes travel as
  // escapes.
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
  // Straight into the string shown: a novel's units are not copied again.
  // With room to type into, or the first key into a novel would copy it
  // whole; room not written to takes no memory.
  QString shown;
  code_page.ToUtf16EscapedInto(text, /*escape_nul=*/true, [&](std::size_t size) {
    const auto units = static_cast<qsizetype>(size);
    shown.reserve(units + std::min(units, qsizetype{1} << 20));
    shown.resize(units);
    return reinterpret_cast<char16_t*>(shown.data());
  });
  return shown;
}

namespace {

std::u16string_view Units(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.constData()),
          static_cast<std::size_t>(text.size())};
}

// UTF-8 of a text whose surrogates all stand in pairs (so it holds no
// escapes), written straight into the result: for a novel's size a
// QByteArray in between would double the memory.
std::optional<std::string> Utf8OfPairedText(const QString& text, std::size_t spare) {
  const std::optional<std::size_t> length = Utf8LengthOf(Units(text), /*escapes=*/false);
  if (!length) return std::nullopt;  // a lone surrogate: an escape, or not text
  std::string out;
  out.reserve(*length + spare);  // pages not written take no memory
  out.resize(*length);
  WriteUtf8(Units(text), out.data());
  return out;
}

}  // namespace

std::string FromControlText(const QString& text, const CodePage& code_page, std::size_t spare) {
  if (code_page.is_utf8()) {
    if (auto utf8 = Utf8OfPairedText(text, spare)) return std::move(*utf8);
  }
  std::string bytes;
  code_page.FromUtf16EscapedInto(Units(text), [&](std::size_t size) {
    bytes.reserve(size + spare);  // pages not written take no memory
    bytes.resize(size);
    return bytes.data();
  });
  return bytes;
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
