// kelvra-cli: Kelvra's split, merge, replace and conversion jobs for scripts.
//
// Exit statuses and the messages of outcomes: cli/outcomes.h. A usage error
// (bad arguments, an unsupported code page) comes with a short usage text.
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/outcomes.h"
#include "cli/progress_bar.h"
#include "cli/proof_jobs.h"
#include "cli/signals.h"
#include "core/chapters.h"
#include "core/codepage.h"
#include "core/convert.h"
#include "core/detect.h"
#include "core/detect_file.h"
#include "core/file_io.h"
#include "core/line_split.h"
#include "core/manifest.h"
#include "core/merge.h"
#include "core/split.h"
#include "core/split_request.h"
#include "core/text_file.h"
#include "core/text_source.h"
#include "core/text_jobs.h"

namespace {

using kelvra::cli::CommandLine;
using kelvra::cli::JobName;
using kelvra::cli::kExitDone;
using kelvra::cli::kExitFailed;
using kelvra::cli::kExitRefused;
using kelvra::cli::ParseCount;
using kelvra::cli::UsageError;
using kelvra::cli::UsageFailure;

constexpr std::string_view kNoStartMarker = "请填入 S 开始字符串。。。。";
constexpr std::string_view kNoEndMarker = "请填入 E 结束字符串。。。。";

// Writes all of `bytes` to standard output; a failed write is the platform's
// write error.
void WriteStdout(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) kelvra::ThrowWriteError();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Turns command-line arguments (in the locale's encoding) into typed text,
// as the window turns what is typed into text: characters as they are, and
// bytes the locale cannot decode as escapes that come back unchanged in any
// code page. With a code page forced, a character it cannot hold is a usage
// error at once: searching for its "?" stand-in would quietly do something
// else. Without one, each file's own code page decides, per file.
class ArgumentConverter {
 public:
  ArgumentConverter(const kelvra::CodePage& locale, const kelvra::CodePage* forced)
      : locale_(locale), forced_(forced) {}

  std::u16string operator()(std::string_view argument) const {
    std::u16string typed = locale_.ToUtf16Escaped(argument, /*escape_nul=*/false);
    std::string bytes;
    if (forced_ && !forced_->EncodeTyped(typed, bytes)) {
      throw UsageError{"\"" + std::string(argument) + "\" cannot be written in code page " +
                       std::to_string(forced_->number())};
    }
    return typed;
  }

 private:
  const kelvra::CodePage& locale_;
  const kelvra::CodePage* forced_;
};

// Standard output as a sink for the core's jobs: the regular file it is
// redirected to, if it is one, so that a job never reads what it writes
// ("job a.txt >> a.txt") until the disk is full.
kelvra::TextSink StandardOutput() {
  kelvra::TextSink sink{WriteStdout, std::nullopt};
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
    sink.file = kelvra::FileId{static_cast<std::uint64_t>(st.st_dev),
                               static_cast<std::uint64_t>(st.st_ino)};
  }
  return sink;
}

class Jobs {
 public:
  Jobs(const CommandLine& cl, const kelvra::TextSettings& settings,
       const ArgumentConverter& convert)
      : cl_(cl), settings_(settings), convert_(convert) {}

  int Split() {
    if (cl_.header != "0" && cl_.lines.empty() && !cl_.whole_lines) {
      throw UsageError{"--header goes with --lines or --bytes --whole-lines"};
    }
    if (cl_.chapters) return SplitAtChapters();
    const kelvra::SplitRequest request{cl_.file, SplitMode(),
                                       Checksum() ? std::optional(ChecksumKind()) : std::nullopt};
    kelvra::Outcome outcome;
    try {
      outcome = kelvra::RunSplit(request, settings_, progress_.Callback());
    } catch (const std::invalid_argument& e) {
      if (Header() == 0) throw;
      throw UsageError{std::string("--header: ") + e.what()};
    }
    return Report(outcome,
                  cl_.by_marker ? kelvra::cli::Job::kMarkerSplit : kelvra::cli::Job::kSizeSplit,
                  {.typed = cl_.marker});
  }

