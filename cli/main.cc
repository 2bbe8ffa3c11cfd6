// kelvra-cli: Kelvra's split, merge, replace and conversion jobs for scripts.
//
// Exit statuses and the messages of outcomes: cli/outcomes.h. A usage error
// (bad arguments, an unsupported code page) comes with a short usage text.
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/outcomes.h"
#include "cli/progress_bar.h"
#include "cli/proof_jobs.h"
#include "cli/signals.h"
#include "cli/sizes.h"
#include "core/codepage.h"
#include "core/file_io.h"
#include "core/line_split.h"
#include "core/merge.h"
#include "core/split_request.h"
#include "core/text_file.h"
#include "core/text_source.h"
#include "core/text_tools.h"

namespace {

using kelvra::cli::kExitDone;
using kelvra::cli::kExitFailed;
using kelvra::cli::kExitRefused;
using kelvra::cli::kExitUsage;

constexpr std::string_view kUsage =
    "usage: kelvra-cli [--codepage CP] split (--bytes SIZE [--whole-lines] | --parts N | --marker TEXT | --lines N)\n"
    "                                      [--checksum | --fast-checksum] FILE\n"
    "       kelvra-cli [--codepage CP] merge (--plain | --span START END) -o OUTPUT FILE...\n"
    "       kelvra-cli merge --plain --verify MANIFEST -o OUTPUT\n"
    "       kelvra-cli merge --series -o OUTPUT FILE_1.ext\n"
    "       kelvra-cli [--codepage CP] replace --search S [--with R] [-o OUTPUT] FILE\n"
    "       kelvra-cli [--codepage CP] codes|upper|lower FILE\n"
    "       kelvra-cli [--codepage CP] detect FILE...\n"
    "       kelvra-cli --help | --version\n";

constexpr const char* kExamples =
    "Examples:\n"
    "  kelvra-cli split --bytes 10M novel.txt\n"
    "      cut into pieces of 10 MiB: novel.txt_1.txt, novel.txt_2.txt, ...\n"
    "  kelvra-cli split --marker Chapter novel.txt\n"
    "      cut in front of every \"Chapter\"\n"
    "  kelvra-cli merge --plain -o novel-again.txt novel.txt_1.txt novel.txt_2.txt\n"
    "      join the pieces back, in the order given\n"
    "  kelvra-cli merge --span '<b>' '</b>' -o bold.txt a.html b.html\n"
    "      collect every span from <b> through the next </b>\n"
    "  kelvra-cli --codepage 936 replace --search colour --with color -o new.txt old.txt\n"
    "      replace in a GBK text\n"
    "  printf 'Ab' | kelvra-cli codes -\n"
    "      prints \"65 98 \"\n"
    "\n"
    "Exit status: 0 done; 1 refused by the job's own rules, nothing written;\n"
    "2 a file or system error, or stopped before the end; 64 a usage error.\n"
    "Run 'kelvra-cli JOB --help' for the options of one job.\n";

constexpr std::string_view kNoStartMarker = "请填入 S 开始字符串。。。。";
constexpr std::string_view kNoEndMarker = "请填入 E 结束字符串。。。。";
constexpr std::string_view kNoSearch =
    "请输入需要替换的字符串！！不然我怎么工作？？？";
constexpr std::string_view kChangedWhileReplaced = "changed while being replaced";

// Output of the conversions is produced and written in slices of this many
// input bytes, so it never has to exist whole in memory.
constexpr std::size_t kConversionSlice = std::size_t{1} << 20;

// A usage error found after parsing (the job would have nothing sensible to
// do); reported like CLI11's own parse errors.
struct UsageError {
  std::string message;
};

// The parsed command line, arguments still in the locale's encoding.
struct CommandLine {
  std::string codepage;  // empty: not given
  std::string file;
  std::vector<std::string> files;
  std::string output;
  // split: which of the three modes was given
  std::string bytes, parts, marker;
  bool by_marker = false;
  bool checksum = false;       // also write FILE.sha256
  bool fast_checksum = false;  // also write FILE.xxh128
  std::string lines;         // --lines N
  bool whole_lines = false;  // --bytes N cut at line breaks
  // merge
  bool plain = false;
  std::pair<std::string, std::string> span;  // START, END
  std::string verify;  // the manifest to check the pieces against
  bool series = false;
  // replace
  std::string search, replacement;
};

// A count for --bytes or --parts: decimal digits only, above 0, fitting 64
// bits. Signs, spaces, fractions and hexadecimal are usage errors.
std::string CheckWholeAboveZero(const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text[0] == '+' || text[0] == '-' ||
      error != std::errc() || end != text.data() + text.size() || value < 1) {
    return "must be a whole number above 0: " + text;
  }
  return {};
}

