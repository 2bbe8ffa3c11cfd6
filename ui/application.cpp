/*
 * Turns exceptions from event handlers into an error box, loads Qt's own Chinese texts, and lets a
 * hook see events before their receivers. A throw goes from notify() to ShowException(), which
 * uses dialogs_ if set and Qt's box otherwise. ApplicationEvents registers itself on construction,
 * so the application object must exist first.
 */
#include "ui/application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <exception>

#include "ui/dialogs.h"

namespace kelvra::ui {

KelvraApplication::KelvraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

KelvraApplication* KelvraApplication::Instance() {
  // Null also when the running application is of another class.
  return qobject_cast<KelvraApplication*>(QCoreApplication::instance());
}

bool KelvraApplication::notify(QObject* receiver, QEvent* event) {
  // The innermost notify() of a dispatch catches, so an exception crosses
  // only the handler that raised it and never Qt's own dispatch code.
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowException(QString::fromLocal8Bit(error.what()));
  } catch (...) {
    ShowException(QStringLiteral("Unknown error"));
  }
  // The sender sees the event as handled, though its handler stopped midway.
  return true;
}

void KelvraApplication::ShowException(const QString& message) {
  // The box runs its own event loop; nothing thrown from it may escape.
  try {
    // An open modal dialog comes first as owner, so the box is not stuck behind it.
    QWidget* owner = activeModalWidget();
    if (owner == nullptr) owner = activeWindow();
    if (dialogs_ != nullptr) {
      dialogs_->ShowBox(owner, message, title_, BoxIcon::kError, BoxButtons::kOk);
    } else {
      QMessageBox::critical(owner, title_, message);
    }
  } catch (...) {
  }
}

bool InstallQtTranslations(QCoreApplication& app) {
  auto* translator = new QTranslator(&app);
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

ApplicationEvents::ApplicationEvents(Hook hook, QObject* parent)
    : QObject(parent), hook_(std::move(hook)) {
  QCoreApplication::instance()->installEventFilter(this);
}

ApplicationEvents::~ApplicationEvents() {
  // At shutdown the application may be gone already, leaving no filter to remove.
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->removeEventFilter(this);
}

bool ApplicationEvents::eventFilter(QObject* watched, QEvent* event) {
  // True stops the event here; false or an empty hook lets it through.
  return hook_ && hook_(watched, event);
}

}  // namespace kelvra::ui