  int Merge() {
    if (!cl_.verify.empty()) {
      if (!cl_.files.empty())
        throw UsageError{"--verify takes the pieces from MANIFEST, not FILEs"};
      return kelvra::cli::MergeVerifiedJob(cl_.verify, cl_.output, progress_);
    }
    if (cl_.series) {
      if (cl_.files.size() != 1) throw UsageError{"--series takes one FILE, a piece of the series"};
      return kelvra::cli::MergeSeriesJob(cl_.files[0], cl_.output, progress_);
    }
    if (cl_.files.empty()) throw UsageError{"FILE is required"};
    if (cl_.plain) {
      return Report(kelvra::MergePlainFiles(cl_.files, cl_.output, progress_.Callback()),
                    kelvra::cli::Job::kMerge, {.output = cl_.output});
    }
    std::u16string start = convert_(cl_.span.first);
    std::u16string end = convert_(cl_.span.second);
    if (start.empty()) throw UsageError{std::string(kNoStartMarker)};
    if (end.empty()) throw UsageError{std::string(kNoEndMarker)};
    const std::string typed = cl_.span.first + " " + cl_.span.second;
    return Report(
        kelvra::MergeSpans(cl_.files, start, end, settings_, cl_.output, progress_.Callback()),
        kelvra::cli::Job::kMerge, {.typed = typed, .output = cl_.output});
  }

  // With a code page forced, a text it cannot hold is a usage error found
  // before any file is read.
  int Replace() {
    if (cl_.dry_run || !cl_.backup.empty() || cl_.files.size() > 1) return ReplaceFiles();
    const kelvra::ReplaceRequest request{.file = cl_.file,
                                         .search = convert_(cl_.search),
                                         .replacement = convert_(cl_.replacement),
                                         .output = cl_.output};
    const kelvra::Outcome outcome = kelvra::RunReplace(request, settings_, StandardOutput());
    if (outcome.status == kelvra::Status::kDone) return kExitDone;
    return ReplaceReport(outcome);
  }

  int Convert(kelvra::TextTool tool) {
    const kelvra::Outcome outcome = kelvra::RunTextTool(tool, cl_.file, settings_, StandardOutput());
    if (outcome.status == kelvra::Status::kDone) return kExitDone;
    return Report(outcome, kelvra::cli::Job::kMerge, {.output = outcome.file});
  }

  // Per file: its code page's number and name and where it came from,
  // the ranked candidates of detection, and with --verify whether the whole
  // file decodes.
  int Detect() {
    bool all_decode = true;
    for (const std::string& file : cl_.files) {
      const kelvra::TextFormat format = kelvra::IdentifyFile(file, settings_);
      const bool utf16 = format.mark == kelvra::TextKind::kUtf16Le;
      std::cout << file << ": " << format.code_page << ' ' << kelvra::CodePageName(format.code_page)
                << " (";
      if (format.origin == kelvra::CodePageOrigin::kMark) {
        std::cout << (utf16 ? "UTF-16LE" : "UTF-8") << " mark";
      } else {
        std::cout << kelvra::OriginName(format.origin);
      }
      std::cout << ")\n";
      const bool chosen = format.origin == kelvra::CodePageOrigin::kDetection ||
                          format.origin == kelvra::CodePageOrigin::kValidity;
      if (chosen && file != "-") {
        const std::string sample = kelvra::DetectionSample(file);
        const auto ranked =
            kelvra::RankCodePages(sample, {settings_.language, settings_.candidates});
        for (std::size_t i = 0; i < ranked.size() && i < kCandidatesShown && !sample.empty(); ++i) {
          char score[16];
          std::snprintf(score, sizeof score, "%.3f", ranked[i].score);
          std::cout << "  " << ranked[i].code_page << ' '
                    << kelvra::CodePageName(ranked[i].code_page) << "  " << score << "  "
                    << ranked[i].language << '\n';
        }
      }
      if (cl_.detect_verify && file != "-") all_decode = Verify(file, format) && all_decode;
    }
    std::cout.flush();
    if (!std::cout) kelvra::ThrowWriteError();
    return all_decode ? kExitDone : kExitRefused;
  }

