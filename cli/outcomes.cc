/*
 * Turns a job's status into a message and an exit status by looking it up in a fixed table and
 * filling the row's placeholders from the outcome and the caller's Said. A finished job takes its
 * text by job kind instead of from its row. Conversions take two steps: ConvertDetail builds the
 * detail string first, and Describe then puts it where "{detail}" stands. Nothing here prints or
 * keeps state between calls.
 */
#include "cli/outcomes.h"

#include <array>
#include <cstdio>
#include <utility>

#include "core/text_source.h"

namespace kelvra::cli {
namespace {

// Describe takes the first row whose status matches, so a second row for the same status would
// never be reached.
struct Row {
  Status status;
  int exit_status;
  // The message; "{file}", "{output}", "{typed}", "{code_page}" and
  // "{detail}" are filled in. Done rows are the job's own (kDoneTexts).
  std::string_view text;
};

// The texts the window shows for the same outcomes, where it has them.
constexpr std::array kRows = {
    Row{Status::kDone, kExitDone, ""},
    Row{Status::kNotLargerThanChunk, kExitRefused, "文件大小小于或等于分割数"},
    Row{Status::kMarkerNotFound, kExitRefused, "该文件没有相关字符，对此我们无从下手。。。"},
    Row{Status::kNoSpans, kExitRefused, "很抱歉！我们没有找到你给出的开始字串和结束字串。。。"},
    Row{Status::kNotEncodable, kExitRefused,
        "\"{typed}\" cannot be written in code page {code_page} of {file}"},
    Row{Status::kOutputIsInput, kExitRefused, "输出文件不能是待合并文件之一：{output}"},
    Row{Status::kNotConvertible, kExitRefused, "{detail}"},
    Row{Status::kStopped, kExitFailed, "Stopped before the end"},
    Row{Status::kNoSearch, kExitRefused, "请输入需要替换的字符串！！不然我怎么工作？？？"},
    Row{Status::kChangedWhileRead, kExitRefused, "changed while being replaced"},
    Row{Status::kMarkNeedsUtf8, kExitRefused,
        "a file with a byte-order mark is replaced in place only under a UTF-8 locale (or "
        "--codepage 65001)"},
    Row{Status::kBadManifest, kExitRefused, "Not a checksum manifest: {file} ({detail})"},
    Row{Status::kMissing, kExitRefused, "Piece missing: {file}"},
    Row{Status::kWrongSize, kExitRefused, "Piece has the wrong size: {file}"},
    Row{Status::kWrongSum, kExitRefused, "Piece has the wrong checksum: {file}"},
    Row{Status::kWrongWhole, kExitRefused, "The joined pieces do not give {file} back"},
};

// The result still goes through Fill, which is how the conversion's "{detail}" becomes real text.
constexpr std::string_view DoneText(Job job) {
  switch (job) {
    case Job::kSizeSplit:
      return "切割完毕！！收工！！！";
    case Job::kMarkerSplit:
      return "切割完毕，按照文件出现指定字符切割。。。";
    case Job::kMerge:
      return "OK!!完工！！！";
    case Job::kConvert:
      return "{detail}";
  }
  // Reached only when the value is none of the enumerators; the message is then empty.
  return {};
}

// The row's text with its fields filled in, in one pass, so a name that
// holds "{file}" stays as it is.
std::string Fill(std::string_view text, const Outcome& outcome, const Said& said) {
  // Needs a name of its own: the table below holds only views, and a temporary string would be
  // gone before the loop reads it.
  const std::string code_page = std::to_string(outcome.code_page);
  const std::array<std::pair<std::string_view, std::string_view>, 5> fields = {{
      {"{file}", outcome.file},
      {"{output}", said.output},
      {"{typed}", said.typed},
      {"{detail}", said.detail},
      {"{code_page}", code_page},
  }};
  std::string out;
  // Steps over the template, not over the output, so inserted values are never scanned again. A
  // brace that starts no known field is copied like any other character.
  for (std::size_t i = 0; i < text.size();) {
    bool filled = false;
    for (const auto& [field, value] : fields) {
      if (text.substr(i, field.size()) == field) {
        out += value;
        i += field.size();
        filled = true;
        break;
      }
    }
    if (!filled) out += text[i++];
  }
  return out;
}

// The two UTF-16 numbers are named here, the rest by CodePageName. ConvertDetail uses it for the
// source page as well as the target.
std::string TargetName(int number) {
  if (number == kCodePageUtf16Le) return "UTF-16LE";
  if (number == kCodePageUtf16Be) return "UTF-16BE";
  return CodePageName(number);
}

std::string DescribeProblem(const ConvertOutcome& outcome, int to, const CodePage& locale) {
  const ConvertProblem& problem = outcome.problem;
  const std::string where =
      " on line " + std::to_string(problem.line) + ", byte " + std::to_string(problem.offset);
  char hex[16];
  if (problem.kind == ConvertProblem::kUnwritable) {
    std::u16string text;
    char32_t c = problem.character;
    // UTF-16 needs a surrogate pair from U+10000 up. For U+1F600 the remainder is 0xF600: its
    // upper bits give 0xD800 + 0x3D = 0xD83D, its low ten bits 0xDC00 + 0x200 = 0xDE00.
    if (c < 0x10000) {
      text.push_back(static_cast<char16_t>(c));
    } else {
      text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
    return "\"" + locale.FromUtf16(text) + "\" (" + hex + ")" + where +
           " cannot be written in code page " + std::to_string(to);
  }
  std::string bytes;
  // Taken as unsigned char because a negative char would widen to int and print as FFFFFF81
  // instead of 81.
  for (unsigned char b : problem.bytes) {
    std::snprintf(hex, sizeof hex, "%s%02X", bytes.empty() ? "" : " ", b);
    bytes += hex;
  }
  return "bytes " + bytes + where + " do not decode in code page " +
         std::to_string(outcome.code_page);
}

}  // namespace

std::string ConvertDetail(const ConvertOutcome& outcome, int to, const CodePage& locale) {
  if (outcome.status == Status::kNotConvertible) return DescribeProblem(outcome, to, locale);
  if (outcome.status != Status::kDone) return {};
  std::string detail = std::to_string(outcome.code_page) + ' ' + TargetName(outcome.code_page) +
                       " to " + std::to_string(to) + ' ' + TargetName(to);
  // The count is left out when it is zero, so a conversion without substitutions ends at the
  // target's name.
  if (outcome.replaced > 0) detail += ", " + std::to_string(outcome.replaced) + " written as \"?\"";
  return detail;
}

Message Describe(const Outcome& outcome, Job job, const Said& said) {
  for (const Row& row : kRows) {
    if (row.status != outcome.status) continue;
    Message message{Fill(row.status == Status::kDone ? DoneText(job) : row.text, outcome, said),
                    row.exit_status};
    // With a count of 3 this gives "Stopped before the end; the 3 pieces written were removed". At
    // zero the row's text stands alone.
    if (outcome.status == Status::kStopped && outcome.count > 0) {
      message.text += "; the " + std::to_string(outcome.count) +
                      (outcome.count == 1 ? " piece written was" : " pieces written were") +
                      " removed";
    }
    return message;
  }
  // A status without a row is reported as a failure, never as success.
  return {"Stopped before the end", kExitFailed};
}

}  // namespace kelvra::cli
