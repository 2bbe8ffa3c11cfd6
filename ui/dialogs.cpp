#include "ui/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>

namespace kelvra::ui {

QList<NameFilter> ParseFilter(const QString& filter) {
  QList<NameFilter> result;
  if (filter.isEmpty()) return result;
  const QStringList parts = filter.split(QLatin1Char('|'));
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    NameFilter entry{parts[i], {}};
    for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
      entry.patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
    result << entry;
  }
  return result;
}

bool QtDialogs::ShowBox(QWidget* owner, const QString& text, const QString& title,
                        BoxIcon icon, BoxButtons buttons) {
  QMessageBox box(icon == BoxIcon::kError ? QMessageBox::Critical : QMessageBox::Warning,
                  title, text,
                  buttons == BoxButtons::kYesNo ? (QMessageBox::Yes | QMessageBox::No)
                                                : QMessageBox::Ok,
                  owner);
  box.setTextFormat(Qt::PlainText);
  return box.exec() != QMessageBox::No;
}

QStringList QtDialogs::RunFileDialog(QWidget* owner, const FileDialogSetup& setup,
                                     const QString& offered) {
  QFileDialog dialog(owner);
  // Qt's own dialog, the same on every desktop: it shows the labels as
  // given, and its file list can be told the patterns apart from them.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  const QList<NameFilter> filters = ParseFilter(setup.filter);
  if (!filters.isEmpty()) {
    QStringList labels;
    for (const NameFilter& entry : filters) labels << entry.label;
    dialog.setNameFilters(labels);
    // The dialog reads patterns out of a label's parentheses, split at
    // blanks only: "JS/CSS (*.js;*.css)" would match nothing. After it has
    // applied a label, the list gets the entry's own patterns.
    auto* model = dialog.findChild<QFileSystemModel*>();
    const auto apply = [model, filters](const QString& label) {
      if (model == nullptr) return;
      for (const NameFilter& entry : filters)
        if (entry.label == label) model->setNameFilters(entry.patterns);
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, apply);
    dialog.selectNameFilter(labels.first());
    apply(labels.first());
  }
  switch (setup.kind) {
    case FileDialogKind::kOpen:
      dialog.setAcceptMode(QFileDialog::AcceptOpen);
      dialog.setFileMode(QFileDialog::AnyFile);
      break;
    case FileDialogKind::kOpenMany:
      dialog.setAcceptMode(QFileDialog::AcceptOpen);
      dialog.setFileMode(QFileDialog::ExistingFiles);
      break;
    case FileDialogKind::kSave:
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setFileMode(QFileDialog::AnyFile);
      dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
      break;
  }
  if (!offered.isEmpty()) {
    const QFileInfo info(offered);
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

bool FileDialog::Execute(QWidget* owner) {
  QStringList chosen = dialogs_.RunFileDialog(owner, setup_, FileName());
  if (chosen.isEmpty()) return false;
  files_ = std::move(chosen);
  return true;
}

}  // namespace kelvra::ui