  // In place (or, dry, nowhere), each file in its own code page, one
  // that fails named and the others done; a summary of the changes per file
  // on standard output. The status is the worst of the files'.
  int ReplaceFiles() {
    if (!cl_.output.empty()) throw UsageError{"-o takes one FILE, without --dry-run or --backup"};
    if (!cl_.dry_run && std::find(cl_.files.begin(), cl_.files.end(), "-") != cl_.files.end()) {
      throw UsageError{"standard input cannot be replaced in place"};
    }
    kelvra::ReplaceRequest request{
        .search = convert_(cl_.search),
        .replacement = convert_(cl_.replacement),
        .target = cl_.dry_run ? kelvra::ReplaceRequest::Target::kDryRun
                              : kelvra::ReplaceRequest::Target::kInPlace,
        .backup = cl_.backup};
    try {
      const kelvra::Outcome checked = kelvra::CheckReplaceTexts(request);
      if (checked.status != kelvra::Status::kDone) return ReplaceReport(checked);
    } catch (const std::invalid_argument&) {
      throw UsageError{"--dry-run shows lines: S and R may not hold a line break"};
    }
    int status = kExitDone;
    for (const std::string& file : cl_.files) {
      request.file = file;
      try {
        status = std::max(status, ReplaceInFile(request));
      } catch (const kelvra::FileError& e) {
        progress_.Clear();
        std::cerr << e.what() << '\n';
        status = std::max(status, kExitFailed);
      }
    }
    return status;
  }

  // Each file on its own: one that fails is named and leaves the others
  // converted; the status is the worst of them.
  int ConvertFiles() {
    int to = 0;
    auto [end, error] = std::from_chars(cl_.to.data(), cl_.to.data() + cl_.to.size(), to);
    if (error != std::errc() || end != cl_.to.data() + cl_.to.size() ||
        !kelvra::IsConvertTarget(to)) {
      throw UsageError{"--to: not a supported code page: " + cl_.to};
    }
    if (cl_.mark && to != kelvra::CodePage::kUtf8 && to != kelvra::kCodePageUtf16Le &&
        to != kelvra::kCodePageUtf16Be) {
      throw UsageError{"--mark is for UTF-8 and UTF-16 only (65001, 1200, 1201)"};
    }
    if (!cl_.output.empty() && cl_.files.size() != 1) {
      throw UsageError{"-o takes one FILE"};
    }
    const kelvra::CodePage locale(settings_.locale);
    int status = kExitDone;
    for (const std::string& file : cl_.files) {
      try {
        const kelvra::ConvertOutcome outcome = kelvra::ConvertFile(
            file, cl_.output.empty() ? file : cl_.output,
            {.to = to, .mark = cl_.mark, .lossy = cl_.lossy}, settings_, progress_.Callback());
        const std::string detail = kelvra::cli::ConvertDetail(outcome, to, locale);
        const kelvra::cli::Message message =
            kelvra::cli::Describe(outcome, kelvra::cli::Job::kConvert, {.detail = detail});
        progress_.Clear();
        std::cerr << file << ": " << message.text << '\n';
        status = std::max(status, message.exit_status);
      } catch (const kelvra::FileError& e) {
        progress_.Clear();
        std::cerr << e.what() << '\n';
        status = std::max(status, kExitFailed);
      }
    }
    return status;
  }

 private:
  static constexpr std::size_t kCandidatesShown = 5;

  // Says whether the whole file decodes in the page it is read in (a
  // marked file in its mark's encoding).
  static bool Verify(const std::string& file, const kelvra::TextFormat& format) {
    const kelvra::DecodeCheck check = kelvra::CheckDecoding(file, format);
    const int page = check.code_page;
    const std::string name = page == kelvra::kCodePageUtf16Le
                                 ? "UTF-16LE"
                                 : std::to_string(page) + ' ' + kelvra::CodePageName(page);
    if (!check.stop) {
      std::cout << "  decodes throughout in " << name << '\n';
      return true;
    }
    std::cout << "  stops decoding in " << name << " at byte " << *check.stop << '\n';
    return false;
  }

