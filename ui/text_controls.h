// Working text in text controls.
//
// Controls hold QString; the window's operations work on working text, the
// bytes of the working code page. The conversion is lossless both ways:
// bytes that do not decode, and NUL bytes, travel as the lone surrogates
// U+DC00 + byte (CodePage::ToUtf16Escaped), and a multi-line control keeps
// the text's line breaks: a text whose breaks are all CR LF is shown with
// plain breaks and given back with CR LF. Any other character the memo's
// text document would take for a line break (a CR that is not part of such
// a break, U+2029, U+FDD0, U+FDD1) travels as the escapes of its bytes.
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
class QPlainTextEdit;

namespace kelvra::ui {

// Working text to a QString and back.
QString ToControlText(std::string_view text, const CodePage& code_page);
std::string FromControlText(const QString& text, const CodePage& code_page);

// The control's text as working text.
std::string ControlText(const QLineEdit* edit, const CodePage& code_page);
std::string ControlText(const QPlainTextEdit* memo, const CodePage& code_page);

// Sets the control's text; returns false (and touches nothing) when the
// control holds that text already.
bool SetControlText(QLineEdit* edit, std::string_view text, const CodePage& code_page);
bool SetControlText(QPlainTextEdit* memo, std::string_view text,
                    const CodePage& code_page);

}  // namespace kelvra::ui

#endif  // KELVRA_UI_TEXT_CONTROLS_H_
