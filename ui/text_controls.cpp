#include "ui/text_controls.h"

#include <QLineEdit>
#include <optional>

#include "core/utf8.h"
#include "ui/text_view.h"

namespace kelvra::ui {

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

namespace {

// UTF-8 of a text whose surrogates all stand in pairs (so it holds no
// escapes), written straight into the result: for a novel's size a
// QByteArray in between would double the memory.
std::optional<std::string> Utf8OfPairedText(const QString& text, std::size_t spare) {
  const auto* s = reinterpret_cast<const char16_t*>(text.utf16());
  const qsizetype n = text.size();
  std::size_t length = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (c < 0x80) {
      length += 1;
    } else if (c < 0x800) {
      length += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 &&
               s[i + 1] <= 0xDFFF) {
      length += 4;
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::nullopt;  // a lone surrogate: an escape, or not text
    } else {
      length += 3;
    }
  }
  std::string out;
  out.reserve(length + spare);  // pages not written take no memory
  out.resize(length);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  for (qsizetype i = 0; i < n; ++i) {
    const char32_t c = s[i];
    if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      const char32_t full = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00u);
      *o++ = static_cast<unsigned char>(0xF0 | (full >> 18));
      *o++ = static_cast<unsigned char>(0x80 | ((full >> 12) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | ((full >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (full & 0x3F));
    } else {
      *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string FromControlText(const QString& text, const CodePage& code_page, std::size_t spare) {
  if (code_page.is_utf8()) {
    if (auto utf8 = Utf8OfPairedText(text, spare)) return std::move(*utf8);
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
