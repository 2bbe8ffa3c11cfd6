#include "core/merge.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/file_io.h"
#include "core/search.h"
#include "core/text_file.h"

namespace kelvra {
namespace {

// Progress is reported, and a stop honoured, after each block of this many
// bytes; the kernel copies a block in one go.
constexpr std::uint64_t kProgressBlock = std::uint64_t{64} << 20;
// Pipes and devices are read through a buffer of this size.
constexpr std::size_t kStreamBuffer = std::size_t{1} << 20;

// Appends the spans of one file's text to `out`. Positions are 1-based as
// FindFrom counts them.
void AppendSpans(std::string_view text, std::string_view start_marker,
                 std::string_view end_marker, std::string& out) {
  const auto end_length = static_cast<std::int64_t>(end_marker.size());
  std::int64_t position = 1;
  for (;;) {
    const std::int64_t s = FindFrom(start_marker, text, position);
    // The end is searched from the start hit itself, so an end marker that
    // the start marker begins with ends the file's contribution at once.
    const std::int64_t e = FindFrom(end_marker, text, s);
    if (s == 0 || e <= s) return;
    out.append(text.substr(static_cast<std::size_t>(s - 1),
                           static_cast<std::size_t>(e + end_length - s)));
    position = e + end_length;
  }
}

// The size of a regular file, learnt without opening it (opening a pipe or
// a device can have effects of its own); 0 for anything else, which is
// counted as it is read.
std::uint64_t SizeWithoutOpening(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return 0;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

std::string CollectSpans(const std::vector<std::string>& paths,
                         std::string_view start_marker,
                         std::string_view end_marker,
                         const CodePage& code_page, const Progress& progress,
                         bool* stopped) {
  if (stopped) *stopped = false;
  std::string spans;
  const std::uint64_t total = paths.size();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!ReportProgress(progress, i, total)) {
      if (stopped) *stopped = true;
      return {};
    }
    // The text is freed before the next file is loaded.
    const std::string text = LoadText(paths[i], code_page);
    AppendSpans(text, start_marker, end_marker, spans);
  }
  ReportProgress(progress, total, total);
  return spans;
}

PlainMergeStatus MergePlainFiles(const std::vector<std::string>& inputs,
                                 const std::string& output,
                                 const Progress& progress) {
  // The output replaces its old file, which would then be read back as an
  // input; a name that does not exist yet counts too, as the merge would
  // create it before reading it.
  for (const std::string& input : inputs) {
    if (IsSameFile(input, output)) return PlainMergeStatus::kOutputIsInput;
  }

  // Created before any input is opened, so an output that cannot be created
  // fails first; it replaces the old output only once every input is copied.
  OutputFile out(output);

  std::vector<std::uint64_t> expected(inputs.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    expected[i] = SizeWithoutOpening(inputs[i]);
    total += expected[i];
  }

  std::uint64_t done = 0;
  // True when the callback asks to stop; the old output then stays.
  auto stop = [&] {
    return !ReportProgress(progress, done, std::max(done, total));
  };
  if (stop()) return PlainMergeStatus::kStopped;

  std::unique_ptr<char[]> buffer;  // only for pipes and devices
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    InputFile in(inputs[i]);
    if (in.is_regular()) {
      // The file may have changed since its size was taken.
      const auto size = static_cast<std::uint64_t>(in.size());
      total = total - expected[i] + size;
      std::uint64_t left = size;
      do {
        const std::uint64_t block = std::min(left, kProgressBlock);
        out.CopyFrom(in, block);
        left -= block;
        done += block;
        if (stop()) return PlainMergeStatus::kStopped;
      } while (left > 0);
    } else {
      if (!buffer) buffer = std::make_unique<char[]>(kStreamBuffer);
      std::uint64_t since_report = 0;
      for (;;) {
        const std::size_t got = in.ReadSome(buffer.get(), kStreamBuffer);
        if (got == 0) break;
        out.Write(std::string_view(buffer.get(), got));
        done += got;
        total += got;
        since_report += got;
        if (since_report >= kProgressBlock) {
          since_report = 0;
          if (stop()) return PlainMergeStatus::kStopped;
        }
      }
      if (stop()) return PlainMergeStatus::kStopped;
    }
  }
  out.Commit();
  return PlainMergeStatus::kDone;
}

}  // namespace kelvra
