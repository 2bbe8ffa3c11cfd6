/*
 * Runs the two proving merges and turns their outcomes into messages and exit statuses. A series
 * merge first finds the pieces, then takes one of two paths: through the manifest if there is one,
 * or through its own gap and age checks before a plain merge. Messages that follow a merge clear
 * the progress bar first, so they do not land on its line.
 */
#include "cli/proof_jobs.h"

#include <iostream>
#include <optional>
#include <string_view>

#include "cli/outcomes.h"
#include "core/manifest.h"
#include "core/merge.h"
#include "core/series.h"

namespace kelvra::cli {
namespace {

int Say(ProgressBar& progress, const std::string& message, int status) {
  progress.Clear();
  std::cerr << message << '\n';
  return status;
}

int Report(ProgressBar& progress, const Outcome& outcome, const Said& said = {}) {
  const Message message = Describe(outcome, Job::kMerge, said);
  return Say(progress, message.text, message.exit_status);
}

// What a verified merge came to, told as the tool tells it.
int ReportVerified(const VerifyOutcome& verify, const std::string& manifest,
                   const std::string& output, ProgressBar& progress) {
  // Success prints two lines: this one, then the usual text of a finished merge from Report.
  if (verify.status == Status::kDone) {
    progress.Clear();
    std::cerr << "Verified: " << verify.count << " pieces and the whole input match " << manifest
              << '\n';
  }
  return Report(progress, verify, {.output = output, .detail = verify.detail});
}

}  // namespace

int MergeVerifiedJob(const std::string& manifest, const std::string& output,
                     ProgressBar& progress) {
  return ReportVerified(MergeVerified(manifest, output, progress.Callback()), manifest, output,
                        progress);
}

int MergeSeriesJob(const std::string& piece, const std::string& output, ProgressBar& progress) {
  const std::optional<Series> series = FindSeries(piece);
  // Bad names and empty series are answered here directly, since no merge has run that could give
  // an Outcome.
  if (!series) {
    return Say(progress, "kelvra-cli: not named like a piece (NAME_1.ext): " + piece, kExitUsage);
  }
  const std::string pattern = series->prefix + "N" + series->suffix;
  // Must come before the first use of last(), which needs a found piece to mean anything.
  if (series->found.empty())
    return Say(progress, "No piece of " + pattern + " found", kExitRefused);
  std::cerr << "Series " << pattern << ": ends at " << series->last() << " ("
            << series->Member(series->last() + 1) << " does not exist)\n";
  // A manifest beside the series says which pieces belong to it: pieces
  // past its count were left by an earlier split, whatever their numbers.
  if (const std::optional<std::string> manifest = SeriesManifest(*series)) {
    std::cerr << "Series " << pattern << ": checked against " << *manifest << '\n';
    const VerifyOutcome outcome =
        MergeVerified(*manifest, output, progress.Callback(), *SeriesInput(*series));
    // If the manifest covers 5 pieces and the series runs to 8, this says that pieces 6 to 8 were
    // left out.
    if (outcome.status == Status::kDone && outcome.count < series->last()) {
      progress.Clear();
      std::cerr << "Pieces " << outcome.count + 1 << " to " << series->last() << " are not in "
                << *manifest << ": left out\n";
    }
    return ReportVerified(outcome, *manifest, output, progress);
  }
  // Reached only without a manifest. The refusal comes before the merge starts, so no output has
  // been touched.
  if (!series->gaps.empty()) {
    std::string missing;
    for (const auto& [first, last] : series->gaps) {
      if (!missing.empty()) missing += ", ";
      missing += std::to_string(first);
      // A gap of one number prints as "4", of two as "4, 5", and a longer one as "4-7".
      if (last > first) missing += (last == first + 1 ? ", " : "-") + std::to_string(last);
    }
    return Say(progress, "Missing from the series: " + missing + "; nothing written", kExitRefused);
  }
  // Zero means no stale piece was found. This only warns; the merge below still takes every piece.
  if (const std::int64_t stale = FirstStaleMember(*series, series->last())) {
    std::cerr << "Warning: " << series->Member(stale) << " is older than a piece before it: "
              << "pieces from " << stale << " on may be left from an earlier split\n";
  }
  std::vector<std::string> inputs;
  // The order of `found` is the order in which the pieces are joined.
  for (const std::int64_t number : series->found) inputs.push_back(series->Member(number));
  return Report(progress, MergePlainFiles(inputs, output, progress.Callback()), {.output = output});
}

}  // namespace kelvra::cli
