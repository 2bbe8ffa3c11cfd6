// Modal boxes and file dialogs behind one small interface, so the window's
// handlers never call Qt's blocking dialogs directly: the program uses
// QtDialogs, the tests a scripted stand-in that records every box and
// answers every dialog from a queue.
#ifndef KELVRA_UI_DIALOGS_H_
#define KELVRA_UI_DIALOGS_H_

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace kelvra::ui {

enum class BoxIcon { kWarning, kError };
enum class BoxButtons { kOk, kYesNo };

enum class FileDialogKind {
  kOpen,      // one file, which need not exist
  kOpenMany,  // several files, which need not exist
  kSave,      // any name; an existing file is overwritten without a question
};

// What a file dialog object is: its designer name, kind and filter.
struct FileDialogSetup {
  QString name;
  FileDialogKind kind = FileDialogKind::kOpen;
  // Entries "label|patterns|label|patterns...", patterns separated by ";".
  // Empty for no filter.
  QString filter;
};

// One entry of a filter: the label the dialog shows, exactly as given, and
// the patterns it matches. "*.*" becomes "*", which on this system is what
// matches every file (a name needs no dot).
struct NameFilter {
  QString label;
  QStringList patterns;
  bool operator==(const NameFilter&) const = default;
};
QList<NameFilter> ParseFilter(const QString& filter);

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A modal box owned by `owner`. Returns true for OK and Yes.
  virtual bool ShowBox(QWidget* owner, const QString& text, const QString& title, BoxIcon icon,
                       BoxButtons buttons) = 0;

  // Runs a file dialog that offers `offered` (a full name, or empty).
  // Returns the chosen full names; empty when the user cancelled.
  virtual QStringList RunFileDialog(QWidget* owner, const FileDialogSetup& setup,
                                    const QString& offered) = 0;
};

// The real boxes and dialogs.
class QtDialogs : public Dialogs {
 public:
  bool ShowBox(QWidget* owner, const QString& text, const QString& title, BoxIcon icon,
               BoxButtons buttons) override;
  QStringList RunFileDialog(QWidget* owner, const FileDialogSetup& setup,
                            const QString& offered) override;
};

// One dialog object of the window: it remembers the names chosen in it last
// and offers the first of them the next time it runs.
class FileDialog {
 public:
  FileDialog(Dialogs& dialogs, FileDialogSetup setup)
      : dialogs_(dialogs), setup_(std::move(setup)) {}

  // Runs the dialog; true when the user chose at least one name.
  bool Execute(QWidget* owner);

  const FileDialogSetup& setup() const { return setup_; }
  // The first name chosen last (empty before the first choice).
  QString FileName() const { return files_.isEmpty() ? QString() : files_.first(); }
  const QStringList& Files() const { return files_; }

 private:
  Dialogs& dialogs_;
  FileDialogSetup setup_;
  QStringList files_;
};

}  // namespace kelvra::ui

#endif  // KELVRA_UI_DIALOGS_H_
