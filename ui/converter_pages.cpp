#include "ui/converter_pages.h"

#include <QRadioButton>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/text_tools.h"
#include "core/utf8.h"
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

const char16_t* Units(const QString& text) {
  return reinterpret_cast<const char16_t*>(text.constData());
}

std::u16string_view View(const QString& text) {
  return {Units(text), static_cast<std::size_t>(text.size())};
}

// The bytes FromControlText gives for `text`, where every character of it
// is encoded by itself, exactly or as an escaped byte; nothing otherwise.
std::optional<std::int64_t> ExactBytes(std::u16string_view text, const CodePage& code_page) {
  const CodePage::Measure measure = code_page.MeasureText(text);
  if (measure.inexact != 0) return std::nullopt;
  return static_cast<std::int64_t>(measure.bytes);
}

// An edit of a source box widened to whole characters: a surrogate pair is
// one, so the edit takes in a half beside it, in the text before and after
// alike. Units [lo, end) of the text now were `before`, and are `after`.
struct WholeEdit {
  qsizetype lo = 0;
  qsizetype end = 0;
  QString before;
  QString after;
};

WholeEdit Widen(const QString& text, qsizetype from, const QString& removed, qsizetype inserted) {
  const char16_t* s = Units(text);
  WholeEdit edit;
  edit.lo = from;
  if (edit.lo > 0 && IsHighSurrogate(s[edit.lo - 1])) --edit.lo;
  edit.end = from + inserted;
  if (edit.end < text.size() && IsLowSurrogate(s[edit.end])) ++edit.end;
  const qsizetype tail = edit.end - (from + inserted);
  edit.before = text.mid(edit.lo, from - edit.lo) + removed + text.mid(from + inserted, tail);
  edit.after = text.mid(edit.lo, edit.end - edit.lo);
  return edit;
}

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
  if (ShowLive()) {
    // A conversion still running ends unseen; none follows it.
    job_.pending = false;
    return;
  }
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
    : ConverterPage(form, code_page, form.Memo2) {
  QObject::connect(form.Memo2, &TextView::edited, form.Memo2,
                   [this](qsizetype from, const QString& removed, qsizetype inserted) {
                     SourceEdited(from, removed, inserted);
                   });
  QObject::connect(form.Memo2, &TextView::replaced, form.Memo2, [this] { live_ = false; });
}

std::function<ConverterPage::Built(const QString&)> CodesPage::Conversion() const {
  // Only the bytes are made; the box formats the rows it shows.
  // Room to type into: growing 50 MiB of bytes past their capacity
  // would hold them twice for a moment. Room not written to takes no memory.
  return [code_page = code_page()](const QString& source) -> Built {
    const auto spare = static_cast<std::size_t>(source.size()) + (1u << 20);
    return std::make_shared<std::string>(FromControlText(source, code_page, spare));
  };
}

void CodesPage::Show(const Built& built) {
  // Made changeable by Conversion, so edits can change them in place.
  form_.Memo1->SetOwnBytes(
      std::const_pointer_cast<std::string>(std::static_pointer_cast<const std::string>(built)));
  // Every code page here encodes a character by itself, so an edit's
  // bytes can be found and changed alone (SourceEdited).
  live_ = true;
  cache_unit_ = 0;
  cache_byte_ = 0;
}

void CodesPage::SourceEdited(qsizetype from, const QString& removed, qsizetype inserted) {
  const bool was_live = live_;
  live_ = false;  // until the bytes are right again; else Change converts
  if (!was_live) return;
  const QString text = form_.Memo2->text();
  const WholeEdit edit = Widen(text, from, removed, inserted);
  const qsizetype lo = edit.lo;
  // Where unit lo starts in the bytes, counted from the last edit's start.
  std::optional<std::int64_t> start;
  if (lo >= cache_unit_) {
    if (const auto gap = ExactBytes(View(text).substr(static_cast<std::size_t>(cache_unit_),
                                                      static_cast<std::size_t>(lo - cache_unit_)),
                                    code_page()))
      start = cache_byte_ + *gap;
  } else {
    // Units lo to cache_unit_ as they were before this edit.
    QString gap = edit.before;
    if (gap.size() < cache_unit_ - lo) gap += text.mid(edit.end, cache_unit_ - lo - gap.size());
    gap.truncate(cache_unit_ - lo);
    if (const auto bytes = ExactBytes(View(gap), code_page())) start = cache_byte_ - *bytes;
  }
  const auto old_size = ExactBytes(View(edit.before), code_page());
  if (!start || !old_size || !ExactBytes(View(edit.after), code_page())) return;
  form_.Memo1->EditBytes(*start, *old_size, FromControlText(edit.after, code_page()));
  cache_unit_ = lo;
  cache_byte_ = *start;
  live_ = true;
}

CasePage::CasePage(TForm1& form, const CodePage& code_page)
    : ConverterPage(form, code_page, form.Memo3) {
  QObject::connect(form.Memo3, &TextView::edited, form.Memo3,
                   [this](qsizetype from, const QString& removed, qsizetype inserted) {
                     if (foreign_ < 0) return;
                     const WholeEdit edit = Widen(form_.Memo3->text(), from, removed, inserted);
                     foreign_ += Foreign(View(edit.after)) - Foreign(View(edit.before));
                   });
  QObject::connect(form.Memo3, &TextView::replaced, form.Memo3, [this] { foreign_ = -1; });
}

std::int64_t CasePage::Foreign(std::u16string_view text) const {
  const CodePage::Measure measure = code_page().MeasureText(text);
  return static_cast<std::int64_t>(measure.inexact + measure.escapes);
}

bool CasePage::HeldExactly() {
  if (!code_page().is_ascii_compatible()) return false;
  if (foreign_ < 0 || foreign_page_ != code_page().number()) {
    foreign_page_ = code_page().number();
    foreign_ = Foreign(View(form_.Memo3->text()));
  }
  return foreign_ == 0;
}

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
  // In UTF-8 every unit below 0x80 is a character of its own, escapes and
  // all. Elsewhere that holds where every character of the text is held
  // exactly: none stands for other bytes, so none can change when its
  // neighbours' letters do.
  if (!code_page().is_utf8() && !HeldExactly()) {
    form_.Memo4->Unmirror();
    return false;
  }
  AsciiMap map;
  const bool upper = form_.m_d->isChecked();
  for (char16_t c = 0; c < 0x80; ++c)
    map[c] = (upper ? c >= u'a' && c <= u'z' : c >= u'A' && c <= u'Z')
                 ? static_cast<char16_t>(c ^ 0x20)
                 : c;
  map[0] = 0xDC00;  // a NUL byte comes back from a conversion as its escape
  form_.Memo4->Mirror(form_.Memo3, map);
  return true;
}

bool CasePage::Following() const { return form_.Memo4->LayPending(); }

}  // namespace kelvra::ui
