#include "ui/split_page.h"

#include <QLineEdit>
#include <QSpinBox>
#include <QTextEdit>

#include "core/text_file.h"
#include "ui/Unit1.h"
#include "ui/background.h"

using namespace Qt::StringLiterals;

namespace kelvra::ui {

namespace {

const QString kSplitSizeTitle = u"切割器"_s;
const QString kMarkerSplitTitle = u"Zorvan"_s;
const QString kCancelledMessage = u"切割已取消。"_s;
const QString kSplittingLabel = u"正在切割……"_s;

// A spin edit's value: its text read as a whole number, 0 when it is not one.
std::int64_t SpinValue(const QSpinBox* spin) {
  bool ok = false;
  const qlonglong value = spin->cleanText().trimmed().toLongLong(&ok);
  return ok ? value : 0;
}

}  // namespace

void SplitPage::SelectMode(int mode) {
  form_.SpinEdit1->setEnabled(false);
  form_.SpinEdit2->setEnabled(false);
  form_.m_hello->setEnabled(false);
  QWidget* input = mode == 1   ? static_cast<QWidget*>(form_.SpinEdit1)
                   : mode == 2 ? static_cast<QWidget*>(form_.SpinEdit2)
                   : mode == 3 ? static_cast<QWidget*>(form_.m_hello)
                               : nullptr;
  if (input != nullptr) {
    input->setEnabled(true);
    input->setFocus();
  }
  mode_ = mode;
  if (mode >= 1 && mode <= 3)
    SetDescriptionText(form_.m_desc, QString::fromUtf16(SplitModeDescriptions[mode - 1]));
}

void SplitPage::Browse() {
  if (form_.OpenDialog1.Execute(&form_)) form_.m_inputEdit->setText(form_.OpenDialog1.FileName());
}

void SplitPage::Split() {
  if (form_.m_inputEdit->text().isEmpty()) return;
  const std::string path = LocalPath(form_.m_inputEdit->text());
  // The size is read on a worker: opening a FIFO waits for its writer.
  bool cancelled = false;
  file_size_ = RunInBackground<std::int64_t>(
      &form_, kSplittingLabel, [&](const Progress&) { return QueryFileSize(path); },
      Cancel::kCanCancel, [path] { WakeBlockedOpen(path); }, &cancelled);
  if (cancelled) {
    MessageBox(kCancelledMessage, mode_ == 3 ? kMarkerSplitTitle : kSplitSizeTitle);
    return;
  }
  switch (mode_) {
    case 1: {
      const std::int64_t bytes = SpinValue(form_.SpinEdit1);
      if (bytes > 0) RunSplit(path, BySize{bytes});
      break;
    }
    case 2: {
      // The request turns the parts into a chunk size, or refuses.
      const std::int64_t parts = SpinValue(form_.SpinEdit2);
      if (parts > 0) RunSplit(path, ByParts{parts});
      break;
    }
    case 3:
      RunSplit(path, AtMarker{TypedText(form_.m_hello)});
      break;
    default:
      break;
  }
}

void SplitPage::RunSplit(const std::string& path, const SplitMode& mode) {
  const SplitRequest request{path, mode, std::nullopt};
  const TextSettings text_settings = settings();
  bool cancelled = false;
  Outcome outcome = RunInBackground<Outcome>(
      &form_, kSplittingLabel,
      [&](const Progress& progress) { return kelvra::RunSplit(request, text_settings, progress); },
      Cancel::kCanCancel, [path] { WakeBlockedOpen(path); }, &cancelled);
  // A woken open() reads an empty input; the user asked to stop all the
  // same. Work that ended before it saw the stop is done.
  if (cancelled && outcome.status != Status::kDone) outcome.status = Status::kStopped;
  ShowOutcome(outcome, std::holds_alternative<AtMarker>(mode) ? WindowJob::kMarkerSplit
                                                              : WindowJob::kSizeSplit);
}

}  // namespace kelvra::ui
