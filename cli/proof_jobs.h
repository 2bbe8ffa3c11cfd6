// kelvra-cli's merges that prove a join: the merge that checks a manifest
// (written by split --checksum), and the merge that finds a split's pieces
// by itself.
//
// Each job writes its messages to standard error and returns the exit
// status of the tool (cli/outcomes.h).
// File-system failures are thrown as FileError for the caller to report.
#ifndef KELVRA_CLI_PROOF_JOBS_H_
#define KELVRA_CLI_PROOF_JOBS_H_

#include <string>

#include "cli/progress_bar.h"

namespace kelvra::cli {

// merge --plain --verify MANIFEST -o OUTPUT.
int MergeVerifiedJob(const std::string& manifest, const std::string& output, ProgressBar& progress);

// merge --series -o OUTPUT PIECE: joins every member of PIECE's series in
// numeric order after saying where the series ends; a series with gaps is
// refused, naming the missing numbers, and pieces older than one before
// them are warned of. With a manifest of the split beside the series
// (SeriesManifest), the series is merged as --verify merges it, up to the
// manifest's count. A PIECE not named like a piece (NAME_N.ext) is a
// usage error (64).
int MergeSeriesJob(const std::string& piece, const std::string& output, ProgressBar& progress);

}  // namespace kelvra::cli

#endif  // KELVRA_CLI_PROOF_JOBS_H_