  // A dry run's lines on standard output, 64 KiB at a time, and once the
  // file is done its count of changes; a refused file gets no count, and
  // the lines still gathered are dropped.
  int ReplaceInFile(const kelvra::ReplaceRequest& request) {
    const kelvra::CodePage locale(settings_.locale);
    std::string shown;  // preview lines not yet written out
    const auto show = [&](const kelvra::ChangedLine& changed) {
      const std::string head = request.file + ":" + std::to_string(changed.line) + ": ";
      const std::string more = changed.cut ? "…" : "";
      shown += head + "- " + more + locale.FromUtf16(changed.code_page.ToUtf16(changed.before)) +
               '\n';
      shown +=
          head + "+ " + more + locale.FromUtf16(changed.code_page.ToUtf16(changed.after)) + '\n';
      if (shown.size() > (1 << 16)) {
        WriteStdout(shown);
        shown.clear();
      }
    };
    const kelvra::Outcome outcome = kelvra::RunReplace(request, settings_, {}, show);
    if (outcome.status != kelvra::Status::kDone) return ReplaceReport(outcome, request.file);
    WriteStdout(shown);
    const std::int64_t hits = outcome.count;
    WriteStdout(request.file + ": " + std::to_string(hits) +
                (hits == 1 ? " change\n" : " changes\n"));
    return kExitDone;
  }

  bool Checksum() const { return cl_.checksum || cl_.fast_checksum; }
  kelvra::HashKind ChecksumKind() const {
    return cl_.fast_checksum ? kelvra::HashKind::kXxh128 : kelvra::HashKind::kSha256;
  }

  std::int64_t Header() const { return cl_.header == "0" ? 0 : ParseCount(cl_.header); }

  // Prints the table of contents on standard output: piece, first heading,
  // its line.
  int SplitAtChapters() {
    const kelvra::CodePage locale(settings_.locale);
    kelvra::ChapterOptions options;
    options.every = ParseCount(cl_.every);
    options.heading = locale.ToUtf16Escaped(cl_.heading, false);
    options.dry_run = cl_.dry_run;
    if (!cl_.heading.empty()) {
      std::string error = kelvra::CheckHeadingPattern(options.heading);
      if (!error.empty()) throw UsageError{"--heading: " + error + ": " + cl_.heading};
    }
    // A manifest that cannot have its name would fail only after every
    // piece is written.
    if (Checksum() && !cl_.dry_run) {
      kelvra::CheckOutputName(kelvra::ManifestPath(cl_.file, ChecksumKind()));
    }
    const kelvra::ChapterOutcome outcome =
        kelvra::SplitChapters(cl_.file, options, settings_, progress_.Callback());
    if (outcome.status != kelvra::Status::kDone) {
      return Report(outcome, kelvra::cli::Job::kMarkerSplit, {});
    }
    progress_.Clear();
    std::string contents;
    for (const kelvra::ContentsEntry& entry : outcome.contents) {
      contents +=
          std::to_string(entry.piece) + '\t' +
          (entry.heading.empty() ? std::string("(preface)") : locale.FromUtf16(entry.heading)) +
          '\t' + std::to_string(entry.line) + '\n';
    }
    WriteStdout(contents);
    if (cl_.dry_run) return kExitDone;
    if (Checksum()) {
      kelvra::WriteManifestAfterSplit(cl_.file, outcome.count, ChecksumKind(),
                                      progress_.Callback());
    }
    return Report(outcome, kelvra::cli::Job::kSizeSplit, {});
  }

  kelvra::SplitMode SplitMode() const {
    if (cl_.by_marker) return kelvra::AtMarker{convert_(cl_.marker)};
    if (!cl_.lines.empty()) return kelvra::ByLines{ParseCount(cl_.lines), Header()};
    if (!cl_.parts.empty()) return kelvra::ByParts{ParseCount(cl_.parts)};
    if (cl_.whole_lines) return kelvra::ByWholeLines{ParseCount(cl_.bytes), Header()};
    return kelvra::BySize{ParseCount(cl_.bytes)};
  }

