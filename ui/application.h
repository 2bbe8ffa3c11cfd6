// The application object and the application-wide event hook.
//
// KelvraApplication is the one place where an exception raised inside an
// event handler ends: notify() catches it, shows it in the default error box
// (text = the exception's message, title = Title(), error
// icon, OK) and lets the event loop go on. Qt never sees an exception leave
// one of its event dispatches.
#ifndef KELVRA_UI_APPLICATION_H_
#define KELVRA_UI_APPLICATION_H_

#include <QApplication>
#include <QObject>
#include <functional>

namespace kelvra::ui {

class Dialogs;

class KelvraApplication : public QApplication {
  Q_OBJECT

 public:
  KelvraApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Where the default error box is shown; not owned. Without one the error
  // goes to a plain QMessageBox.
  void SetDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }

  // The application title: the title of the default error box. Not Qt's
  // display name, which Qt would append to the title of every window.
  void SetTitle(const QString& title) { title_ = title; }
  const QString& Title() const { return title_; }

  // The default error box for `message`.
  void ShowException(const QString& message);

  // The running application object, or null when it is not a
  // KelvraApplication.
  static KelvraApplication* Instance();

 private:
  Dialogs* dialogs_ = nullptr;
  QString title_;
};

// Makes Qt's own texts (the buttons of boxes, file dialogs, the context
// menus of edits) speak the window's language, Chinese, from Qt's
// translations (Debian's qt6-translations-l10n). Returns false, and leaves
// Qt's English, when they are not installed.
bool InstallQtTranslations(QCoreApplication& app);

// Shows every event of the GUI thread to `hook` before it is dispatched.
// When the hook returns true the event is taken and goes no further.
class ApplicationEvents : public QObject {
  Q_OBJECT

 public:
  using Hook = std::function<bool(QObject* target, QEvent* event)>;

  ApplicationEvents(Hook hook, QObject* parent);
  ~ApplicationEvents() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Hook hook_;
};

}  // namespace kelvra::ui

#endif  // KELVRA_UI_APPLICATION_H_
