/*
 * Gives the pages their common services: message boxes, the reporting of outcomes, loading a file
 * into a text view, and the code page tooltip and menu. LoadIntoMemo() reads, converts and lays
 * out a file in a background job, whose continuation then updates the window. On the way
 * DescribeLoaded() builds the ShownFile that is handed to the caller's `done`. KeepShown() stores
 * such a record, and ShownTip() and AddReopenEntries() read it. Loads share form_.pending_loads_
 * and the caller's `loads` counter, which tells a current load from a superseded one.
 */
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

#include "core/detect.h"
#include "ui/Unit1.h"
#include "ui/background.h"
#include "ui/dialogs.h"
#include "ui/text_controls.h"
#include "ui/text_view.h"

using namespace Qt::StringLiterals;

namespace kelvra::ui {

namespace {

const QString kSplitSizeTitle = u"切割器"_s;
const QString kSplitDoneTitle = u"Zorvan器"_s;
const QString kMarkerSplitTitle = u"Zorvan"_s;
const QString kMergeTitle = u"合并器"_s;

// Job and status together are the key of a row: kDone is listed three times, with a different text
// for each job.
struct OutcomeBox {
  WindowJob job;
  Status status;
  const char16_t* text;  // null: the code page cannot hold the typed text
  const QString& title;
};

// The window's one table from an outcome to its message box. Outcomes not
// listed show none (a cancelled merge, refusals the page rules out before).
const OutcomeBox kOutcomeBoxes[] = {
    {WindowJob::kSizeSplit, Status::kDone, u"切割完毕！！收工！！！", kSplitDoneTitle},
    {WindowJob::kSizeSplit, Status::kNotLargerThanChunk, u"文件大小小于或等于分割数",
     kSplitSizeTitle},
    {WindowJob::kSizeSplit, Status::kStopped, u"切割已取消。", kSplitSizeTitle},
    {WindowJob::kMarkerSplit, Status::kDone, u"切割完毕，按照文件出现指定字符切割。。。",
     kMarkerSplitTitle},
    {WindowJob::kMarkerSplit, Status::kMarkerNotFound,
     u"该文件没有相关字符，对此我们无从下手。。。", kMarkerSplitTitle},
    {WindowJob::kMarkerSplit, Status::kNotEncodable, nullptr, kMarkerSplitTitle},
    {WindowJob::kMarkerSplit, Status::kStopped, u"切割已取消。", kMarkerSplitTitle},
    {WindowJob::kMerge, Status::kDone, u"OK!!完工！！！", kMergeTitle},
    {WindowJob::kMerge, Status::kNoSpans, u"很抱歉！我们没有找到你给出的开始字串和结束字串。。。",
     kMergeTitle},
    {WindowJob::kMerge, Status::kNotEncodable, nullptr, kMergeTitle},
    {WindowJob::kMerge, Status::kOutputIsInput, u"保存的文件是待合并的文件之一，请另选一个文件名。",
     kMergeTitle},
};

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

void Page::ShowOutcome(const Outcome& outcome, WindowJob job) const {
  // The first matching row ends the search, so a second row for the same job and status would
  // never show.
  for (const OutcomeBox& box : kOutcomeBoxes) {
    if (box.job != job || box.status != outcome.status) continue;
    MessageBox(box.text ? QString::fromUtf16(box.text) : CannotHoldMessage(outcome.code_page),
               box.title);
    return;
  }
}

const CodePage& Page::working_code_page() const { return form_.code_page_; }

void Page::LoadIntoMemo(const std::string& path, const TextSettings& settings, TextView* memo,
                        std::uint64_t& loads,
                        std::function<void(const std::optional<ShownFile>&)> done) {
  // The new count is this load's ticket. If `loads` is 4, this load takes 5; a later one takes 6,
  // and when the first finishes, 5 no longer equals 6 and its result is dropped.
  const std::uint64_t generation = ++loads;
  ++form_.pending_loads_;
  // The view's measurements are taken before the job starts, because the job must not touch the
  // view.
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
          // Has to run before loaded.text is emptied below, since it samples those bytes to rank
          // code pages.
          file = DescribeLoaded(path, loaded, settings);
          QString shown = ToControlText(loaded.text, code_page);
          loaded.text = std::string();  // a novel's bytes need not wait for its rows
          laid = TextView::Lay(std::move(shown), *widths, width);
        } catch (const std::bad_alloc&) {
          // The failure may come after `file` was filled in, for instance while laying out the
          // text; resetting it makes `done` see a failed load as an empty value.
          file.reset();
          error = std::make_exception_ptr(std::runtime_error(kTooLargeToShow));
        } catch (...) {
          file.reset();
          error = std::current_exception();
        }
        // `loads` is captured by reference, so the counter has to outlive the continuation; only
        // then can it see loads started later.
        return [form, memo, &loads, generation, laid, file, error, done] {
          // Comes before the check for a newer load, so that a superseded load is counted down
          // too.
          --form->pending_loads_;
          // A superseded load ends here without calling `done`, and its error, if it had one, is
          // dropped with it.
          if (loads != generation) return;
          if (done) done(file);
          // `done` has already run by now, so the caller's record is up to date when the error is
          // passed on. The view keeps its former text.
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

QString CodePageTip(const TextFormat& format, double certainty) {
  QString shown = u"代码页：%1"_s.arg(CodePageLabel(format.code_page));
  // A negative certainty means unknown and adds nothing. A detected page with 0.87 is shown as
  // 87%.
  if (certainty >= 0 && format.origin == CodePageOrigin::kDetection)
    shown += u"（检测把握 %1%）"_s.arg(qRound(certainty * 100));
  switch (format.mark) {
    case TextKind::kUtf16Le:
      return u"文件带 UTF-16LE 字节顺序标记，显示为"_s + shown;
    case TextKind::kUtf8:
      // The mark is mentioned only if it decided the code page; otherwise the plain tip is
      // returned.
      if (format.origin == CodePageOrigin::kMark)
        return u"文件带 UTF-8 字节顺序标记，显示为"_s + shown;
      break;
    case TextKind::kPlain:
      break;
  }
  return shown;
}

// Lists the page the file was read in first, then the ranked ones, then the common ones, each
// once. A file read in 936 and ranked 936, 950 gives 936, 950, 65001, 54936, 932 and so on, as far
// as the system can read them.
ShownFile DescribeLoaded(const std::string& path, const LoadedText& loaded,
                         const TextSettings& settings) {
  // Pages users meet most, after the one the file was read in and the
  // ones its bytes read best as.
  static constexpr int kCommon[] = {65001, 936,  54936, 950,  932,  20932,
                                    949,   1251, 20866, 1250, 1252, 1253};
  ShownFile file{path, loaded.format, {loaded.format.code_page}};
  std::vector<int> pages;
  // Only unconverted bytes say anything of their code page.
  if (loaded.format.mark == TextKind::kPlain) {
    DetectOptions options;
    options.language = settings.language;
    // The pages the file was read among (KELVRA_CANDIDATES): the certainty
    // shown is the one that reading had.
    options.candidates = settings.candidates;
    const auto ranked = RankCodePages(DetectionSample(loaded.text), options);
    for (const CodePageCandidate& candidate : ranked) {
      // If the page used is not among the ranked ones, the certainty keeps its initial value.
      if (candidate.code_page == loaded.format.code_page) file.certainty = candidate.score;
      pages.push_back(candidate.code_page);
    }
  }
  pages.insert(pages.end(), std::begin(kCommon), std::end(kCommon));
  for (const int number : pages) {
    if (std::find(file.candidates.begin(), file.candidates.end(), number) != file.candidates.end())
      continue;
    try {
      // The object is built only to see whether the constructor throws; a page that fails is left
      // out and the loop goes on.
      static_cast<void>(CodePage(number));  // only pages this system can read
      file.candidates.push_back(number);
    } catch (const CodePageError&) {
    }
  }
  return file;
}

// Reading the same file again replaces only the format, so the path, the certainty and the order
// of the candidates stay as the first reading left them. With nothing kept yet, the whole record
// is stored even if `again` is set.
void KeepShown(std::optional<ShownFile>& kept, const ShownFile& file, bool again) {
  if (again && kept) {
    kept->format = file.format;
  } else {
    kept = file;
  }
}

QString ShownTip(const std::optional<ShownFile>& file, int code_page) {
  TextFormat format = file ? file->format : TextFormat{};
  // The caller's page overrides the one in the record, which may differ from it or be absent.
  format.code_page = code_page;
  return CodePageTip(format, file ? file->certainty : -1);
}

void AddReopenEntries(QMenu* menu, const std::optional<ShownFile>& file,
                      const std::function<void(int)>& reopen) {
  QMenu* pages = menu->addMenu(u"用其他代码页重新读取"_s);
  pages->setObjectName(u"ReopenMenu"_s);
  // Without a file the submenu is still added, but disabled and empty.
  pages->setEnabled(file.has_value());
  if (!file) return;
  // An action group is exclusive by default, so at most one page is ticked at a time.
  auto* group = new QActionGroup(pages);
  for (const int number : file->candidates) {
    QAction* action =
        pages->addAction(u"%1 %2"_s.arg(number).arg(QString::fromStdString(CodePageName(number))));
    action->setCheckable(true);
    action->setChecked(number == file->format.code_page);
    action->setData(number);
    group->addAction(action);
    // `reopen` is copied into the handler, because the reference passed in may be gone when the
    // entry is chosen.
    QObject::connect(action, &QAction::triggered, menu, [reopen, number] { reopen(number); });
  }
}

}  // namespace kelvra::ui
