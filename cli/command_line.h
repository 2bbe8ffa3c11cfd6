// kelvra-cli's command line: the jobs and options a user types, parsed
// into a CommandLine (arguments still in the locale's encoding), with the
// usage text and the help's examples. Turning what was typed into the
// core's requests is the jobs' part (main.cc).
#ifndef KELVRA_CLI_COMMAND_LINE_H_
#define KELVRA_CLI_COMMAND_LINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvra::cli {

enum class JobName { kSplit, kMerge, kReplace, kCodes, kUpper, kLower, kDetect, kConvert };

// A usage error found after parsing (the job would have nothing sensible to
// do); reported like CLI11's own parse errors.
struct UsageError {
  std::string message;
};

// The parsed command line, arguments still in the locale's encoding.
struct CommandLine {
  JobName job = JobName::kSplit;
  std::string codepage;        // empty: not given
  std::string candidates;      // --candidates: empty, not given
  bool detect_verify = false;  // detect --verify
  std::string file;
  std::vector<std::string> files;
  std::string output;
  // split: which of the three modes was given
  std::string bytes, parts, marker;
  bool by_marker = false;
  bool checksum = false;       // also write FILE.sha256
  bool fast_checksum = false;  // also write FILE.xxh128
  bool chapters = false;       // --chapters
  std::string every = "1";     // chapters per piece
  std::string heading;         // a regular expression for the headings
  bool dry_run = false;
  std::string header = "0";  // lines repeated in front of every piece
  std::string lines;         // --lines N
  bool whole_lines = false;  // --bytes N cut at line breaks
  // merge
  bool plain = false;
  std::pair<std::string, std::string> span;  // START, END
  std::string verify;                        // the manifest to check the pieces against
  bool series = false;
  // replace
  std::string search, replacement;
  std::string backup;  // the backup's suffix; empty: no backup
  // convert
  std::string to = "65001";
  bool mark = false;
  bool lossy = false;
};

// Parses the arguments into `cl`. Returns the exit status when parsing is
// all there is to do: --help and --version (0, their text printed), or a
// usage error (UsageFailure).
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& cl);

// Prints the message and the usage text on standard error; returns the
// usage error's exit status.
int UsageFailure(const std::string& message);

// A count the parser has accepted (decimal digits, above 0, 64 bits).
std::int64_t ParseCount(const std::string& text);

}  // namespace kelvra::cli

#endif  // KELVRA_CLI_COMMAND_LINE_H_
