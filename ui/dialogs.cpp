#include "ui/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace kelvra::ui {

QStringList QtNameFilters(const QString& filter) {
  QStringList result;
  if (filter.isEmpty()) return result;
  const QStringList parts = filter.split(QLatin1Char('|'));
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString label = parts[i];
    // Qt reads the patterns from the label's last parentheses, so the
    // label's own pattern list is replaced by the entry's patterns.
    const qsizetype open = label.lastIndexOf(QLatin1Char('('));
    if (open >= 0 && label.endsWith(QLatin1Char(')'))) label.truncate(open);
    label = label.trimmed();
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
      patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
    result << label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                  QLatin1Char(')');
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
  const QStringList filters = QtNameFilters(setup.filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.first());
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
