/*
 * Draws a single terminal line that is overwritten in place while a job reports its progress. The
 * callback limits how often Draw runs, and Clear wipes the line before other text or at
 * destruction. Both rely on drawn_, which tells whether a bar is on screen.
 */
#include "cli/progress_bar.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace kelvra::cli {
namespace {

// Redrawing more often than this only costs time; the eye sees no more.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

void WriteToStderr(const std::string& bytes) {
  // A failed write to the terminal is not worth failing the job for.
  std::size_t written = 0;
  // write may accept only part of the bytes, so the rest is sent again from where it stopped.
  while (written < bytes.size()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data() + written, bytes.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

std::string FormatMiB(std::uint64_t bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buffer;
}

}  // namespace

ProgressBar::ProgressBar() : enabled_(::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { Clear(); }

Progress ProgressBar::Callback() {
  if (!enabled_) return {};
  return [this](std::uint64_t done, std::uint64_t total) {
    auto now = std::chrono::steady_clock::now();
    // The first report, and the first after Clear, draws at once. A final report within 100 ms of
    // the last draw is skipped.
    if (!drawn_ || now - last_draw_ >= kRedrawInterval) {
      last_draw_ = now;
      Draw(done, total);
    }
    return true;
  };
}

void ProgressBar::Clear() {
  if (!drawn_) return;
  drawn_ = false;
  WriteToStderr("\r\033[K");
}

void ProgressBar::Draw(std::uint64_t done, std::uint64_t total) {
  // Keeps percent at 100 or less; otherwise the padding count below could turn negative and become
  // huge as size_t.
  if (done > total) done = total;
  int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  // Rounds down: 50% fills 15 cells, 99% fills 29, and only 100% fills all 30.
  int filled = percent * kBarWidth / 100;
  std::string line = "\r[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kBarWidth - filled), ' ');
  line += "] " + std::to_string(percent) + "%  " + FormatMiB(done) + " / " + FormatMiB(total) +
          " MiB\033[K";
  WriteToStderr(line);
  drawn_ = true;
}

}  // namespace kelvra::cli