std::int64_t ParseCount(const std::string& text) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;  // CheckWholeAboveZero has accepted it
}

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

// True when standard output is the regular file `input`: a job writing
// there would read what it writes ("job a.txt >> a.txt") until the disk is
// full.
bool StdoutIs(const kelvra::FileId& input) {
  struct stat st;
  return ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
         kelvra::FileId{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)} == input;
}

// Where a job's text output goes: standard output, or a file replaced only
// once all of it is written. Output can be held back (in an unnamed
// temporary file) while a refusal may still come, so a refusal writes
// nothing even where nothing can be taken back.
class TextOutput {
 public:
  explicit TextOutput(const std::string& path) {
    if (!path.empty()) file_.emplace(path);
  }
  // True when a result can still be dropped unseen: it goes to a
  // temporary file that only Commit() puts in place.
  bool replaces() const { return file_ && file_->replaces(); }
  void Hold() {
    if (!replaces()) held_ = std::make_unique<kelvra::ScratchFile>();
  }
  void Release() {
    if (!held_) return;
    const std::unique_ptr<kelvra::ScratchFile> held = std::move(held_);
    held->CopyTo([this](std::string_view bytes) { Write(bytes); });
  }
  void Write(std::string_view bytes) {
    if (held_) {
      held_->Write(bytes);
    } else if (file_) {
      file_->Write(bytes);
    } else {
      WriteStdout(bytes);
    }
  }
  void Commit() {
    Release();
    if (file_) file_->Commit();
  }

 private:
  std::optional<kelvra::OutputFile> file_;
  std::unique_ptr<kelvra::ScratchFile> held_;
};

bool IsAscii(std::u16string_view text) {
  for (char16_t unit : text)
    if (unit >= 0x80) return false;
  return true;
}

class Jobs {
 public:
  Jobs(const CommandLine& cl, const kelvra::TextSettings& settings,
       const ArgumentConverter& convert)
      : cl_(cl), settings_(settings), convert_(convert) {}

  int Split() {
    const kelvra::SplitRequest request{
        cl_.file, SplitMode(),
        Checksum() ? std::optional(ChecksumKind()) : std::nullopt};
    return Report(kelvra::RunSplit(request, settings_, progress_.Callback()),
                  cl_.by_marker ? kelvra::cli::Job::kMarkerSplit : kelvra::cli::Job::kSizeSplit,
                  {.typed = cl_.marker});
  }

