// Joining files: collecting marked spans from many files, or copying whole
// files end to end.
#ifndef KELVRA_CORE_MERGE_H_
#define KELVRA_CORE_MERGE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/codepage.h"
#include "core/outcome.h"
#include "core/progress.h"
#include "core/text_source.h"

namespace kelvra {

// The spans collected by CollectSpans, held in a temporary file so that
// any amount fits. Move-only; the file goes with the object.
class CollectedSpans {
 public:
  CollectedSpans();
  ~CollectedSpans();
  CollectedSpans(CollectedSpans&&) noexcept;
  CollectedSpans& operator=(CollectedSpans&&) noexcept;

  std::uint64_t size() const;
  // The code page of the collected text: the one all inputs share, else
  // UTF-8 (65001), into which every span is converted so no character is
  // lost.
  int code_page() const;
  // The whole collected text (tests and small results).
  std::string ReadAll() const;

  class Impl;
  explicit CollectedSpans(std::unique_ptr<Impl> impl);

 private:
  friend Outcome SaveSpans(const CollectedSpans&, const std::vector<std::string>&,
                           const std::string&);
  std::unique_ptr<Impl> impl_;
};

// What CollectSpans came to: kDone with the spans, kNoSpans, kStopped, or
// kNotEncodable with the file and the code page that cannot hold a marker.
struct SpanOutcome : Outcome {
  CollectedSpans spans;  // kDone
};

// Reads every file of `paths` in order (the same path as often as listed)
// and collects each span that runs from an occurrence of `start_marker`
// through the next occurrence of `end_marker`, searched from the start hit
// itself. Spans never overlap; a start with no end behind it ends that
// file's contribution. Spans may run across the blocks a file is read in.
// Progress counts input bytes. Markers are typed text put into each file's
// code page (CodePage::EncodeTyped). REQUIRES: both markers non-empty.
// Throws FileError for an unreadable file.
SpanOutcome CollectSpans(const std::vector<std::string>& paths, std::u16string_view start_marker,
                         std::u16string_view end_marker, const TextSettings& settings,
                         const Progress& progress = {});
// With every file in `code_page` and the markers already its bytes.
SpanOutcome CollectSpans(const std::vector<std::string>& paths, std::string_view start_marker,
                         std::string_view end_marker, const CodePage& code_page,
                         const Progress& progress = {}, const ReaderOptions& reading = {});

// Writes collected spans to `output`, replacing it only once all is
// written. Refuses (kOutputIsInput, nothing touched) when `output` is one of
// `inputs` by identity; otherwise kDone.
Outcome SaveSpans(const CollectedSpans& spans, const std::vector<std::string>& inputs,
                  const std::string& output);

// CollectSpans straight into `output`: checks the output against the inputs
// first, and renames the result into place only when something was found.
// A failure to write the output waits until the files are read: with no
// span found the outcome is kNoSpans, not the write error.
Outcome MergeSpans(const std::vector<std::string>& paths, std::u16string_view start_marker,
                   std::u16string_view end_marker, const TextSettings& settings,
                   const std::string& output, const Progress& progress = {});

// Copies the bytes of every input into `output` end to end, in order, the
// same input as often as listed. When `output` is the same file as one of
// the inputs (by identity: hard links, "./" and symbolic links count; a name
// that does not exist yet by folder and name) nothing is created:
// kOutputIsInput. Otherwise the output is written to a temporary file
// beside it, created before any input is opened, and renamed into place
// only when every input is copied; devices and pipes are written in place.
// An input that cannot be opened or read ends the merge with FileError and
// a stop request with kStopped, both leaving the old output as it was.
// Regular files are copied for the size they have when opened; pipes,
// devices and files whose size says nothing (InputFile::size_known: /proc,
// /sys) are read until they end, as cat reads them. Streams with a bounded buffer (in the
// kernel where it can); every read and write is checked.
// Progress counts bytes: (bytes copied, sum of the inputs' sizes), reported
// per block of at most 64 MiB; the sum is taken without opening the inputs
// and corrected as each one is opened.
Outcome MergePlainFiles(const std::vector<std::string>& inputs, const std::string& output,
                        const Progress& progress = {});

}  // namespace kelvra

#endif  // KELVRA_CORE_MERGE_H_
