// Memory advice for the large buffers that hold whole files.
#ifndef KELVRA_CORE_MEMORY_H_
#define KELVRA_CORE_MEMORY_H_

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace kelvra {

// Asks for huge pages on the 2 MiB-aligned part of a buffer before its
// pages are first touched. A fresh buffer of many megabytes written front
// to back otherwise costs a page fault per 4 KiB, which on virtual machines
// can take longer than the work itself. Only advice: when refused, the
// memory works as before.
inline void AdviseHugePages(void* data, std::size_t size) {
#ifdef __linux__
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace kelvra

#endif  // KELVRA_CORE_MEMORY_H_
