// How kelvra-cli meets the signals that end a process.
#ifndef KELVRA_CLI_SIGNALS_H_
#define KELVRA_CLI_SIGNALS_H_

namespace kelvra::cli {

// SIGINT, SIGTERM and SIGHUP remove the temporary file of the output being
// written (kelvra::RemoveTemporaryFiles) and then end the process with the
// signal's own default action, so the caller sees the usual status for it.
// A signal that was ignored when the program started stays ignored (nohup,
// background jobs). SIGXFSZ is ignored, so a write beyond the file-size
// limit fails like any other write ("Stream write error") instead of killing
// the process with its temporary file left behind. Call once, first thing.
void InstallSignalHandlers();

}  // namespace kelvra::cli

#endif  // KELVRA_CLI_SIGNALS_H_
