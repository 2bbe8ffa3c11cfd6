#include "core/search.h"

#include <cstring>

namespace kelvra {

std::int64_t FindFrom(std::string_view marker, std::string_view text,
                      std::int64_t start) {
  if (marker.empty() || text.empty() || start < 1) return 0;
  const auto text_size = static_cast<std::int64_t>(text.size());
  const auto marker_size = static_cast<std::int64_t>(marker.size());
  if (start > text_size - marker_size + 1) return 0;
  // glibc's memmem runs at memchr speed on sparse hits.
  const char* from = text.data() + (start - 1);
  const void* hit = ::memmem(from, static_cast<std::size_t>(text_size - (start - 1)),
                             marker.data(), marker.size());
  if (!hit) return 0;
  return static_cast<const char*>(hit) - text.data() + 1;
}

}  // namespace kelvra