  // A refused replace; with several files, named by the file (a code page
  // that cannot hold a text names it anyway).
  int ReplaceReport(const kelvra::Outcome& outcome, const std::string& file = {}) {
    const std::string typed = cl_.search + " / " + cl_.replacement;
    kelvra::cli::Message message = kelvra::cli::Describe(
        outcome, kelvra::cli::Job::kMerge, {.typed = typed, .output = outcome.file});
    if (!file.empty() && outcome.status != kelvra::Status::kNotEncodable)
      message.text = file + ": " + message.text;
    return Say(message.text, message.exit_status);
  }

  int Report(const kelvra::Outcome& outcome, kelvra::cli::Job job, const kelvra::cli::Said& said) {
    const kelvra::cli::Message message = kelvra::cli::Describe(outcome, job, said);
    return Say(message.text, message.exit_status);
  }

  int Say(std::string_view message, int status) {
    progress_.Clear();
    std::cerr << message << '\n';
    return status;
  }

  const CommandLine& cl_;
  const kelvra::TextSettings& settings_;
  const ArgumentConverter& convert_;
  kelvra::cli::ProgressBar progress_;
};


// How files are read: --codepage, else KELVRA_CODEPAGE, forces one code
// page for every file without a mark; otherwise each file is read in its
// own.
kelvra::TextSettings ReadingSettings(const CommandLine& cl) {
  // A forced page leaves detection nothing to do, so KELVRA_CODEPAGE and
  // KELVRA_CANDIDATES are read only when --codepage is not given.
  kelvra::TextSettings settings = cl.codepage.empty() ? kelvra::TextSettings::FromEnvironment()
                                                      : kelvra::TextSettings::FromLocale();
  if (!cl.candidates.empty()) settings.candidates = kelvra::ParseCodePageList(cl.candidates);
  if (cl.codepage.empty()) return settings;
  int number = 0;
  const std::string& text = cl.codepage;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw kelvra::CodePageError("not a code page number: " + text);
  }
  kelvra::CodePage check(number);  // throws when unsupported
  settings.forced = check.number();
  return settings;
}

int Main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");

  kelvra::cli::CommandLine cl;
  if (const std::optional<int> ended = kelvra::cli::ParseCommandLine(argc, argv, cl)) return *ended;

  try {
    const kelvra::TextSettings settings = ReadingSettings(cl);
    std::optional<kelvra::CodePage> forced;
    if (settings.forced) forced.emplace(settings.forced);
    kelvra::CodePage locale(kelvra::CodePageForCharset(nl_langinfo(CODESET)));
    ArgumentConverter convert(locale, forced ? &*forced : nullptr);
    Jobs jobs(cl, settings, convert);
    switch (cl.job) {
      case JobName::kSplit:
        return jobs.Split();
      case JobName::kMerge:
        return jobs.Merge();
      case JobName::kReplace:
        return jobs.Replace();
      case JobName::kCodes:
        return jobs.Convert(kelvra::TextTool::kByteValues);
      case JobName::kUpper:
        return jobs.Convert(kelvra::TextTool::kUpper);
      case JobName::kLower:
        return jobs.Convert(kelvra::TextTool::kLower);
      case JobName::kDetect:
        return jobs.Detect();
      case JobName::kConvert:
        return jobs.ConvertFiles();
    }
    return UsageFailure("no job given");
  } catch (const UsageError& e) {
    return UsageFailure(e.message);
  } catch (const kelvra::CodePageError& e) {
    return UsageFailure(e.what());
  } catch (const kelvra::FileError& e) {
    std::cerr << e.what() << '\n';
    return kExitFailed;
  } catch (const std::bad_alloc&) {
    std::cerr << "Out of memory\n";
    return kExitFailed;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return kExitFailed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  kelvra::cli::InstallSignalHandlers();
  return Main(argc, argv);
}
