// A one-line progress bar on standard error for the command-line tool.
//
// It draws only when standard error is a terminal, so scripts and logs that
// capture standard error see the job's message and nothing else.
#ifndef KELVRA_CLI_PROGRESS_BAR_H_
#define KELVRA_CLI_PROGRESS_BAR_H_

#include <chrono>

#include "core/progress.h"

namespace kelvra::cli {

class ProgressBar {
 public:
  ProgressBar();
  ~ProgressBar();  // clears the line when something was drawn
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // The callback to hand to a core operation: empty when standard error is
  // not a terminal (the core then skips reporting), never asks to stop.
  // The bar must outlive every use of the callback.
  Progress Callback();

  // Removes the bar so that a message can take its line.
  void Clear();

 private:
  void Draw(std::uint64_t done, std::uint64_t total);

  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace kelvra::cli

#endif  // KELVRA_CLI_PROGRESS_BAR_H_
