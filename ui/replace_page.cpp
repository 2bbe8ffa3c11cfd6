#include "ui/replace_page.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <memory>

#include "core/text_file.h"
#include "core/text_tools.h"
#include "ui/Unit1.h"
#include "ui/background.h"
#include "ui/text_controls.h"
#include "ui/text_view.h"

using namespace Qt::StringLiterals;

namespace kelvra::ui {

namespace {

const QString kReplaceTitle = u"字符替换"_s;
const QString kReplacingLabel = u"正在替换……"_s;

std::u16string_view View(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

}  // namespace

void ReplacePage::Browse() {
  if (form_.OpenDialog1.Execute(&form_)) Open(LocalPath(form_.OpenDialog1.FileName()));
}

void ReplacePage::Open(const std::string& path) {
  form_.m_repEdit->setText(ShownPath(path));
  Load(path, settings(), /*again=*/false);
}

void ReplacePage::Reopen(int number) {
  if (!file_) return;
  Load(file_->path, TextSettings::Forced(CodePage(number)), /*again=*/true);
}

void ReplacePage::Load(const std::string& path, const TextSettings& text_settings, bool again) {
  // The text follows when it has been read; until then there is nothing to
  // replace in.
  form_.m_repBut->setEnabled(false);
  LoadIntoMemo(path, text_settings, form_.m_repRich, loads_,
               [this, again](const std::optional<ShownFile>& file) {
                 form_.m_repBut->setEnabled(true);
                 if (!file) return;
                 code_page_ = CodePage(file->format.code_page);
                 KeepShown(file_, *file, again);
                 ShowCodePage();
               });
}

void ReplacePage::ShowCodePage() {
  // The path names the code page the text was read in, and is saved in.
  form_.m_repEdit->setToolTip(ShownTip(file_, code_page_.number()));
}

void ReplacePage::AddMenuEntries(QMenu* menu) {
  AddReopenEntries(menu, file_, [this](int number) { Reopen(number); });
}

void ReplacePage::Replace() {
  if (form_.m_repEdit->text().isEmpty()) return;
  if (form_.m_repEdit1->text().isEmpty()) {
    MessageBox(u"请输入需要替换的字符串！！不然我怎么工作？？？"_s, kReplaceTitle);
    form_.m_repEdit1->setFocus();
    return;
  }
  // The strings are put into the code page of the text they work on.
  CodePage code_page = code_page_;
  std::string search;
  std::string replacement;
  if (!code_page.EncodeTyped(TypedText(form_.m_repEdit1), search) ||
      !code_page.EncodeTyped(TypedText(form_.m_repEdit2), replacement)) {
    MessageBox(CannotHoldMessage(code_page.number()), kReplaceTitle);
    return;
  }
  // What the box holds may have been typed: a character the file's code
  // page cannot hold would be replaced, shown and saved as "?". The text
  // is then worked on and saved in UTF-8, if the user agrees, or not at all.
  const QString text = form_.m_repRich->text();
  std::string bytes;
  const bool holds = RunInBackground<bool>(&form_, kReplacingLabel, [&](const Progress&) {
    if (!code_page.is_utf8()) return code_page.EncodeTyped(View(text), bytes);
    bytes = FromControlText(text, code_page);  // UTF-8 holds every character
    return true;
  });
  if (!holds) {
    if (!Ask(CannotHoldMessage(code_page.number()) + u"\n是否改用 UTF-8（65001）替换并保存？"_s,
             kReplaceTitle))
      return;
    code_page = CodePage(CodePage::kUtf8);
    code_page.EncodeTyped(TypedText(form_.m_repEdit1), search);
    code_page.EncodeTyped(TypedText(form_.m_repEdit2), replacement);
    bytes = FromControlText(text, code_page);
  }
  const auto widths = form_.m_repRich->Widths();
  const int width = form_.m_repRich->WrapWidth();
  // SetLaidText leaves the text area untouched when nothing was replaced.
  form_.m_repRich->SetLaidText(RunInBackground<std::shared_ptr<const LaidText>>(
      &form_, kReplacingLabel, [&](const Progress&) {
        const std::string result = ReplaceAll(bytes, search, replacement, code_page);
        return TextView::Lay(ToControlText(result, code_page), *widths, width);
      }));
  if (code_page.number() != code_page_.number()) {
    code_page_ = code_page;
    ShowCodePage();
  }
  if (!Ask(u"替换完毕，是否需要保存？？？"_s, kReplaceTitle)) return;
  if (!form_.SaveDialog1.Execute(&form_)) return;
  const std::string output = LocalPath(form_.SaveDialog1.FileName());
  const QString shown = form_.m_repRich->text();
  RunInBackground(&form_, u"正在保存……"_s,
                  [&](const Progress&) { SaveText(output, FromControlText(shown, code_page)); });
}

}  // namespace kelvra::ui