  int Merge() {
    if (!cl_.verify.empty()) {
      if (!cl_.files.empty()) throw UsageError{"--verify takes the pieces from MANIFEST, not FILEs"};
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
    return Report(kelvra::MergeSpans(cl_.files, start, end, settings_, cl_.output,
                                     progress_.Callback()),
                  kelvra::cli::Job::kMerge, {.typed = typed, .output = cl_.output});
  }

  // Streams: the result is written as it is produced, in the file's own
  // code page. With a code page forced, a text it cannot hold is a usage
  // error found before any file is read; otherwise the file is opened
  // before the texts are looked at, as the window does, so a missing file
  // is the file error.
  int Replace() {
    std::optional<kelvra::TextReader> opened;
    if (!settings_.forced) opened.emplace(cl_.file, settings_);
    const std::u16string search = convert_(cl_.search);
    const std::u16string replacement = convert_(cl_.replacement);
    if (!opened) opened.emplace(cl_.file, settings_);
    kelvra::TextReader& reader = *opened;
    if (search.empty()) return Refuse(kNoSearch);
    if (cl_.output.empty() && StdoutIs(reader.file_id()))
      return OutputIsInput(cl_.file);
    TextOutput output(cl_.output);
    const std::optional<kelvra::FileId> target = kelvra::IdentityOf(cl_.output);
    const bool in_place = !cl_.output.empty() && target && *target == reader.file_id();
    if (in_place && !output.replaces()) return OutputIsInput(cl_.output);
    if (const int code_page = CannotHoldAhead(reader, search, replacement, output))
      return CannotHold(code_page);
    return StreamReplace(reader, search, replacement, output, in_place);
  }

  // Until the file's code page is known, whether it holds the texts is not
  // (ASCII every candidate holds). Where output cannot be taken back, a
  // file is looked at ahead of the job, as far as its first byte above
  // 0x7F, and what a pipe gives is held back instead. The code page that
  // cannot hold the texts, or 0.
  int CannotHoldAhead(const kelvra::TextReader& reader, const std::u16string& search,
                      const std::u16string& replacement, TextOutput& output) const {
    if (!reader.provisional() || (IsAscii(search) && IsAscii(replacement)) ||
        output.replaces())
      return 0;
    if (reader.size() == 0) {
      output.Hold();
      return 0;
    }
    const kelvra::CodePage code_page(kelvra::IdentifyFile(cl_.file, settings_).code_page);
    std::string bytes;
    if (code_page.EncodeTyped(search, bytes) && code_page.EncodeTyped(replacement, bytes))
      return 0;
    return code_page.number();
  }

  int StreamReplace(kelvra::TextReader& reader, const std::u16string& search,
                    const std::u16string& replacement, TextOutput& output, bool in_place) {
    int keyed = 0;  // the code page the texts are in
    std::string search_bytes, replacement_bytes;
    std::optional<kelvra::StreamReplacer> replacer;
    const auto key = [&](const kelvra::CodePage& code_page) -> bool {
      if (keyed == code_page.number()) return true;
      if (!code_page.EncodeTyped(search, search_bytes) ||
          !code_page.EncodeTyped(replacement, replacement_bytes))
        return false;
      keyed = code_page.number();
      if (replacer) {
        replacer->Rekey(search_bytes, replacement_bytes, code_page);
      } else {
        replacer.emplace(search_bytes, replacement_bytes, code_page,
                         [&](std::string_view bytes) { output.Write(bytes); });
      }
      return true;
    };
    for (kelvra::TextBlock block; !(block = reader.Next()).empty();) {
      if (!key(*block.code_page)) return CannotHold(block.code_page->number());
      if (!reader.provisional()) output.Release();
      replacer->Feed(block.text);
    }
    if (!key(reader.code_page())) return CannotHold(reader.code_page().number());
    replacer->Finish();
    // Another writer's finished rewrite of the file must not be lost
    // under a result made from the old one.
    if (in_place) {
      try {
        reader.CheckUnchanged();
      } catch (const kelvra::FileError&) {
        return Refuse(kChangedWhileReplaced);
      }
    }
    output.Commit();
    return kExitDone;
  }

  // codes, upper and lower, block by block: each output byte depends on one
  // input byte and the character it belongs to, which `head` carries
  // across the ends of slices.
  using Conversion = std::string (*)(std::string_view, const kelvra::CodePage&, std::string*);
  int Convert(Conversion conversion) {
    kelvra::TextReader reader(cl_.file, settings_);
    if (StdoutIs(reader.file_id())) return OutputIsInput(cl_.file);
    std::string head;
    for (kelvra::TextBlock block; !(block = reader.Next()).empty();) {
      for (std::string_view rest = block.text; !rest.empty();) {
        std::string_view slice = rest.substr(0, kConversionSlice);
        WriteStdout(conversion(slice, *block.code_page, &head));
        rest.remove_prefix(slice.size());
      }
    }
    return kExitDone;
  }

  // One line per file: its code page's number and name, and where it came
  // from.
  int Detect() {
    for (const std::string& file : cl_.files) {
      const kelvra::TextFormat format = kelvra::IdentifyFile(file, settings_);
      std::cout << file << ": " << format.code_page << ' '
                << kelvra::CodePageName(format.code_page) << " ("
                << kelvra::OriginName(format.origin) << ")\n";
    }
    std::cout.flush();
    if (!std::cout) kelvra::ThrowWriteError();
    return kExitDone;
  }

 private:
  bool Checksum() const { return cl_.checksum || cl_.fast_checksum; }
  kelvra::HashKind ChecksumKind() const {
    return cl_.fast_checksum ? kelvra::HashKind::kXxh128 : kelvra::HashKind::kSha256;
  }

  kelvra::SplitMode SplitMode() const {
    if (cl_.by_marker) return kelvra::AtMarker{convert_(cl_.marker)};
    if (!cl_.lines.empty()) return kelvra::ByLines{ParseCount(cl_.lines)};
    if (!cl_.parts.empty()) return kelvra::ByParts{ParseCount(cl_.parts)};
    if (cl_.whole_lines) return kelvra::ByWholeLines{ParseCount(cl_.bytes)};
    return kelvra::BySize{ParseCount(cl_.bytes)};
  }

  int CannotHold(int code_page) {
    const std::string typed = cl_.search + " / " + cl_.replacement;
    return Report({kelvra::Status::kNotEncodable, 0, code_page, cl_.file},
                  kelvra::cli::Job::kMerge, {.typed = typed});
  }

  int OutputIsInput(const std::string& output) {
    return Report({kelvra::Status::kOutputIsInput, 0, 0, {}}, kelvra::cli::Job::kMerge,
                  {.output = output});
  }

  int Report(const kelvra::Outcome& outcome, kelvra::cli::Job job,
             const kelvra::cli::Said& said) {
    const kelvra::cli::Message message = kelvra::cli::Describe(outcome, job, said);
    return Say(message.text, message.exit_status);
  }

  int Refuse(std::string_view message) { return Say(message, kExitRefused); }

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

int UsageFailure(const std::string& message) {
  std::cerr << "kelvra-cli: " << message << '\n' << kUsage;
  return kExitUsage;
}

// How files are read: --codepage, else KELVRA_CODEPAGE, forces one code
// page for every file without a mark; otherwise each file is read in its
// own.
kelvra::TextSettings ReadingSettings(const CommandLine& cl) {
  if (cl.codepage.empty()) return kelvra::TextSettings::FromEnvironment();
  kelvra::TextSettings settings = kelvra::TextSettings::FromLocale();
  int number = 0;
  const std::string& text = cl.codepage;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw kelvra::CodePageError("not a code page number: " + text);
  }
  kelvra::CodePage check(number);  // throws when unsupported
  settings.forced = check.number();
  return settings;
}

int Main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");

