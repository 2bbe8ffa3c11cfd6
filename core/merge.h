// Joining files: collecting marked spans from many files, or copying whole
// files end to end.
#ifndef KELVRA_CORE_MERGE_H_
#define KELVRA_CORE_MERGE_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/codepage.h"
#include "core/progress.h"

namespace kelvra {

// Loads every file of `paths` in order (the same path as often as listed)
// and collects each span that runs from an occurrence of `start_marker`
// through the next occurrence of `end_marker`, searched from the start hit
// itself. Spans never overlap; a start with no end behind it ends that
// file's contribution. Returns the spans joined with nothing between them,
// NUL bytes included; an empty result means nothing was found. Holds one
// file's text at a time.
// Progress counts files: (files loaded, number of paths). When the callback
// asks to stop, the result is empty and `*stopped` (if given) is set, so a
// stop is not mistaken for "nothing found".
// REQUIRES: both markers non-empty. Throws FileError for an unreadable file
// before anything is returned.
std::string CollectSpans(const std::vector<std::string>& paths,
                         std::string_view start_marker,
                         std::string_view end_marker,
                         const CodePage& code_page,
                         const Progress& progress = {},
                         bool* stopped = nullptr);

enum class PlainMergeStatus {
  kDone,
  kOutputIsInput,  // the output names one of the inputs; nothing touched
  kStopped,        // the progress callback asked to stop
};

// Copies the bytes of every input into `output` end to end, in order, the
// same input as often as listed. When `output` is the same file as one of
// the inputs (by identity: hard links, "./" and symbolic links count; a name
// that does not exist yet by folder and name) nothing is created:
// kOutputIsInput. Otherwise the output is written to a temporary file
// beside it, created before any input is opened, and renamed into place
// only when every input is copied; devices and pipes are written in place.
// An input that cannot be opened or read ends the merge with FileError and
// a stop request with kStopped, both leaving the old output as it was.
// Regular files are copied for the size they have when opened; pipes and
// devices are read until they end. Streams with a bounded buffer (in the
// kernel where it can); every read and write is checked.
// Progress counts bytes: (bytes copied, sum of the inputs' sizes), reported
// per block of at most 64 MiB; the sum is taken without opening the inputs
// and corrected as each one is opened.
PlainMergeStatus MergePlainFiles(const std::vector<std::string>& inputs,
                                 const std::string& output,
                                 const Progress& progress = {});

}  // namespace kelvra

#endif  // KELVRA_CORE_MERGE_H_
