/*
 * Drives the merge page: a queue of paths, shown row by row in form_.ListView1, and two ways of
 * joining the queued files. Merge() refuses an empty queue or an empty marker box, then passes
 * control to MergeByString() or MergePlain(). Both do the file work in the background on a copy of
 * the queue and report through ShowOutcome(). CreateQueue() has to come before Add(), Clear() and
 * Merge(), which use files_ without a null check.
 */
#include "ui/merge_page.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>

#include "ui/Unit1.h"
#include "ui/background.h"

using namespace Qt::StringLiterals;

namespace kelvra::ui {

namespace {

const QString kMergeTitle = u"合并器"_s;
const QString kMergingLabel = u"正在合并……"_s;

// The example host of the plain-merge description, given in two halves.
const QString kExampleHostFirst = u"www.kelvra"_s;
const QString kExampleHostSecond = u".example"_s;

const QString kMarkerSpanDescription =
    u"取文件里的S与E之间的字串合并.文件1\"qqS123E\",文件2\"mmSabcE\",合并后:\"S123ESabcE\""_s;

QString PlainMergeDescription() {
  return u"只是简单将文件相接起来,文件1\""_s + kExampleHostFirst + u"\",文件2\""_s +
         kExampleHostSecond + u"\",合并后\""_s + kExampleHostFirst + kExampleHostSecond + u"\""_s;
}

// The file name part of a path: everything after its last "/".
std::string FileNamePart(const std::string& path) {
  // "/a/b.txt" has its last slash at index 2, so the part from index 3 on, "b.txt", is returned; a
  // path without a slash comes back whole.
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Inputs wait in open() while a FIFO among them has no writer.
std::function<void()> WakeAll(const std::vector<std::string>& files) {
  // The list is captured by value, so the returned function does not depend on the caller's vector
  // staying alive.
  return [files] {
    for (const std::string& file : files) WakeBlockedOpen(file);
  };
}

}  // namespace

void MergePage::CreateQueue() { files_ = std::make_unique<std::vector<std::string>>(); }

void MergePage::ReleaseQueue() { files_.reset(); }

// A path added twice gets two entries and two rows. The new row goes at the end, so the rows keep
// the queue's order.
void MergePage::Add(const std::string& path) {
  files_->push_back(path);
  QTableWidget* list = form_.ListView1;
  const int row = list->rowCount();
  list->insertRow(row);
  list->setItem(row, 0, new QTableWidgetItem(QString()));
  auto* name = new QTableWidgetItem(ShownPath(FileNamePart(path)));
  name->setTextAlignment(Qt::AlignCenter);  // the column is centred
  // The column cuts long names; the whole path is a hover away.
  name->setToolTip(ShownPath(path));
  list->setItem(row, 1, name);
}

void MergePage::Clear() {
  files_->clear();
  form_.ListView1->setRowCount(0);
}

void MergePage::AddByDialog() {
  if (!form_.OpenDialog2.Execute(&form_)) return;
  for (const QString& name : form_.OpenDialog2.Files()) Add(LocalPath(name));
}

void MergePage::ShowMarkerDescription() {
  SetDescriptionText(form_.RichEdit1, kMarkerSpanDescription);
}

void MergePage::ShowPlainDescription() {
  SetDescriptionText(form_.RichEdit1, PlainMergeDescription());
}

void MergePage::Merge() {
  if (files_->empty()) {
    MessageBox(u"请加入待合并文件"_s, kMergeTitle);
    return;
  }
  if (form_.RadioButton4->isChecked()) {
    if (form_.m_sta->text().isEmpty()) {
      MessageBox(u"请填入 S 开始字符串。。。。"_s, kMergeTitle);
      form_.m_sta->setFocus();
      return;
    }
    if (form_.m_end->text().isEmpty()) {
      MessageBox(u"请填入 E 结束字符串。。。。"_s, kMergeTitle);
      form_.m_end->setFocus();
      return;
    }
    MergeByString();
  } else if (form_.RadioButton5->isChecked()) {
    MergePlain();
  } else {
    MessageBox(u"请选择合并方式。。。"_s, kMergeTitle);
  }
}

void MergePage::MergeByString() {
  // Dropping the last run's spans first means that a cancelled or failed run leaves none of them
  // in text().
  text_ = CollectedSpans();
  const std::vector<std::string> files = *files_;
  const std::u16string start = TypedText(form_.m_sta);
  const std::u16string end = TypedText(form_.m_end);
  const TextSettings text_settings = settings();
  SpanOutcome outcome = RunInBackground<SpanOutcome>(
      &form_, kMergingLabel,
      [&](const Progress& progress) {
        return CollectSpans(files, start, end, text_settings, progress);
      },
      Cancel::kCanCancel, WakeAll(files));
  // The output name is asked for only after the spans are collected, so a run that found none
  // opens no save dialog.
  if (outcome.status != Status::kDone) {
    ShowOutcome(outcome, WindowJob::kMerge);
    return;
  }
  text_ = std::move(outcome.spans);
  // Cancelling here writes nothing, but text_ keeps the collected spans.
  if (!form_.SaveDialog1.Execute(&form_)) return;
  const std::string output = LocalPath(form_.SaveDialog1.FileName());
  ShowOutcome(
      RunInBackground<Outcome>(&form_, u"正在保存……"_s,
                               [&](const Progress&) { return SaveSpans(text_, files, output); }),
      WindowJob::kMerge);
}

void MergePage::MergePlain() {
  // MergePlainFiles() takes the output name itself, so here the dialog comes before the work, and
  // cancelling it starts nothing.
  if (!form_.SaveDialog1.Execute(&form_)) return;
  const std::string output = LocalPath(form_.SaveDialog1.FileName());
  const std::vector<std::string> files = *files_;
  ShowOutcome(
      RunInBackground<Outcome>(
          &form_, kMergingLabel,
          [&](const Progress& progress) { return MergePlainFiles(files, output, progress); },
          Cancel::kCanCancel, WakeAll(files)),
      WindowJob::kMerge);
}

}  // namespace kelvra::ui
