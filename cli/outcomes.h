// The command line's one table from a job's outcome (core/outcome.h) to
// the message it prints on standard error and the tool's exit status.
//
// Exit statuses: 0 done; 1 refused by the job's own rules, nothing written;
// 2 a file or system error, or a job stopped before its end (what it wrote
// is taken back); 64 a usage error.
#ifndef KELVRA_CLI_OUTCOMES_H_
#define KELVRA_CLI_OUTCOMES_H_

#include <string>
#include <string_view>

#include "core/codepage.h"
#include "core/convert.h"
#include "core/outcome.h"

namespace kelvra::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitFailed = 2;
inline constexpr int kExitUsage = 64;  // EX_USAGE of sysexits.h

// Which job it was: a done split at a marker and a done merge say
// something else than a done split by size. A done conversion says what
// it converted from and to (`detail`).
enum class Job { kSizeSplit, kMarkerSplit, kMerge, kConvert };

// What the messages name besides the outcome's own file and code page.
struct Said {
  std::string_view typed = {};   // the typed text(s) as given, for kNotEncodable
  std::string_view output = {};  // the output of a merge
  std::string_view detail = {};  // why a manifest is not one; what a conversion did or met
};

struct Message {
  std::string text;
  int exit_status = kExitDone;
};

Message Describe(const Outcome& outcome, Job job, const Said& said = {});

// A conversion's detail (Said::detail): kDone, from which code page to
// which and how many "?" it wrote; kNotConvertible, what it met and where,
// characters in the `locale`'s code page. Empty for other outcomes.
std::string ConvertDetail(const ConvertOutcome& outcome, int to, const CodePage& locale);

}  // namespace kelvra::cli

#endif  // KELVRA_CLI_OUTCOMES_H_
