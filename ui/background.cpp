#include "ui/background.h"

#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace kelvra::ui {
namespace {

struct Shared {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::mutex mutex;
  std::condition_variable ended_signal;
  bool ended = false;
  std::exception_ptr error;
};

// A progress dialog the user cannot dismiss: the work has no safe point to
// stop at that the window could offer.
class ProgressDialog : public QDialog {
 public:
  ProgressDialog(QWidget* owner, const QString& label) : QDialog(owner) {
    setObjectName(QStringLiteral("ProgressDialog"));
    setWindowTitle(owner != nullptr ? owner->windowTitle() : QString());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(label, this);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    layout->addWidget(bar_);
    setMinimumWidth(280);
  }

  void Show(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return;
    if (done > total) done = total;
    bar_->setValue(static_cast<int>(done * 1000 / total));
  }

 protected:
  void reject() override {}
  void closeEvent(QCloseEvent* event) override { event->ignore(); }

 private:
  QProgressBar* bar_;
};

}  // namespace

void RunInBackground(QWidget* owner, const QString& label,
                     const std::function<void(const Progress&)>& work) {
  auto shared = std::make_shared<Shared>();
  const Progress progress = [shared](std::uint64_t done, std::uint64_t total) {
    shared->done = done;
    shared->total = total;
    return true;
  };
  std::thread worker([shared, &work, &progress] {
    try {
      work(progress);
    } catch (...) {
      shared->error = std::current_exception();
    }
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    shared->ended_signal.notify_all();
  });

  bool ended;
  {
    std::unique_lock lock(shared->mutex);
    ended = shared->ended_signal.wait_for(lock, std::chrono::milliseconds(kProgressDelayMs),
                                          [&] { return shared->ended; });
  }
  if (!ended) {
    ProgressDialog dialog(owner, label);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      dialog.Show(shared->done, shared->total);
      std::lock_guard lock(shared->mutex);
      if (shared->ended) loop.quit();
    });
    poll.start();
    dialog.show();
    loop.exec();
    dialog.hide();
  }
  worker.join();
  if (shared->error) std::rethrow_exception(shared->error);
}

}  // namespace kelvra::ui
