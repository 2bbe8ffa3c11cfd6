// Copying bytes from one file into another: in the kernel where it can, and
// a stream that cannot be read twice into a temporary file.
#include "core/file_io.h"

#include "core/file_io_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

namespace kelvra {
namespace {

using file_io_internal::kCopyBufferSize;
using file_io_internal::OpenUnnamedTemporary;
using file_io_internal::WriteAll;

// One copy_file_range request; the kernel may do less.
constexpr std::size_t kKernelCopyChunk = std::size_t{1} << 30;

}  // namespace

// The descriptor is handed to an InputFile before the first write, so an exception from a later
// read or write destroys that object rather than leaving a bare descriptor.
std::unique_ptr<InputFile> InputFile::Spool(InputFile& source, std::string_view head) {
  int fd = OpenUnnamedTemporary();
  std::unique_ptr<InputFile> spool(new InputFile(fd, source.path(), 0));
  WriteAll(fd, head.data(), head.size());
  std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
  std::int64_t size = static_cast<std::int64_t>(head.size());
  for (std::size_t got; (got = source.ReadSome(buffer.get(), kCopyBufferSize)) > 0;) {
    WriteAll(fd, buffer.get(), got);
    size += static_cast<std::int64_t>(got);
  }
  spool->size_ = size;
  struct stat st;
  // Taken after the last write, because each write changes the size and time that Unchanged()
  // compares against.
  if (::fstat(fd, &st) == 0) {
    spool->stat_size_ = static_cast<std::int64_t>(st.st_size);
    spool->mtime_sec_ = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    spool->mtime_nsec_ = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  }
  // The writes left the position at the end, where the first ReadSome would return 0.
  spool->Seek(0);
  return spool;
}

void OutputFile::CopyFrom(InputFile& input, std::uint64_t n) {
  bool kernel_copy = true;
  while (n > 0 && kernel_copy) {
    std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(n, kKernelCopyChunk));
    // Null offsets make the kernel use and advance both files' own positions, so the buffer loop
    // below can resume mid-copy. For n of 2.5 GiB the requests are 1, 1 and 0.5 GiB if each is met
    // in full.
    ssize_t done = ::copy_file_range(input.fd(), nullptr, fd_, nullptr, ask, 0);
    if (done > 0) {
      n -= static_cast<std::uint64_t>(done);
      written_ += static_cast<std::uint64_t>(done);
      continue;
    }
    if (done == 0) ThrowReadError();  // the input ended early
    switch (errno) {
      case EINTR:
        continue;
      case EXDEV:
      case EINVAL:
      case ENOSYS:
      case EOPNOTSUPP:
      // An output opened for appending, as by a shell's ">>", also gives EBADF.
      case EBADF:
      case ETXTBSY:
      case EPERM:
        kernel_copy = false;  // not for these files: copy through a buffer
        break;
      case ENOSPC:
      case EDQUOT:
      case EFBIG:
        // Does not return, so control never falls into the default case.
        ThrowWriteError();
      default:
        ThrowReadError();
    }
  }
  if (n == 0) return;
  auto buffer = std::make_unique<char[]>(kCopyBufferSize);
  while (n > 0) {
    // Capped at n so that the input's position ends right after the copied range.
    std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(n, kCopyBufferSize));
    std::size_t got = input.ReadSome(buffer.get(), ask);
    if (got == 0) ThrowReadError();
    WriteAll(fd_, buffer.get(), got);
    written_ += got;
    n -= got;
  }
}

}  // namespace kelvra
