#include "ui/text_controls.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QVariant>
#include <algorithm>
#include <array>

namespace kelvra::ui {
namespace {

// Dynamic property of a multi-line control that was last set from a text
// with CR LF breaks.
constexpr char kCrLfProperty[] = "kelvraCrLf";

// Characters the text document turns into block separators of its own (a
// line break when read back), whatever they stood for. Every other code
// point, lone surrogates included, comes back from the document unchanged.
constexpr std::array<char16_t, 4> kDocumentSeparators = {u'\r', 0x2029, 0xFDD0, 0xFDD1};

// The index of `c` in kDocumentSeparators, or -1.
int SeparatorIndex(QChar c) {
  const auto* found =
      std::find(kDocumentSeparators.begin(), kDocumentSeparators.end(), c.unicode());
  return found == kDocumentSeparators.end()
             ? -1
             : static_cast<int>(found - kDocumentSeparators.begin());
}

// True when the text has CR LF breaks and no LF without a CR before it.
bool HasOnlyCrLfBreaks(std::string_view text) {
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (i == 0 || text[i - 1] != '\r') return false;
    any = true;
  }
  return any;
}

// What a memo shows for `text`, and whether it stands for CR LF breaks.
QString ToMemoText(std::string_view text, const CodePage& code_page, bool* crlf) {
  *crlf = HasOnlyCrLfBreaks(text);
  QString shown = ToControlText(text, code_page);
  if (*crlf) shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // A separator the document would break the line at is shown as the
  // escapes of the bytes it stands for, so the same bytes come back.
  if (std::none_of(shown.cbegin(), shown.cend(), [](QChar c) { return SeparatorIndex(c) >= 0; }))
    return shown;
  std::array<QString, kDocumentSeparators.size()> escapes;
  QString escaped;
  escaped.reserve(shown.size() + 16);
  for (const QChar c : shown) {
    const int index = SeparatorIndex(c);
    if (index < 0) {
      escaped += c;
      continue;
    }
    QString& escape = escapes[static_cast<std::size_t>(index)];
    if (escape.isEmpty()) {
      const char16_t unit = c.unicode();
      const std::u16string units =
          CodePage::EscapeBytes(code_page.FromUtf16Escaped(std::u16string_view(&unit, 1)));
      escape = QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
    }
    escaped += escape;
  }
  return escaped;
}

QString RawMemoText(const QPlainTextEdit* memo) {
  // toPlainText() would turn no-break spaces into blanks; the raw text only
  // has block separators to undo.
  QString text = memo->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return text;
}

}  // namespace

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

std::string ControlText(const QPlainTextEdit* memo, const CodePage& code_page) {
  QString text = RawMemoText(memo);
  if (memo->property(kCrLfProperty).toBool())
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return FromControlText(text, code_page);
}

bool SetControlText(QLineEdit* edit, std::string_view text, const CodePage& code_page) {
  const QString shown = ToControlText(text, code_page);
  if (edit->text() == shown) return false;
  edit->setText(shown);
  return true;
}

bool SetControlText(QPlainTextEdit* memo, std::string_view text,
                    const CodePage& code_page) {
  bool crlf = false;
  const QString shown = ToMemoText(text, code_page, &crlf);
  const bool was_crlf = memo->property(kCrLfProperty).toBool();
  if (was_crlf == crlf && RawMemoText(memo) == shown) return false;
  // The break style is part of the text: record it before the change
  // signal runs, so a change handler reads the new text back correctly.
  memo->setProperty(kCrLfProperty, crlf);
  memo->setPlainText(shown);
  return true;
}

}  // namespace kelvra::ui
