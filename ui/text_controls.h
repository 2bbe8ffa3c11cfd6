// Working text in text controls.
//
// Controls hold QString; the window's operations work on working text, the
// bytes of the working code page. The conversion is lossless both ways:
// bytes that do not decode, and NUL bytes, travel as the lone surrogates
// U+DC00 + byte (CodePage::ToUtf16Escaped). A multi-line control (TextView)
// keeps every UTF-16 unit it is given, line breaks as they are.
//
// Setting a control to the text it already holds is no change: nothing is
// set and no change signal is emitted.
#ifndef KELVRA_UI_TEXT_CONTROLS_H_
#define KELVRA_UI_TEXT_CONTROLS_H_

#include <QString>
#include <string>
#include <string_view>

#include "core/codepage.h"

class QLineEdit;

namespace kelvra::ui {

class TextView;

// Working text to a QString and back.
QString ToControlText(std::string_view text, const CodePage& code_page);
// `spare`: room kept for that many more bytes where it costs no copy (UTF-8
// texts without escapes), so the bytes can grow in place.
std::string FromControlText(const QString& text, const CodePage& code_page,
                            std::size_t spare = 0);

// The control's text as working text.
std::string ControlText(const QLineEdit* edit, const CodePage& code_page);
std::string ControlText(const TextView* memo, const CodePage& code_page);

// Sets the control's text; returns false (and touches nothing) when the
// control holds that text already.
bool SetControlText(QLineEdit* edit, std::string_view text, const CodePage& code_page);
bool SetControlText(TextView* memo, std::string_view text, const CodePage& code_page);

}  // namespace kelvra::ui

#endif  // KELVRA_UI_TEXT_CONTROLS_H_
