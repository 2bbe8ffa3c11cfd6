#include "ui/page.h"

#include <QAction>
#include <QActionGroup>
#include <QLineEdit>
#include <QMenu>
#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

#include "ui/Unit1.h"
#include "ui/background.h"
#include "ui/dialogs.h"
#include "ui/text_controls.h"
#include "ui/text_view.h"

using namespace Qt::StringLiterals;

namespace kelvra::ui {

namespace {

QString CodePageLabel(int number) {
  return u"%1（%2）"_s.arg(QString::fromStdString(CodePageName(number))).arg(number);
}

}  // namespace

void Page::MessageBox(const QString& text, const QString& title) const {
  form_.dialogs_.ShowBox(&form_, text, title, BoxIcon::kWarning, BoxButtons::kOk);
}

bool Page::Ask(const QString& text, const QString& title) const {
  return form_.dialogs_.ShowBox(&form_, text, title, BoxIcon::kWarning, BoxButtons::kYesNo);
}

const TextSettings& Page::settings() const { return form_.settings_; }

const CodePage& Page::working_code_page() const { return form_.code_page_; }

void Page::LoadIntoMemo(const std::string& path, const TextSettings& settings, TextView* memo,
                        std::uint64_t& loads,
                        std::function<void(const std::optional<ShownFile>&)> done) {
  const std::uint64_t generation = ++loads;
  ++form_.pending_loads_;
  const auto widths = memo->Widths();
  const int width = memo->WrapWidth();
  TForm1* form = &form_;
  // The work touches nothing of the window (the continuation does): a load
  // still blocked when the window goes is left behind, not waited for.
  form_.jobs_->Start(
      [path, settings, widths, width, form, memo, &loads, generation,
       done]() -> BackgroundJobs::Continuation {
        std::shared_ptr<const LaidText> laid;
        std::optional<ShownFile> file;
        std::exception_ptr error;
        try {
          LoadedText loaded = LoadTextAs(path, settings);
          const CodePage code_page(loaded.format.code_page);
          file = ShownFile{path, loaded.format, ReopenCandidates(loaded)};
          QString shown = ToControlText(loaded.text, code_page);
          loaded.text = std::string();  // a novel's bytes need not wait for its rows
          laid = TextView::Lay(std::move(shown), *widths, width);
        } catch (const std::bad_alloc&) {
          file.reset();
          error = std::make_exception_ptr(std::runtime_error(kTooLargeToShow));
        } catch (...) {
          file.reset();
          error = std::current_exception();
        }
        return [form, memo, &loads, generation, laid, file, error, done] {
          --form->pending_loads_;
          if (loads != generation) return;
          if (done) done(file);
          if (error) std::rethrow_exception(error);
          memo->SetLaidText(laid);
        };
      },
      [path] { WakeBlockedOpen(path); });
}

QString CannotHoldMessage(int code_page) {
  return u"文件的代码页（%1 %2）无法表示输入的字串。"_s.arg(code_page).arg(
      QString::fromStdString(CodePageName(code_page)));
}

std::u16string TypedText(const QLineEdit* edit) { return edit->text().toStdU16String(); }

QString CodePageTip(const TextFormat& format) {
  const QString shown = u"代码页：%1"_s.arg(CodePageLabel(format.code_page));
  switch (format.mark) {
    case TextKind::kUtf16Le:
      return u"文件带 UTF-16LE 字节顺序标记，显示为"_s + shown;
    case TextKind::kUtf8:
      if (format.origin == CodePageOrigin::kMark)
        return u"文件带 UTF-8 字节顺序标记，显示为"_s + shown;
      break;
    case TextKind::kPlain:
      break;
  }
  return shown;
}

std::vector<int> ReopenCandidates(const LoadedText& loaded) {
  // Pages users meet most, after the one the file was read in.
  static constexpr int kCommon[] = {65001, 936, 54936, 950, 932, 20932,
                                    949,   1251, 20866, 1250, 1252, 1253};
  std::vector<int> pages{loaded.format.code_page};
  for (const int number : kCommon) {
    if (std::find(pages.begin(), pages.end(), number) != pages.end()) continue;
    try {
      static_cast<void>(CodePage(number));  // only pages this system can read
      pages.push_back(number);
    } catch (const CodePageError&) {
    }
  }
  return pages;
}

void AddReopenEntries(QMenu* menu, const std::optional<ShownFile>& file,
                      const std::function<void(int)>& reopen) {
  QMenu* pages = menu->addMenu(u"用其他代码页重新读取"_s);
  pages->setObjectName(u"ReopenMenu"_s);
  pages->setEnabled(file.has_value());
  if (!file) return;
  auto* group = new QActionGroup(pages);
  for (const int number : file->candidates) {
    QAction* action = pages->addAction(u"%1 %2"_s.arg(number).arg(
        QString::fromStdString(CodePageName(number))));
    action->setCheckable(true);
    action->setChecked(number == file->format.code_page);
    action->setData(number);
    group->addAction(action);
    QObject::connect(action, &QAction::triggered, menu, [reopen, number] { reopen(number); });
  }
}

}  // namespace kelvra::ui
