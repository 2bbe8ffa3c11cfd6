#include "ui/converter_pages.h"

#include <QRadioButton>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/text_tools.h"
#include "ui/Unit1.h"
#include "ui/background.h"
#include "ui/text_controls.h"
#include "ui/text_view.h"

namespace kelvra::ui {

namespace {

// Texts up to this many characters are converted at once on the GUI
// thread, within a keystroke's time; larger ones on a worker.
constexpr qsizetype kInlineConversionLimit = 256 * 1024;

}  // namespace

ConverterPage::ConverterPage(TForm1& form, const CodePage& code_page, TextView* source,
                             TextView* result)
    : Page(form), source_(source), result_(result), code_page_(code_page) {
  ShowCodePage();
}

void ConverterPage::Load(const std::string& path) { Read(path, settings(), /*again=*/false); }

void ConverterPage::Reopen(int number) {
  if (file_) Read(file_->path, TextSettings::Forced(CodePage(number)), /*again=*/true);
}

void ConverterPage::Read(const std::string& path, const TextSettings& text_settings,
                         bool again) {
  LoadIntoMemo(path, text_settings, source_, loads_,
               [this, again](const std::optional<ShownFile>& file) {
                 if (!file) return;
                 // The file's code page is in effect before its text shows,
                 // so typing on in it gives its bytes.
                 code_page_ = CodePage(file->format.code_page);
                 if (again && file_) {
                   file_->format = file->format;
                 } else {
                   file_ = file;
                 }
                 ShowCodePage();
               });
}

void ConverterPage::ShowCodePage() {
  TextFormat format = file_ ? file_->format : TextFormat{};
  format.code_page = code_page_.number();
  source_->setToolTip(CodePageTip(format));
}

void ConverterPage::AddMenuEntries(QMenu* menu) {
  AddReopenEntries(menu, file_, [this](int number) { Reopen(number); });
}

void ConverterPage::Change() {
  const QString& source = source_->text();
  if (source.isEmpty() && (file_ || code_page_.number() != working_code_page().number())) {
    // An emptied box starts over: typed text is in the working code page.
    file_.reset();
    code_page_ = working_code_page();
    ShowCodePage();
  }
  ++job_.generation;
  job_.source = source;
  job_.convert = Conversion();
  if (source.size() <= kInlineConversionLimit) {
    result_->setPlainText(job_.convert(source));
    return;
  }
  if (job_.running) {
    job_.pending = true;
    return;
  }
  StartJob();
}

void ConverterPage::StartJob() {
  job_.running = true;
  job_.pending = false;
  const std::uint64_t generation = job_.generation;
  const auto widths = result_->Widths();
  const int width = result_->WrapWidth();
  form_.jobs_->Start([this, generation, widths, width, source = job_.source,
                      convert = job_.convert]() -> BackgroundJobs::Continuation {
    std::shared_ptr<const LaidText> laid;
    std::exception_ptr error;
    try {
      laid = TextView::Lay(convert(source), *widths, width);
    } catch (const std::bad_alloc&) {
      error = std::make_exception_ptr(std::runtime_error(kTooLargeToShow));
    } catch (...) {
      error = std::current_exception();
    }
    return [this, generation, laid, error] {
      job_.running = false;
      if (job_.pending) StartJob();
      if (job_.generation != generation) return;
      if (error) std::rethrow_exception(error);
      result_->SetLaidText(laid);
    };
  });
}

CodesPage::CodesPage(TForm1& form, const CodePage& code_page)
    : ConverterPage(form, code_page, form.Memo2, form.Memo1) {}

std::function<QString(const QString&)> CodesPage::Conversion() const {
  return [code_page = code_page()](const QString& source) {
    return ToControlText(FormatByteValues(FromControlText(source, code_page)), code_page);
  };
}

CasePage::CasePage(TForm1& form, const CodePage& code_page)
    : ConverterPage(form, code_page, form.Memo3, form.Memo4) {}

std::function<QString(const QString&)> CasePage::Conversion() const {
  return [code_page = code_page(), upper = form_.m_d->isChecked()](const QString& source) {
    const std::string text = FromControlText(source, code_page);
    return ToControlText(upper ? ToUpperAscii(text) : ToLowerAscii(text), code_page);
  };
}

}  // namespace kelvra::ui
