#include "ui/converter_pages.h"

#include <QRadioButton>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/text_tools.h"
#include "ui/Unit1.h"
#include "ui/background.h"
#include "ui/byte_values_view.h"
#include "ui/text_controls.h"
#include "ui/text_view.h"

namespace kelvra::ui {

namespace {

// Texts up to this many characters are converted at once on the GUI
// thread, within a keystroke's time; larger ones on a worker.
constexpr qsizetype kInlineConversionLimit = 256 * 1024;

}  // namespace

ConverterPage::ConverterPage(TForm1& form, const CodePage& code_page, TextView* source)
    : Page(form), source_(source), code_page_(code_page) {
  ShowCodePage();
}

void ConverterPage::Load(const std::string& path) { Read(path, settings(), /*again=*/false); }

void ConverterPage::Reopen(int number) {
  if (file_) Read(file_->path, TextSettings::Forced(CodePage(number)), /*again=*/true);
}

void ConverterPage::Read(const std::string& path, const TextSettings& text_settings, bool again) {
  LoadIntoMemo(path, text_settings, source_, loads_,
               [this, again](const std::optional<ShownFile>& file) {
                 if (!file) return;
                 // The file's code page is in effect before its text shows,
                 // so typing on in it gives its bytes.
                 code_page_ = CodePage(file->format.code_page);
                 KeepShown(file_, *file, again);
                 ShowCodePage();
               });
}

void ConverterPage::ShowCodePage() { source_->setToolTip(ShownTip(file_, code_page_.number())); }

void ConverterPage::AddMenuEntries(QMenu* menu) {
  AddReopenEntries(menu, file_, [this](int number) { Reopen(number); });
}

void ConverterPage::Change() {
  const QString source = source_->text();
  if (source.isEmpty() && (file_ || code_page_.number() != working_code_page().number())) {
    // An emptied box starts over: typed text is in the working code page.
    file_.reset();
    code_page_ = working_code_page();
    ShowCodePage();
  }
  ++job_.generation;
  if (ShowLive()) return;
  job_.convert = Conversion();
  // The source is taken when a job starts, not here: a copy kept while
  // the user types would make each key copy the whole text.
  if (source.size() <= kInlineConversionLimit) {
    Show(job_.convert(source));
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
  form_.jobs_->Start([this, generation, source = source_->text(),
                      convert = job_.convert]() -> BackgroundJobs::Continuation {
    Built built;
    std::exception_ptr error;
    try {
      built = convert(source);
    } catch (const std::bad_alloc&) {
      error = std::make_exception_ptr(std::runtime_error(kTooLargeToShow));
    } catch (...) {
      error = std::current_exception();
    }
    return [this, generation, built, error] {
      job_.running = false;
      if (job_.pending) StartJob();
      if (job_.generation != generation) return;
      if (error) std::rethrow_exception(error);
      Show(built);
    };
  });
}

CodesPage::CodesPage(TForm1& form, const CodePage& code_page)
    : ConverterPage(form, code_page, form.Memo2) {}

std::function<ConverterPage::Built(const QString&)> CodesPage::Conversion() const {
  // Only the bytes are made; the box formats the rows it shows.
  return [code_page = code_page()](const QString& source) -> Built {
    return std::make_shared<const std::string>(FromControlText(source, code_page));
  };
}

void CodesPage::Show(const Built& built) {
  form_.Memo1->SetBytes(std::static_pointer_cast<const std::string>(built));
}

CasePage::CasePage(TForm1& form, const CodePage& code_page)
    : ConverterPage(form, code_page, form.Memo3) {}

std::function<ConverterPage::Built(const QString&)> CasePage::Conversion() const {
  TextView* result = form_.Memo4;
  return [code_page = code_page(), upper = form_.m_d->isChecked(), widths = result->Widths(),
          width = result->WrapWidth()](const QString& source) -> Built {
    const std::string text = FromControlText(source, code_page);
    QString converted = ToControlText(
        upper ? ToUpperAscii(text, code_page) : ToLowerAscii(text, code_page), code_page);
    return TextView::Lay(std::move(converted), *widths, width);
  };
}

void CasePage::Show(const Built& built) {
  form_.Memo4->SetLaidText(std::static_pointer_cast<const LaidText>(built));
}

bool CasePage::ShowLive() {
  if (!code_page().is_utf8()) {
    form_.Memo4->Unmirror();
    return false;
  }
  AsciiMap map;
  const bool upper = form_.m_d->isChecked();
  for (char16_t c = 0; c < 0x80; ++c)
    map[c] = (upper ? c >= u'a' && c <= u'z' : c >= u'A' && c <= u'Z')
                 ? static_cast<char16_t>(c ^ 0x20)
                 : c;
  form_.Memo4->Mirror(form_.Memo3, map);
  return true;
}

bool CasePage::Following() const { return form_.Memo4->LayPending(); }

}  // namespace kelvra::ui
