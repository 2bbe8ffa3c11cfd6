#include "cli/signals.h"

#include <signal.h>

#include "core/file_io.h"

namespace kelvra::cli {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: unlink() inside RemoveTemporaryFiles, and
// raise(). SA_RESETHAND has put back the default action, and the signal
// stays blocked until the handler returns, so the raised signal ends the
// process right after it.
extern "C" void EndOnSignal(int signal_number) {
  kelvra::RemoveTemporaryFiles();
  ::raise(signal_number);
}

}  // namespace

void InstallSignalHandlers() {
  for (int signal_number : kEndingSignals) {
    struct sigaction current;
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = EndOnSignal;
    sigemptyset(&action.sa_mask);
    for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace kelvra::cli
