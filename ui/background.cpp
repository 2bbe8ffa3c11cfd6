/*
 * Runs slow work on threads other than the GUI thread, in two ways. RunInBackground holds its
 * caller: it waits a short while, then runs a nested event loop under a modal dialog, and joins
 * the worker before it returns. BackgroundJobs::Start returns at once, and a timer on the GUI
 * thread later joins the ended threads and runs their continuations. In both, workers only write
 * to state held by shared pointer, and the GUI side polls it.
 */
#include "ui/background.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kelvra::ui {
namespace {

// done, total and cancelled are atomic because both threads use them while the work runs. ended is
// guarded by mutex. error has no lock of its own: the worker writes it before it sets ended, and
// RunInBackground reads it only after join().
struct Shared {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable ended_signal;
  bool ended = false;
  std::exception_ptr error;
};

// The progress of long work. Closing it is cancelling the work, and only
// work that can stop offers that; the dialog stays up until the work has
// ended, so the window never runs two operations at once.
class ProgressDialog : public QDialog {
 public:
  ProgressDialog(QWidget* owner, const QString& label, Cancel cancel, Shared& shared)
      : QDialog(owner), shared_(shared) {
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
    if (cancel == Cancel::kCanCancel) {
      auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
      cancel_ = buttons->button(QDialogButtonBox::Cancel);
      cancel_->setObjectName(QStringLiteral("CancelButton"));
      QObject::connect(cancel_, &QPushButton::clicked, this, [this] { Stop(); });
      layout->addWidget(buttons);
    }
    setMinimumWidth(280);
  }

  void Show(std::uint64_t done, std::uint64_t total) {
    // A total of 0 gives no ratio, so the bar stays where it is. The two counts are stored one
    // after the other, so a poll may pair a new done with an old total; the clamp keeps the value
    // within the bar's 1000 steps. 512 of 2048 shows as 250.
    if (total == 0) return;
    if (done > total) done = total;
    bar_->setValue(static_cast<int>(done * 1000 / total));
  }

 protected:
  // Escape and the close button cancel, where the work can stop.
  void reject() override { Stop(); }
  void closeEvent(QCloseEvent* event) override {
    // An accepted close would hide the dialog while the worker still runs.
    event->ignore();
    Stop();
  }

 private:
  void Stop() {
    // Without a button the work cannot stop, and the request is dropped. Otherwise this only sets
    // a flag, which the work sees as false from its next progress call.
    if (cancel_ == nullptr) return;
    shared_.cancelled = true;
    cancel_->setEnabled(false);
  }

  Shared& shared_;
  QProgressBar* bar_;
  QPushButton* cancel_ = nullptr;
};

}  // namespace

void WakeBlockedOpen(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  // Without O_NONBLOCK this open would itself wait for a reader. With it, a FIFO that nobody is
  // opening or reading gives an error and there is nothing to close.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

bool RunInBackground(QWidget* owner, const QString& label,
                     const std::function<void(const Progress&)>& work, Cancel cancel,
                     const std::function<void()>& unblock) {
  auto shared = std::make_shared<Shared>();
  const Progress progress = [shared](std::uint64_t done, std::uint64_t total) {
    shared->done = done;
    shared->total = total;
    return !shared->cancelled;
  };
  // work and progress are captured by reference, so the thread must be joined before this function
  // returns. An exception leaving the thread function would end the program, hence the catch of
  // everything.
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
    // The predicate is checked before waiting, so work that ended before this point is not missed.
    // The result is false only when the delay ran out first.
    ended = shared->ended_signal.wait_for(lock, std::chrono::milliseconds(kProgressDelayMs),
                                          [&] { return shared->ended; });
  }
  if (!ended) {
    ProgressDialog dialog(owner, label, cancel, *shared);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      dialog.Show(shared->done, shared->total);
      // Repeated on each tick after a cancel, because the work may reach its blocking open() only
      // after an earlier call.
      if (shared->cancelled && unblock) unblock();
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
  return shared->cancelled;
}

// The object and its running jobs share ownership of this, so a job detached by the destructor can
// still store its result after the object is gone.
struct BackgroundJobs::Finished {
  std::mutex mutex;
  std::vector<std::pair<std::thread::id, Continuation>> ready;
};

BackgroundJobs::BackgroundJobs() : finished_(std::make_shared<Finished>()) {
  poll_.setInterval(5);
  QObject::connect(&poll_, &QTimer::timeout, [this] { Deliver(); });
}

BackgroundJobs::~BackgroundJobs() {
  poll_.stop();
  // Jobs wait in open() at most until they are woken; one that waits
  // elsewhere (a FIFO whose writer never writes) must not keep the
  // program from ending.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!threads_.empty()) {
    {
      std::lock_guard lock(finished_->mutex);
      for (auto& [id, then] : finished_->ready) {
        auto node = threads_.extract(id);
        // Joining under the lock cannot deadlock: an entry is visible here only once its thread
        // has released the mutex, and the thread does not take it again.
        if (!node.empty()) node.mapped().thread.join();
      }
      finished_->ready.clear();
    }
    if (threads_.empty()) break;
    if (std::chrono::steady_clock::now() > give_up) {
      // Destroying a std::thread that is still joinable terminates the program, so the threads are
      // detached before the map is cleared.
      for (auto& [id, job] : threads_) job.thread.detach();
      threads_.clear();
      break;
    }
    for (auto& [id, job] : threads_)
      if (job.unblock) job.unblock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void BackgroundJobs::Start(std::function<Continuation()> work, std::function<void()> unblock) {
  std::thread thread([finished = finished_, work = std::move(work)] {
    Continuation then;
    try {
      then = work();
    } catch (...) {
      // A failure travels as a continuation that throws, so Deliver needs no separate path for
      // errors.
      then = [error = std::current_exception()] { std::rethrow_exception(error); };
    }
    std::lock_guard lock(finished->mutex);
    finished->ready.emplace_back(std::this_thread::get_id(), std::move(then));
  });
  // Read before the move below, which leaves `thread` without an id. A job may end before it is in
  // threads_; that does no harm, as Deliver runs on this same thread, after Start.
  const std::thread::id id = thread.get_id();
  threads_.emplace(id, Job{std::move(thread), std::move(unblock)});
  if (!poll_.isActive()) poll_.start();
}

void BackgroundJobs::Deliver() {
  std::vector<std::pair<std::thread::id, Continuation>> ready;
  {
    std::lock_guard lock(finished_->mutex);
    // Taken out in one step, so continuations run without the lock and may start new jobs.
    ready.swap(finished_->ready);
  }
  for (auto& [id, then] : ready) {
    auto node = threads_.extract(id);
    if (!node.empty()) node.mapped().thread.join();
  }
  // Stopped before the continuations run: one that calls Start turns the timer on again, and
  // stopping it afterwards would leave that job undelivered.
  if (threads_.empty()) poll_.stop();
  // Every result is handed on; the first error ends the delivery after.
  std::exception_ptr error;
  for (auto& [id, then] : ready) {
    if (!then) continue;
    try {
      then();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace kelvra::ui
