#include "cli/sizes.h"

#include <array>
#include <limits>
#include <string_view>

namespace kelvra::cli {

namespace {

struct Unit {
  std::string_view suffix;
  std::int64_t factor;
};

constexpr std::int64_t kKi = 1024;
constexpr std::int64_t kK = 1000;

constexpr std::array<Unit, 12> kUnits = {{
    {"", 1},
    {"K", kKi},
    {"k", kKi},
    {"KiB", kKi},
    {"M", kKi* kKi},
    {"MiB", kKi* kKi},
    {"G", kKi* kKi* kKi},
    {"GiB", kKi* kKi* kKi},
    {"KB", kK},
    {"kB", kK},
    {"MB", kK* kK},
    {"GB", kK* kK* kK},
}};

// More fraction digits than this cannot change a whole result (factors are
// at most 2^30 < 10^10) and would overflow the exact arithmetic below.
constexpr std::size_t kMaxFractionDigits = 9;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::int64_t> ParseByteSize(std::string_view text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::size_t i = 0;
  std::int64_t whole = 0;
  while (i < text.size() && IsDigit(text[i])) {
    const int digit = text[i] - '0';
    if (whole > (kMax - digit) / 10) return std::nullopt;
    whole = whole * 10 + digit;
    ++i;
  }
  if (i == 0) return std::nullopt;

  // The fraction as a numerator over 10^digits, kept exact.
  std::int64_t numerator = 0;
  std::int64_t denominator = 1;
  if (i < text.size() && text[i] == '.') {
    const std::size_t first = ++i;
    while (i < text.size() && IsDigit(text[i])) {
      if (i - first == kMaxFractionDigits) return std::nullopt;
      numerator = numerator * 10 + (text[i] - '0');
      denominator *= 10;
      ++i;
    }
    if (i == first) return std::nullopt;  // "1." or "1.K"
  }

  const std::string_view suffix = text.substr(i);
  for (const Unit& unit : kUnits) {
    if (unit.suffix != suffix) continue;
    // numerator < 10^9 and factor <= 2^30: the product fits.
    const std::int64_t scaled = numerator * unit.factor;
    if (scaled % denominator != 0) return std::nullopt;
    if (whole > (kMax - scaled / denominator) / unit.factor) return std::nullopt;
    return whole * unit.factor + scaled / denominator;
  }
  return std::nullopt;
}

}  // namespace kelvra::cli
