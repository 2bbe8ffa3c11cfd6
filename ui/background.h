// Long file work off the GUI thread, with the window kept painted.
//
// RunInBackground runs `work` on a worker thread and waits for it. Work
// that ends within a moment shows nothing, as a single-threaded command
// would; longer work shows a modal progress dialog, which lets no input
// reach the window. Work that can stop (kCanCancel) gets a Cancel button:
// from then on the progress callback returns false, and the work ends at
// its next safe point; other work cannot be interrupted. An exception from the
// work is rethrown on the calling thread once the worker has ended, so it
// reaches the default error box like any other failure of a handler.
// `work` must not touch widgets: it gets copies of what it needs.
#ifndef KELVRA_UI_BACKGROUND_H_
#define KELVRA_UI_BACKGROUND_H_

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/progress.h"

class QWidget;

namespace kelvra::ui {

// How long work may run before the progress dialog appears.
inline constexpr int kProgressDelayMs = 300;

enum class Cancel { kCannotCancel, kCanCancel };

// Work that waits where no progress callback can stop it (an open() of a
// FIFO without a writer) is woken by `unblock`, which is called again and
// again once the user has cancelled, until the work has ended.
// Returns true when the user cancelled, whatever the work then did.
bool RunInBackground(QWidget* owner, const QString& label,
                     const std::function<void(const Progress&)>& work,
                     Cancel cancel = Cancel::kCannotCancel,
                     const std::function<void()>& unblock = {});

template <typename Result>
Result RunInBackground(QWidget* owner, const QString& label,
                       const std::function<Result(const Progress&)>& work,
                       Cancel cancel = Cancel::kCannotCancel,
                       const std::function<void()>& unblock = {}, bool* cancelled = nullptr) {
  std::optional<Result> result;
  const bool stopped = RunInBackground(
      owner, label, [&](const Progress& progress) { result.emplace(work(progress)); }, cancel,
      unblock);
  if (cancelled != nullptr) *cancelled = stopped;
  return std::move(*result);
}

// Ends an open() of `path` that waits for the other end of a FIFO: opens
// the FIFO for writing without blocking and closes it at once, so the
// waiting reader finds the end of its input. Does nothing to anything but
// a FIFO.
void WakeBlockedOpen(const std::string& path);

// Work that goes on while the window takes input: each job runs on a
// thread of its own and returns what is to be done with its result, which
// then runs on the GUI thread. Results travel under a standard mutex and the
// GUI thread picks them up every few milliseconds, so every hand-over is
// visible to the thread sanitizer (Qt's own queues are not). Destroying the
// object wakes the jobs still running (their `unblock`), waits a moment for
// them and drops their results; a job that still has not ended is left to
// end on its own, so its work must hold nothing of the window.
class BackgroundJobs {
 public:
  using Continuation = std::function<void()>;

  BackgroundJobs();
  ~BackgroundJobs();
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;

  // `work` runs on a new thread; must not touch widgets. The continuation
  // it returns (may be empty) runs on the GUI thread; an exception from it
  // reaches the default error box like any handler's.
  void Start(std::function<Continuation()> work, std::function<void()> unblock = {});
  bool busy() const { return !threads_.empty(); }

 private:
  struct Finished;
  void Deliver();

  struct Job {
    std::thread thread;
    std::function<void()> unblock;
  };

  std::shared_ptr<Finished> finished_;
  std::map<std::thread::id, Job> threads_;
  QTimer poll_;
};

}  // namespace kelvra::ui

#endif  // KELVRA_UI_BACKGROUND_H_