  CommandLine cl;
  CLI::App app{"Split and merge files, replace text, show byte values and "
               "convert ASCII case.",
               "kelvra-cli"};
  app.set_version_flag("--version", "kelvra-cli " KELVRA_VERSION);
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("--codepage", cl.codepage,
                 "Working code page (Windows number: 936, 1252, 65001, ...); "
                 "wins over KELVRA_CODEPAGE")
      ->type_name("CP");

  auto require_count = CLI::Validator(CheckWholeAboveZero, "");
  // Sizes with units become plain digits here, so the jobs see counts only.
  auto byte_size = CLI::Validator(
      [](std::string& text) -> std::string {
        std::optional<std::int64_t> bytes = kelvra::cli::ParseByteSize(text);
        if (!bytes || *bytes < 1) {
          return "must be a whole number above 0, optionally with a unit "
                 "(512K, 10M, 1.5MiB, 2GB): " + text;
        }
        text = std::to_string(*bytes);
        return {};
      },
      "");

  CLI::App* split = app.add_subcommand(
      "split", "Cut FILE into pieces written beside it as FILE_1.ext, "
               "FILE_2.ext, ...");
  CLI::Option_group* split_mode = split->add_option_group("mode", "How to cut");
  CLI::Option* bytes =
      split_mode
          ->add_option("--bytes", cl.bytes,
                       "Pieces of SIZE bytes; K, M, G (KiB, MiB, GiB) are powers "
                       "of 1024, KB, MB, GB powers of 1000: 512K, 10M, 1.5MiB")
          ->transform(byte_size)
          ->type_name("SIZE");
  split_mode->add_option("--parts", cl.parts, "N equal parts")
      ->check(require_count)
      ->type_name("N");
  CLI::Option* marker =
      split_mode
          ->add_option("--marker", cl.marker,
                       "Cut in front of every occurrence of TEXT")
          ->type_name("TEXT");
  split_mode->add_option("--lines", cl.lines, "Pieces of N lines (LF, CR LF or CR)")
      ->check(require_count)
      ->type_name("N");
  split_mode->require_option(1);
  split->add_flag("--whole-lines", cl.whole_lines,
                  "With --bytes: pieces of at most N bytes that end at a line "
                  "break; a longer line is a piece of its own")
      ->needs(bytes);
  CLI::Option* checksum =
      split->add_flag("--checksum", cl.checksum,
                      "Also write FILE.sha256 beside the pieces: the SHA-256 of every "
                      "piece and of FILE, for sha256sum -c and merge --verify");
  split->add_flag("--fast-checksum", cl.fast_checksum,
                  "Like --checksum with XXH3-128 sums (FILE.xxh128, for xxh128sum -c): "
                  "catches damage, not deliberate forgery")
      ->excludes(checksum);
  split->add_option("FILE", cl.file, "The file to cut")
      ->required()
      ->type_name("");

