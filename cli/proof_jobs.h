// kelvra-cli's jobs that prove a join: splits that leave a SHA-256 manifest
// beside their pieces, the merge that checks one, and the merge that finds
// a split's pieces by itself.
//
// Each job writes its messages to standard error and returns the exit
// status of the tool: 0 done, 1 refused (nothing written), 2 stopped,
// 64 a usage error.
// File-system failures are thrown as FileError for the caller to report.
#ifndef KELVRA_CLI_PROOF_JOBS_H_
#define KELVRA_CLI_PROOF_JOBS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "cli/progress_bar.h"
#include "core/checksum.h"
#include "core/split.h"

namespace kelvra::cli {

// Runs a size split of `file` and writes its manifest (FILE.sha256 or
// FILE.xxh128) when it is done. The
// byte path hashes its pieces while it writes them; other splits
// (`other_split`, the job's own text split) are hashed afterwards by
// reading the pieces and the input back.
SplitOutcome SplitWithManifest(const std::string& file, std::int64_t file_size,
                               std::int64_t chunk, HashKind kind,
                               const std::function<SplitOutcome()>& other_split,
                               ProgressBar& progress);

// Writes the manifest of a split that is done and wrote `pieces` pieces.
void WriteManifestFor(const std::string& file, std::int64_t pieces, HashKind kind,
                      ProgressBar& progress);

// merge --plain --verify MANIFEST -o OUTPUT.
int MergeVerifiedJob(const std::string& manifest, const std::string& output,
                     ProgressBar& progress);

// merge --series -o OUTPUT PIECE: joins every member of PIECE's series in
// numeric order after saying where the series ends; a series with gaps is
// refused, naming the missing numbers, and pieces older than one before
// them are warned of. With a manifest of the split beside the series
// (SeriesManifest), the series is merged as --verify merges it, up to the
// manifest's count. A PIECE not named like a piece (NAME_N.ext) is a
// usage error (64).
int MergeSeriesJob(const std::string& piece, const std::string& output,
                   ProgressBar& progress);

}  // namespace kelvra::cli

#endif  // KELVRA_CLI_PROOF_JOBS_H_
