#include "cli/proof_jobs.h"

#include <iostream>
#include <optional>
#include <string_view>

#include "core/manifest.h"
#include "core/merge.h"
#include "core/series.h"

namespace kelvra::cli {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;
constexpr int kExitStopped = 2;
constexpr int kExitUsage = 64;

constexpr std::string_view kMergeDone = "OK!!完工！！！";
constexpr std::string_view kOutputIsInput = "输出文件不能是待合并文件之一：";
constexpr std::string_view kStopped = "Stopped before the end";

int Say(ProgressBar& progress, const std::string& message, int status) {
  progress.Clear();
  std::cerr << message << '\n';
  return status;
}

}  // namespace

SplitOutcome SplitWithManifest(const std::string& file, std::int64_t file_size,
                               std::int64_t chunk, HashKind kind,
                               const std::function<SplitOutcome()>& other_split,
                               ProgressBar& progress) {
  if (!HasTextExtension(file) && file_size > chunk) {
    return SplitBinaryWithManifest(file, file_size, chunk, kind, progress.Callback());
  }
  SplitOutcome outcome = other_split();
  if (outcome.status == SplitStatus::kDone) WriteManifestFor(file, outcome.pieces, kind, progress);
  return outcome;
}

void WriteManifestFor(const std::string& file, std::int64_t pieces, HashKind kind,
                      ProgressBar& progress) {
  WriteManifestAfterSplit(file, pieces, kind, progress.Callback());
}

namespace {

// What a verified merge came to, told as the tool tells it.
int ReportVerified(const VerifyOutcome& outcome, const std::string& manifest,
                   const std::string& output, ProgressBar& progress) {
  switch (outcome.status) {
    case VerifyStatus::kDone:
      progress.Clear();
      std::cerr << "Verified: " << outcome.pieces
                << " pieces and the whole input match " << manifest << '\n';
      return Say(progress, std::string(kMergeDone), kExitDone);
    case VerifyStatus::kBadManifest:
      return Say(progress, "Not a checksum manifest: " + manifest + " (" + outcome.detail + ")",
                 kExitRefused);
    case VerifyStatus::kMissing:
      return Say(progress, "Piece missing: " + outcome.name, kExitRefused);
    case VerifyStatus::kWrongSize:
      return Say(progress, "Piece has the wrong size: " + outcome.name, kExitRefused);
    case VerifyStatus::kWrongSum:
      return Say(progress, "Piece has the wrong checksum: " + outcome.name, kExitRefused);
    case VerifyStatus::kWrongWhole:
      return Say(progress, "The joined pieces do not give " + outcome.name + " back", kExitRefused);
    case VerifyStatus::kOutputIsInput:
      return Say(progress, std::string(kOutputIsInput) + output, kExitRefused);
    case VerifyStatus::kStopped:
      break;
  }
  return Say(progress, std::string(kStopped), kExitStopped);
}

}  // namespace

int MergeVerifiedJob(const std::string& manifest, const std::string& output,
                     ProgressBar& progress) {
  return ReportVerified(MergeVerified(manifest, output, progress.Callback()), manifest, output,
                        progress);
}

int MergeSeriesJob(const std::string& piece, const std::string& output,
                   ProgressBar& progress) {
  const std::optional<Series> series = FindSeries(piece);
  if (!series) {
    return Say(progress, "kelvra-cli: not named like a piece (NAME_1.ext): " + piece, kExitUsage);
  }
  const std::string pattern = series->prefix + "N" + series->suffix;
  if (series->found.empty()) return Say(progress, "No piece of " + pattern + " found", kExitRefused);
  std::cerr << "Series " << pattern << ": ends at " << series->last() << " ("
            << series->Member(series->last() + 1) << " does not exist)\n";
  // A manifest beside the series says which pieces belong to it: pieces
  // past its count were left by an earlier split, whatever their numbers.
  if (const std::optional<std::string> manifest = SeriesManifest(*series)) {
    std::cerr << "Series " << pattern << ": checked against " << *manifest << '\n';
    const VerifyOutcome outcome =
        MergeVerified(*manifest, output, progress.Callback(), *SeriesInput(*series));
    if (outcome.status == VerifyStatus::kDone && outcome.pieces < series->last()) {
      progress.Clear();
      std::cerr << "Pieces " << outcome.pieces + 1 << " to " << series->last()
                << " are not in " << *manifest << ": left out\n";
    }
    return ReportVerified(outcome, *manifest, output, progress);
  }
  if (!series->gaps.empty()) {
    std::string missing;
    for (const auto& [first, last] : series->gaps) {
      if (!missing.empty()) missing += ", ";
      missing += std::to_string(first);
      if (last > first) missing += (last == first + 1 ? ", " : "-") + std::to_string(last);
    }
    return Say(progress, "Missing from the series: " + missing + "; nothing written",
               kExitRefused);
  }
  if (const std::int64_t stale = FirstStaleMember(*series, series->last())) {
    std::cerr << "Warning: " << series->Member(stale) << " is older than a piece before it: "
              << "pieces from " << stale << " on may be left from an earlier split\n";
  }
  std::vector<std::string> inputs;
  for (const std::int64_t number : series->found) inputs.push_back(series->Member(number));
  switch (MergePlainFiles(inputs, output, progress.Callback())) {
    case PlainMergeStatus::kDone:
      return Say(progress, std::string(kMergeDone), kExitDone);
    case PlainMergeStatus::kOutputIsInput:
      return Say(progress, std::string(kOutputIsInput) + output, kExitRefused);
    case PlainMergeStatus::kStopped:
      break;
  }
  return Say(progress, std::string(kStopped), kExitStopped);
}

}  // namespace kelvra::cli
