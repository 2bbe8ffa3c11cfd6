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
const QString kSplitDoneTitle = u"Zorvan器"_s;
const QString kMarkerSplitTitle = u"Zorvan"_s;
const QString kNotLargerMessage = u"文件大小小于或等于分割数"_s;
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
  QWidget* input = mode == 1 ? static_cast<QWidget*>(form_.SpinEdit1)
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
      if (bytes > 0) SplitBySize(path, bytes);
      break;
    }
    case 2: {
      const std::int64_t parts = SpinValue(form_.SpinEdit2);
      if (parts <= 0) break;
      if (parts > file_size_) {
        MessageBox(kNotLargerMessage, kSplitSizeTitle);
        return;
      }
      SplitBySize(path, file_size_ / parts);
      break;
    }
    case 3:
      SplitByString(path);
      break;
    default:
      break;
  }
}

void SplitPage::SplitBySize(const std::string& path, std::int64_t chunk) {
  const std::int64_t size = file_size_;
  const TextSettings text_settings = settings();
  bool cancelled = false;
  const SplitOutcome outcome = RunInBackground<SplitOutcome>(
      &form_, kSplittingLabel, [&](const Progress& progress) {
        return kelvra::SplitBySize(path, size, chunk, text_settings, progress);
      }, Cancel::kCanCancel, [path] { WakeBlockedOpen(path); }, &cancelled);
  if (outcome.status == SplitStatus::kNotLargerThanChunk && !cancelled) {
    MessageBox(kNotLargerMessage, kSplitSizeTitle);
    return;
  }
  Report(outcome, cancelled, kSplitSizeTitle, u"切割完毕！！收工！！！"_s);
}

void SplitPage::SplitByString(const std::string& path) {
  const std::u16string marker = TypedText(form_.m_hello);
  const TextSettings text_settings = settings();
  bool cancelled = false;
  const SplitOutcome outcome = RunInBackground<SplitOutcome>(
      &form_, kSplittingLabel, [&](const Progress& progress) {
        return kelvra::SplitByString(path, marker, text_settings, progress);
      }, Cancel::kCanCancel, [path] { WakeBlockedOpen(path); }, &cancelled);
  if (!cancelled && outcome.status == SplitStatus::kNotEncodable) {
    MessageBox(CannotHoldMessage(outcome.code_page), kMarkerSplitTitle);
    return;
  }
  if (!cancelled && outcome.status == SplitStatus::kMarkerNotFound) {
    MessageBox(u"该文件没有相关字符，对此我们无从下手。。。"_s, kMarkerSplitTitle);
    return;
  }
  Report(outcome, cancelled, kMarkerSplitTitle, u"切割完毕，按照文件出现指定字符切割。。。"_s);
}

void SplitPage::Report(const SplitOutcome& outcome, bool cancelled, const QString& title,
                       const QString& done) {
  // Work that ended before it saw the stop is done all the same.
  if (outcome.status == SplitStatus::kDone) {
    MessageBox(done, title == kSplitSizeTitle ? kSplitDoneTitle : title);
  } else if (cancelled || outcome.status == SplitStatus::kStopped) {
    MessageBox(kCancelledMessage, title);
  }
}

}  // namespace kelvra::ui
