// Program start: the application object, its title, the one window and the
// message loop.
#include <malloc.h>

#include <QIcon>

#include "core/codepage.h"
#include "core/text_source.h"
#include "kelvra_version.h"

#include "ui/Unit1.h"
#include "ui/application.h"
#include "ui/dialogs.h"

using namespace Qt::StringLiterals;

// The program's version block: version and file description, kept in the
// program file where tools that read strings find them.
[[gnu::used]] static const char kVersionBlock[] =
    "FileVersion=" KELVRA_VERSION "\nProductVersion=" KELVRA_VERSION
    "\nFileDescription=" KELVRA_FILE_DESCRIPTION;

int main(int argc, char** argv) {
  // Large texts are converted on several threads, and glibc keeps what
  // each thread frees in an arena of its own once blocks that size have
  // been freed before: a novel's conversions would stay resident long after
  // their results were joined. Blocks from 1 MiB on are given back at once.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  kelvra::ui::KelvraApplication app(argc, argv);
  app.setApplicationName(u"kelvra"_s);
  app.setApplicationVersion(QLatin1String(KELVRA_VERSION));
  app.setWindowIcon(QIcon(u":/kelvra/kelvra.png"_s));
  app.setDesktopFileName(QLatin1String(KELVRA_APP_ID));
  app.SetTitle(u"Zorvan合并 V4.0"_s);
  kelvra::ui::InstallQtTranslations(app);

  kelvra::ui::QtDialogs dialogs;
  app.SetDialogs(&dialogs);

  // The working code page is fixed for the run; an unusable setting stops
  // the program before the window exists.
  kelvra::TextSettings settings;
  try {
    settings = kelvra::TextSettings::FromEnvironment();
  } catch (const std::exception& error) {
    dialogs.ShowBox(nullptr, QString::fromLocal8Bit(error.what()), app.Title(),
                    kelvra::ui::BoxIcon::kError, kelvra::ui::BoxButtons::kOk);
    return 1;
  }

  TForm1 form(dialogs, kelvra::CodePage(settings.working()));
  // Without KELVRA_CODEPAGE every file is read in its own code page; typed
  // text is in the locale's.
  form.setReadingSettings(settings);
  Form1 = &form;
  form.show();
  const int status = app.exec();
  Form1 = nullptr;
  return status;
}