  CLI::App* merge = app.add_subcommand(
      "merge", "Join the FILEs, in the order given, into OUTPUT");
  CLI::Option_group* merge_mode = merge->add_option_group("mode", "How to join");
  CLI::Option* plain =
      merge_mode->add_flag("--plain", cl.plain, "Copy the files' bytes end to end");
  merge_mode
      ->add_option("--span", cl.span,
                   "Collect every span from START through the next END")
      ->type_name("START END");
  merge_mode->add_flag("--series", cl.series,
                       "Join FILE_1.ext, FILE_2.ext, ... in numeric order, found from "
                       "the one FILE given; refused when numbers are missing");
  merge_mode->require_option(1);
  merge->add_option("--verify", cl.verify,
                    "With --plain: join the pieces MANIFEST (FILE.sha256 of split "
                    "--checksum) lists, checking every piece first and the output "
                    "after; any mismatch leaves no output")
      ->needs(plain)
      ->type_name("MANIFEST");
  merge->add_option("-o,--output", cl.output, "The file to write")
      ->required()
      ->type_name("OUTPUT");
  merge->add_option("FILE", cl.files, "The files to join")->type_name("");

  CLI::App* replace = app.add_subcommand(
      "replace", "Replace every occurrence of S in FILE's text by R");
  replace->add_option("--search", cl.search, "The text to replace")
      ->required()
      ->type_name("S");
  replace->add_option("--with", cl.replacement,
                      "The replacement (empty or absent: delete)")
      ->type_name("R");
  replace->add_option("-o,--output", cl.output,
                      "Write the result here instead of standard output")
      ->type_name("OUTPUT");
  replace->add_option("FILE", cl.file, "The file ('-' for standard input)")
      ->required()
      ->type_name("");

  CLI::App* codes = app.add_subcommand(
      "codes", "Write the decimal value of every byte of FILE's text");
  CLI::App* upper = app.add_subcommand(
      "upper", "Write FILE's text with a-z turned to A-Z");
  CLI::App* lower = app.add_subcommand(
      "lower", "Write FILE's text with A-Z turned to a-z");
  CLI::App* detect = app.add_subcommand(
      "detect", "Say which code page each FILE is read in, and why");
  detect->add_option("FILE", cl.files, "The files to look at")
      ->required()
      ->type_name("");

  for (CLI::App* converter : {codes, upper, lower}) {
    converter->add_option("FILE", cl.file,
                          "The file ('-' for standard input)")
        ->required()
        ->type_name("");
  }

  app.footer(kExamples);  // after the jobs, which would inherit it
  // Wide enough that "-o,--output OUTPUT REQUIRED" keeps two spaces before
  // its text; the manual page is made from this help.
  app.get_formatter()->column_width(34);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(e);  // --help or --version
    }
    return UsageFailure(e.what());
  }
  cl.by_marker = marker->count() > 0;

  try {
    const kelvra::TextSettings settings = ReadingSettings(cl);
    std::optional<kelvra::CodePage> forced;
    if (settings.forced) forced.emplace(settings.forced);
    kelvra::CodePage locale(kelvra::CodePageForCharset(nl_langinfo(CODESET)));
    ArgumentConverter convert(locale, forced ? &*forced : nullptr);
    Jobs jobs(cl, settings, convert);
    if (split->parsed()) return jobs.Split();
    if (merge->parsed()) return jobs.Merge();
    if (replace->parsed()) return jobs.Replace();
    if (codes->parsed())
      return jobs.Convert([](std::string_view text, const kelvra::CodePage&, std::string*) {
        return kelvra::FormatByteValues(text);
      });
    if (upper->parsed()) return jobs.Convert(kelvra::ToUpperAscii);
    if (lower->parsed()) return jobs.Convert(kelvra::ToLowerAscii);
    if (detect->parsed()) return jobs.Detect();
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
