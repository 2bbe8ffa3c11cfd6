/*
 * Builds the command-line grammar of eight jobs with CLI11 and runs it over the arguments. Each
 * option is bound to a member of one CommandLine, so the parse itself fills that struct; what
 * CLI11 cannot bind, such as which job was named, is filled in afterwards. Several jobs bind the
 * same members (files, file, output, dry_run), which works because exactly one job is accepted per
 * run. Counts are checked during the parse but stay text until a job passes them to ParseCount.
 * Rules that CLI11's needs and excludes cannot express are left to the jobs, which report them
 * through UsageFailure as well.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <array>
#include <charconv>
#include <iostream>
#include <string_view>

#include "cli/outcomes.h"
#include "cli/sizes.h"

namespace kelvra::cli {
namespace {

// Written by hand, not derived from the options declared below, so a new or changed option has to
// be entered here too. UsageFailure prints it; --help shows CLI11's generated text instead.
constexpr std::string_view kUsage =
    "usage: kelvra-cli [--codepage CP] split (--bytes SIZE [--whole-lines] | --parts N | --marker "
    "TEXT | --lines N)\n"
    "                                      [--header N] [--checksum | --fast-checksum] FILE\n"
    "       kelvra-cli [--codepage CP] split --chapters [--every N] [--heading REGEX] [--dry-run] "
    "FILE\n"
    "       kelvra-cli [--codepage CP] merge (--plain | --span START END) -o OUTPUT FILE...\n"
    "       kelvra-cli merge --plain --verify MANIFEST -o OUTPUT\n"
    "       kelvra-cli merge --series -o OUTPUT FILE_1.ext\n"
    "       kelvra-cli [--codepage CP] replace --search S [--with R] [-o OUTPUT] FILE\n"
    "       kelvra-cli [--codepage CP] replace --search S [--with R] [--dry-run | "
    "--backup[=SUFFIX]] FILE...\n"
    "       kelvra-cli [--codepage CP] convert [--to CP] [--mark] [--lossy] [-o OUTPUT] FILE...\n"
    "       kelvra-cli [--codepage CP] codes|upper|lower FILE\n"
    "       kelvra-cli [--codepage CP] [--candidates CP,...] detect [--verify] FILE...\n"
    "       kelvra-cli --help | --version\n";

// The footer of the main help. The exit statuses are spelled out as plain text, so they have to be
// kept in step with the constants the jobs return.
constexpr const char* kExamples =
    "Examples:\n"
    "  kelvra-cli split --bytes 10M novel.txt\n"
    "      cut into pieces of 10 MiB: novel.txt_1.txt, novel.txt_2.txt, ...\n"
    "  kelvra-cli split --marker Chapter novel.txt\n"
    "      cut in front of every \"Chapter\"\n"
    "  kelvra-cli split --lines 100000 --header 1 log.csv\n"
    "      pieces of 100000 lines, each beginning with the header line of log.csv\n"
    "  kelvra-cli split --chapters --every 10 --dry-run novel.txt\n"
    "      show the pieces of ten chapters each that a cut at the headings gives\n"
    "  kelvra-cli split --chapters --heading '^Book [0-9]+' novel.txt\n"
    "      cut in front of every line that begins with Book and a number\n"
    "  kelvra-cli merge --plain -o novel-again.txt novel.txt_1.txt novel.txt_2.txt\n"
    "      join the pieces back, in the order given\n"
    "  kelvra-cli merge --span '<b>' '</b>' -o bold.txt a.html b.html\n"
    "      collect every span from <b> through the next </b>\n"
    "  kelvra-cli --codepage 936 replace --search colour --with color -o new.txt old.txt\n"
    "      replace in a GBK text\n"
    "  kelvra-cli replace --search colour --with color --dry-run *.txt\n"
    "      show every line that would change, and the changes per file\n"
    "  kelvra-cli replace --search colour --with color --backup=.orig a.txt b.txt\n"
    "      replace in both files in place, each kept as it was in FILE.orig\n"
    "  kelvra-cli convert novel.txt\n"
    "      rewrite a GBK (or Big5, Shift_JIS, ...) novel in place as UTF-8\n"
    "  kelvra-cli convert --to 936 --lossy -o novel-gbk.txt novel.txt\n"
    "      write it as GBK, \"?\" for what GBK cannot hold\n"
    "  printf 'Ab' | kelvra-cli codes -\n"
    "      prints \"65 98 \"\n"
    "\n"
    "Exit status: 0 done; 1 refused by the job's own rules, nothing written;\n"
    "2 a file or system error, or stopped before the end; 64 a usage error.\n"
    "Run 'kelvra-cli JOB --help' for the options of one job.\n";

// A count for --bytes or --parts: decimal digits only, above 0, fitting 64
// bits. Signs, spaces, fractions and hexadecimal are usage errors.
std::string CheckWholeAboveZero(const std::string& text) {
  std::int64_t value = 0;
  // from_chars skips no spaces and stops at the first character that is not a digit, so comparing
  // `end` with the end of the text catches the rest: "12x" stops at the x, "1.5" at the dot. A
  // number too large for 64 bits comes back as an error. "007" passes, as 7.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text[0] == '+' || text[0] == '-' || error != std::errc() ||
      end != text.data() + text.size() || value < 1) {
    return "must be a whole number above 0: " + text;
  }
  // To CLI11 an empty string means accepted; any other string is the error message.
  return {};
}

// The empty description keeps CLI11 from adding a note on the check to the option's help.
CLI::Validator RequireCount() { return CLI::Validator(CheckWholeAboveZero, ""); }

// Sizes with units become plain digits here, so the jobs see counts only.
CLI::Validator ByteSize() {
  // Belongs with transform(), not check(): the function rewrites its argument, and check() would
  // throw the rewritten text away.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::optional<std::int64_t> bytes = ParseByteSize(text);
        if (!bytes || *bytes < 1) {
          return "must be a whole number above 0, optionally with a unit "
                 "(512K, 10M, 1.5MiB, 2GB): " +
                 text;
        }
        // By the units in the option's help, "10M" is stored as "10485760" and "512K" as "524288",
        // plain digits that ParseCount can read.
        text = std::to_string(*bytes);
        return {};
      },
      "");
}

// `marker` is the option --marker, given when counted (an empty TEXT too).
CLI::App* AddSplit(CLI::App& app, CommandLine& cl, CLI::Option*& marker) {
  // The returned pointer is owned by `app` and is valid only as long as `app` lives.
  CLI::App* split = app.add_subcommand("split",
                                       "Cut FILE into pieces written beside it as FILE_1.ext, "
                                       "FILE_2.ext, ...");
  CLI::Option_group* split_mode = split->add_option_group("mode", "How to cut");
  // Kept in a variable because --whole-lines below refers to it.
  CLI::Option* bytes = split_mode
                           ->add_option("--bytes", cl.bytes,
                                        "Pieces of SIZE bytes; K, M, G (KiB, MiB, GiB) are powers "
                                        "of 1024, KB, MB, GB powers of 1000: 512K, 10M, 1.5MiB")
                           ->transform(ByteSize())
                           ->type_name("SIZE");
  split_mode->add_option("--parts", cl.parts, "N equal parts")
      ->check(RequireCount())
      ->type_name("N");
  marker =
      split_mode->add_option("--marker", cl.marker, "Cut in front of every occurrence of TEXT")
          ->type_name("TEXT");
  split_mode->add_option("--lines", cl.lines, "Pieces of N lines (LF, CR LF or CR)")
      ->check(RequireCount())
      ->type_name("N");
  CLI::Option* chapters = split_mode->add_flag(
      "--chapters", cl.chapters,
      "Cut in front of every chapter heading (第…章/回/节/卷/集/部/篇, 第…話, …화/장, "
      "Chapter 12, CHAPTER XII) and print the table of contents");
  // Exactly one mode: none, or two together, is a parse error. SplitMode in main.cc relies on this
  // when it takes --bytes as what remains after the other modes are ruled out.
  split_mode->require_option(1);
  // Needing --bytes also shuts out the other modes, since the group above allows just one of them.
  split
      ->add_flag("--whole-lines", cl.whole_lines,
                 "With --bytes: pieces of at most N bytes that end at a line "
                 "break; a longer line is a piece of its own")
      ->needs(bytes);
  // There is no needs() here because --header goes with either of two options, and needs() would
  // demand both. Jobs::Split checks the pairing after the parse. A typed 0 is refused by
  // RequireCount, so the default "0" in CommandLine can stand for "not given".
  split
      ->add_option("--header", cl.header,
                   "With --lines or --whole-lines: every piece begins with the first N "
                   "lines of FILE, counted in its size")
      ->check(RequireCount())
      ->type_name("N");
  split->add_option("--every", cl.every, "With --chapters: N chapters per piece (default 1)")
      ->check(RequireCount())
      ->needs(chapters)
      ->type_name("N");
  split
      ->add_option("--heading", cl.heading,
                   "With --chapters: a line is a heading when this ICU regular "
                   "expression finds a match in it")
      ->needs(chapters)
      ->type_name("REGEX");
  split
      ->add_flag("--dry-run", cl.dry_run,
                 "With --chapters: print the table of contents, write no piece")
      ->needs(chapters);
  CLI::Option* checksum =
      split->add_flag("--checksum", cl.checksum,
                      "Also write FILE.sha256 beside the pieces: the SHA-256 of every "
                      "piece and of FILE, for sha256sum -c and merge --verify");
  // The exclusion holds in both directions, so at most one kind of sum is ever asked for.
  split
      ->add_flag("--fast-checksum", cl.fast_checksum,
                 "Like --checksum with XXH3-128 sums (FILE.xxh128, for xxh128sum -c): "
                 "catches damage, not deliberate forgery")
      ->excludes(checksum);
  split->add_option("FILE", cl.file, "The file to cut")->required()->type_name("");
  return split;
}

CLI::App* AddMerge(CLI::App& app, CommandLine& cl) {
  CLI::App* merge = app.add_subcommand("merge", "Join the FILEs, in the order given, into OUTPUT");
  CLI::Option_group* merge_mode = merge->add_option_group("mode", "How to join");
  CLI::Option* plain =
      merge_mode->add_flag("--plain", cl.plain, "Copy the files' bytes end to end");
  // Bound to a pair, so the option takes exactly two arguments: in "--span A B x.html" the third
  // word is already a FILE.
  merge_mode->add_option("--span", cl.span, "Collect every span from START through the next END")
      ->type_name("START END");
  merge_mode->add_flag("--series", cl.series,
                       "Join FILE_1.ext, FILE_2.ext, ... in numeric order, found from "
                       "the one FILE given; refused when numbers are missing");
  merge_mode->require_option(1);
  merge
      ->add_option("--verify", cl.verify,
                   "With --plain: join the pieces MANIFEST (FILE.sha256 of split "
                   "--checksum) lists, checking every piece first and the output "
                   "after; any mismatch leaves no output")
      ->needs(plain)
      ->type_name("MANIFEST");
  merge->add_option("-o,--output", cl.output, "The file to write")->required()->type_name("OUTPUT");
  // Not required here, because the number of FILEs depends on the mode: none with --verify, one
  // with --series, at least one otherwise. Jobs::Merge checks this.
  merge->add_option("FILE", cl.files, "The files to join")->type_name("");
  return merge;
}

CLI::App* AddReplace(CLI::App& app, CommandLine& cl) {
  CLI::App* replace =
      app.add_subcommand("replace", "Replace every occurrence of S in FILE's text by R");
  replace->add_option("--search", cl.search, "The text to replace")->required()->type_name("S");
  replace->add_option("--with", cl.replacement, "The replacement (empty or absent: delete)")
      ->type_name("R");
  replace->add_option("-o,--output", cl.output, "Write the result here instead of standard output")
      ->type_name("OUTPUT");
  CLI::Option* replace_dry_run = replace->add_flag(
      "--dry-run", cl.dry_run,
      "Write nothing: print every line that would change, before (-) and after (+), "
      "and the changes per file");
  // A flag takes a value only after "=": "--backup=.orig" sets the suffix, while in "--backup
  // .orig" the second word would be read as a FILE.
  replace
      ->add_flag("--backup", cl.backup,
                 "Replace in place, FILE kept as it was in FILE~ (or FILE + SUFFIX "
                 "with --backup=SUFFIX)")
      ->excludes(replace_dry_run);
  replace
      ->add_option("FILE", cl.files,
                   "The file ('-' for standard input); with several, --dry-run or "
                   "--backup each is replaced in place and its changes counted")
      ->required()
      ->type_name("");
  return replace;
}

// codes, upper, lower, detect and convert, in that order.
std::array<CLI::App*, 5> AddTextTools(CLI::App& app, CommandLine& cl) {
  CLI::App* codes =
      app.add_subcommand("codes", "Write the decimal value of every byte of FILE's text");
  CLI::App* upper = app.add_subcommand("upper", "Write FILE's text with a-z turned to A-Z");
  CLI::App* lower = app.add_subcommand("lower", "Write FILE's text with A-Z turned to a-z");
  CLI::App* detect = app.add_subcommand(
      "detect", "Say which code page each FILE is read in, why, and the candidates");
  detect->add_flag("--verify", cl.detect_verify,
                   "Read each whole FILE: where does it stop decoding?");
  detect->add_option("FILE", cl.files, "The files to look at")->required()->type_name("");

  CLI::App* convert_job = app.add_subcommand(
      "convert", "Write each FILE's text in code page CP, in place or to OUTPUT");
  // No validator is attached: ConvertFiles checks the number itself, and whether it can be
  // converted to, before it touches a file.
  convert_job
      ->add_option("--to", cl.to,
                   "The code page to write (default 65001; 1200 and 1201 "
                   "are UTF-16LE and UTF-16BE)")
      ->type_name("CP");
  convert_job->add_flag("--mark", cl.mark, "Begin with a byte-order mark (UTF-8, UTF-16)");
  convert_job->add_flag("--lossy", cl.lossy,
                        "Write \"?\" for what cannot be converted, and count it, instead of "
                        "refusing");
  convert_job->add_option("-o,--output", cl.output, "With one FILE: write here, FILE unchanged")
      ->type_name("OUTPUT");
  convert_job->add_option("FILE", cl.files, "The files to convert")->required()->type_name("");

  // These three read a single file into cl.file, unlike detect and convert, which collect a list
  // in cl.files.
  for (CLI::App* converter : {codes, upper, lower}) {
    converter->add_option("FILE", cl.file, "The file ('-' for standard input)")
        ->required()
        ->type_name("");
  }
  // ParseCommandLine unpacks this array by position, and all five have the same type, so the
  // compiler would not notice a swapped pair.
  return {codes, upper, lower, detect, convert_job};
}

}  // namespace

// Errors are not reported: text without digits, or too large a number, gives 0, and "12x" gives
// 12. Call it only on text a validator has accepted or on a numeric default.
std::int64_t ParseCount(const std::string& text) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;  // CheckWholeAboveZero has accepted it
}

// Shared by parse errors and by those the jobs find later, so both look the same to the user. The
// status is returned so that a caller can pass it straight on.
int UsageFailure(const std::string& message) {
  std::cerr << "kelvra-cli: " << message << '\n' << kUsage;
  return kExitUsage;
}

// The options hold references into `cl` while parsing; the values stay there after the local `app`
// is gone. An empty result means that a job is to be run.
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& cl) {
  CLI::App app{
      "Split and merge files, replace text, show byte values and "
      "convert ASCII case.",
      "kelvra-cli"};
  app.set_version_flag("--version", "kelvra-cli " KELVRA_VERSION);
  app.require_subcommand(1);
  // Lets an option of the main command follow the job, as in "upper --codepage 936 a.txt".
  // Subcommands inherit this setting when they are created, so it has to come before the Add
  // calls.
  app.fallthrough();
  app.add_option("--codepage", cl.codepage,
                 "Working code page (Windows number: 936, 1252, 65001, ...); "
                 "wins over KELVRA_CODEPAGE")
      ->type_name("CP");
  app.add_option("--candidates", cl.candidates,
                 "The code pages detection chooses among (936,950,...); "
                 "wins over KELVRA_CANDIDATES")
      ->type_name("CP,...");

  CLI::Option* marker = nullptr;
  CLI::App* split = AddSplit(app, cl, marker);
  CLI::App* merge = AddMerge(app, cl);
  CLI::App* replace = AddReplace(app, cl);
  const auto [codes, upper, lower, detect, convert_job] = AddTextTools(app, cl);

  app.footer(kExamples);  // after the jobs, which would inherit it
  // Wide enough that "-o,--output OUTPUT REQUIRED" keeps two spaces before
  // its text; the manual page is made from this help.
  app.get_formatter()->column_width(34);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also reports --help and --version by throwing, with a success code; app.exit() prints
    // their text and returns 0. For real errors CLI11's own exit codes are not used, so that
    // scripts see the one usage status.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(e);  // --help or --version
    }
    return UsageFailure(e.what());
  }
  // Counted rather than tested for empty text: after --marker "" cl.marker is empty although the
  // mode was chosen, and SplitMode would otherwise fall through to --bytes and parse an empty
  // count.
  cl.by_marker = marker->count() > 0;
  // A replace of one file without --dry-run or --backup reads cl.file, but the option fills only
  // the list.
  if (replace->parsed() && cl.files.size() == 1) cl.file = cl.files[0];
  // CLI11 stores "true" for a flag given without a value. An empty string still means that no
  // backup was asked for.
  if (cl.backup == "true") cl.backup = "~";  // --backup without =SUFFIX
  const std::pair<CLI::App*, JobName> jobs[] = {
      {split, JobName::kSplit},   {merge, JobName::kMerge},     {replace, JobName::kReplace},
      {codes, JobName::kCodes},   {upper, JobName::kUpper},     {lower, JobName::kLower},
      {detect, JobName::kDetect}, {convert_job, JobName::kConvert},
  };
  // One entry matches, as exactly one job is required. A job left out of the table would run as
  // kSplit, the default of cl.job.
  for (const auto& [job, name] : jobs)
    if (job->parsed()) cl.job = name;
  return std::nullopt;
}

}  // namespace kelvra::cli
