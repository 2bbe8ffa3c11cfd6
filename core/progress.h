// Progress reporting for long operations.
//
// A long operation calls the callback now and then with the amount of work
// done and the total (bytes, as the operation counts them). Returning false
// asks the operation to stop at its next safe point: between two pieces,
// files or blocks, never in the middle of a write. A stopped job leaves no
// result of its own: a merge leaves the old output, a split removes the
// pieces it wrote (PieceSink). An empty callback is allowed.
#ifndef KELVRA_CORE_PROGRESS_H_
#define KELVRA_CORE_PROGRESS_H_

#include <cstdint>
#include <functional>

namespace kelvra {

using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Calls `progress` when it is set; true means "go on".
inline bool ReportProgress(const Progress& progress, std::uint64_t done, std::uint64_t total) {
  return !progress || progress(done, total);
}

}  // namespace kelvra

#endif  // KELVRA_CORE_PROGRESS_H_
