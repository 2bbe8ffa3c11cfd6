// A fresh window for each test: a temporary folder, the scripted dialogs
// wired to the application's default error box, and file helpers.
#ifndef KELVRA_TESTS_UI_WINDOW_FIXTURE_H_
#define KELVRA_TESTS_UI_WINDOW_FIXTURE_H_

#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "core/codepage.h"
#include "scripted_dialogs.h"
#include "ui/Unit1.h"
#include "ui/application.h"

namespace kelvra::ui::testing {

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline QString Q(const char* utf8) { return QString::fromUtf8(utf8); }
inline QString Q(const std::string& bytes) { return QString::fromStdString(bytes); }

class WindowFixture {
 protected:
  // For the suite's init() and cleanup() slots.
  void SetUpWindow() {
    qunsetenv("KELVRA_STRIP_HOST");
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    dialogs_ = std::make_unique<ScriptedDialogs>();
    KelvraApplication::Instance()->SetDialogs(dialogs_.get());
  }

  void TearDownWindow() {
    form_.reset();
    KelvraApplication::Instance()->SetDialogs(nullptr);
    QCOMPARE(dialogs_->unexpected, 0);
    dialogs_.reset();
  }

  // A new window under `code_page` (0: the working code page), not shown.
  TForm1& MakeForm(int code_page = 0) {
    form_.reset();
    form_ = std::make_unique<TForm1>(
        *dialogs_,
        CodePage(code_page != 0 ? code_page : TextSettings::FromEnvironment().working()));
    return *form_;
  }

  std::string Path(const char* name) const {
    return dir_->filePath(QString::fromUtf8(name)).toStdString();
  }

  std::string File(const char* name, const std::string& bytes) const {
    const std::string path = Path(name);
    WriteBytes(path, bytes);
    return path;
  }

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<ScriptedDialogs> dialogs_;
  std::unique_ptr<TForm1> form_;
};

}  // namespace kelvra::ui::testing

#endif  // KELVRA_TESTS_UI_WINDOW_FIXTURE_H_
