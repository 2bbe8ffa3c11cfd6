// A stand-in for the window's boxes and file dialogs: records every box and
// every dialog, answers from queues, and never blocks.
#ifndef KELVRA_TESTS_UI_SCRIPTED_DIALOGS_H_
#define KELVRA_TESTS_UI_SCRIPTED_DIALOGS_H_

#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QtTest>
#include <deque>
#include <functional>
#include <vector>

#include "ui/application.h"
#include "ui/dialogs.h"

namespace kelvra::ui {

struct RecordedBox {
  QString text;
  QString title;
  BoxIcon icon = BoxIcon::kWarning;
  BoxButtons buttons = BoxButtons::kOk;
  // The widget that had the focus while the box was up.
  QWidget* focus_before = nullptr;
};

struct RecordedFileDialog {
  FileDialogSetup setup;
  QString offered;
};

class ScriptedDialogs : public Dialogs {
 public:
  bool ShowBox(QWidget*, const QString& text, const QString& title, BoxIcon icon,
               BoxButtons buttons) override {
    boxes.push_back({text, title, icon, buttons, QApplication::focusWidget()});
    if (buttons != BoxButtons::kYesNo) return true;
    if (answers.empty()) {
      ++unexpected;
      return false;
    }
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }

  QStringList RunFileDialog(QWidget*, const FileDialogSetup& setup,
                            const QString& offered) override {
    file_dialogs.push_back({setup, offered});
    if (file_answers.empty()) {
      ++unexpected;
      return {};
    }
    QStringList chosen = file_answers.front();
    file_answers.pop_front();
    return chosen;
  }

  // One box's text and title, for compact comparisons.
  QStringList BoxTexts() const {
    QStringList texts;
    for (const RecordedBox& box : boxes) texts << box.text + QStringLiteral(" | ") + box.title;
    return texts;
  }

  std::vector<RecordedBox> boxes;
  std::vector<RecordedFileDialog> file_dialogs;
  std::deque<bool> answers;              // Yes (true) or No for each question
  std::deque<QStringList> file_answers;  // an empty list cancels
  int unexpected = 0;                    // boxes or dialogs nobody scripted
};

// Runs `work` (which shows a progress box and returns when it is gone) and
// clicks the box's Cancel button as soon as it is there and enabled.
// Returns whether it was clicked.
inline bool CancelWhileRunning(const std::function<void()>& work) {
  bool clicked = false;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* cancel =
        modal != nullptr ? modal->findChild<QPushButton*>(QStringLiteral("CancelButton")) : nullptr;
    if (cancel != nullptr && cancel->isEnabled()) {
      QTest::mouseClick(cancel, Qt::LeftButton);
      clicked = true;
    }
  });
  probe.start(20);
  work();
  probe.stop();
  return clicked;
}

}  // namespace kelvra::ui

// main() for a suite: the window's application object, so notify() and the
// default error box are the program's own.
#define KELVRA_UI_TEST_MAIN(TestClass)             \
  int main(int argc, char** argv) {                \
    kelvra::ui::KelvraApplication app(argc, argv); \
    app.setAttribute(Qt::AA_Use96Dpi, true);       \
    TestClass test;                                \
    return QTest::qExec(&test, argc, argv);        \
  }

#endif  // KELVRA_TESTS_UI_SCRIPTED_DIALOGS_H_
