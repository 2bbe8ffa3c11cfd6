// What a job that writes files came to, as one value for every job.
//
// Refusals by the job's own rules come back as an outcome with nothing
// written; failures of the file system are thrown as FileError instead
// (file_io.h). The front ends turn an outcome into a message and, on the
// command line, an exit status, each in one table; the core never words
// one itself.
#ifndef KELVRA_CORE_OUTCOME_H_
#define KELVRA_CORE_OUTCOME_H_

#include <cstdint>
#include <string>

namespace kelvra {

enum class Status {
  kDone,                // everything written
  kNotLargerThanChunk,  // the text fits into one piece; nothing written
  kMarkerNotFound,      // the split marker does not occur (or is empty); nothing written
  kNoSpans,             // no span in any file; nothing written
  kNotEncodable,        // a typed text cannot be written in `code_page` (of `file`)
  kOutputIsInput,       // the output names one of the inputs; nothing touched
  kNotConvertible,      // a character or byte sequence does not convert; nothing written
  kStopped,             // the progress callback asked to stop; nothing left behind
  kNoSearch,            // the text to replace is empty; nothing read
  kChangedWhileRead,    // the input changed while a job meant to replace it read it
  kMarkNeedsUtf8,       // a marked file is written back only from a UTF-8 working text
  // Merges that check a manifest (`file` is the piece or manifest concerned).
  kBadManifest,  // the manifest cannot be read as one
  kMissing,      // a listed piece does not exist
  kWrongSize,    // a piece has another size than listed
  kWrongSum,     // a piece has another sum than listed
  kWrongWhole,   // the joined pieces do not give the whole input back
};

struct Outcome {
  Status status = Status::kDone;
  // Pieces written by a split, files joined by a merge, occurrences
  // replaced by a replace. kStopped: the pieces a split had written and
  // removed again.
  std::int64_t count = 0;
  // The code page the text was read in (0: read as bytes); kNotEncodable:
  // the code page that cannot hold the typed text, so no one has to read
  // the file again to name it; kNotConvertible: the source's code page.
  int code_page = 0;
  // The file the outcome is about, where one is (kNotEncodable, the
  // manifest statuses).
  std::string file;
};

}  // namespace kelvra

#endif  // KELVRA_CORE_OUTCOME_H_
