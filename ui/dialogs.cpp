#include "ui/dialogs.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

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

namespace {

// In ExistingFiles mode Qt's dialog refuses a typed name that does not
// exist ("File not found"). The merge queue takes any name, and the merge
// then says what is wrong with it; a folder still opens in the dialog.
class AnyFilesDialog : public QFileDialog {
 public:
  AnyFilesDialog(QWidget* owner, bool any_names) : QFileDialog(owner), any_names_(any_names) {}

  // Qt greys the Open button while the typed name does not exist; a typed
  // name is enough here. Called once the dialog's own setup is done.
  void KeepOpenButtonForTypedNames() {
    if (!any_names_) return;
    auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (edit == nullptr || buttons == nullptr) return;
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    if (open == nullptr) return;
    // After Qt's own update of the button, which is connected first.
    connect(edit, &QLineEdit::textChanged, this, [open](const QString& text) {
      if (!text.trimmed().isEmpty()) open->setEnabled(true);
    });
  }

  // The names chosen: typed ones as typed, else those selected in the list.
  QStringList Chosen() const { return chosen_.isEmpty() ? selectedFiles() : chosen_; }

 protected:
  void accept() override {
    if (any_names_) {
      const QStringList typed = TypedNames();
      const bool folder = typed.size() == 1 && QFileInfo(typed.first()).isDir();
      if (!typed.isEmpty() && !folder) {
        chosen_ = typed;
        QDialog::accept();
        return;
      }
    }
    QFileDialog::accept();
  }

 private:
  // The name field's names, as the dialog reads them: one name, or several
  // each in double quotes; relative ones in the folder shown.
  QStringList TypedNames() const {
    const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString text = edit != nullptr ? edit->text() : QString();
    QStringList names;
    if (!text.contains(QLatin1Char('"'))) {
      if (!text.isEmpty()) names << text;
    } else {
      const QStringList tokens = text.split(QLatin1Char('"'));
      for (qsizetype i = 1; i < tokens.size(); i += 2)  // odd tokens stand in quotes
        if (!tokens[i].isEmpty()) names << tokens[i];
    }
    for (QString& name : names)
      if (QFileInfo(name).isRelative()) name = directory().absoluteFilePath(name);
    return names;
  }

  bool any_names_;
  QStringList chosen_;
};

}  // namespace

bool QtDialogs::ShowBox(QWidget* owner, const QString& text, const QString& title, BoxIcon icon,
                        BoxButtons buttons) {
  QMessageBox box(
      icon == BoxIcon::kError ? QMessageBox::Critical : QMessageBox::Warning, title, text,
      buttons == BoxButtons::kYesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
      owner);
  box.setTextFormat(Qt::PlainText);
  return box.exec() != QMessageBox::No;
}

QStringList QtDialogs::RunFileDialog(QWidget* owner, const FileDialogSetup& setup,
                                     const QString& offered) {
  AnyFilesDialog dialog(owner, setup.kind == FileDialogKind::kOpenMany);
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
  dialog.KeepOpenButtonForTypedNames();
  if (!offered.isEmpty()) {
    const QFileInfo info(offered);
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.Chosen();
}

bool FileDialog::Execute(QWidget* owner) {
  QStringList chosen = dialogs_.RunFileDialog(owner, setup_, FileName());
  if (chosen.isEmpty()) return false;
  files_ = std::move(chosen);
  return true;
}

}  // namespace kelvra::ui
