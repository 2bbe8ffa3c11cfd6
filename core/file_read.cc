// Opening files for reading and reading them (InputFile).
#include "core/file_io.h"

#include "core/file_io_internal.h"
#include "core/memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace kelvra {
namespace {

using file_io_internal::IdOf;
using file_io_internal::kCopyBufferSize;

// True for the kernel's own file systems (/proc, /sys and the like), whose
// files report sizes that say nothing about their content.
bool OnPseudoFileSystem(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x73636673:  // securityfs
      return true;
    default:
      return false;
  }
}

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) ThrowOpenError(path, errno);
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    int error_number = errno;
    ::close(fd_);
    ThrowOpenError(path, error_number);
  }
  // A folder opens fine on Linux but holds no bytes to read: refuse it the
  // way opening it for reading is refused elsewhere.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd_);
    ThrowOpenError(path, EISDIR);
  }
  regular_ = S_ISREG(st.st_mode);
  id_ = IdOf(st);
  stat_size_ = static_cast<std::int64_t>(st.st_size);
  mtime_sec_ = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  mtime_nsec_ = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  size_ = regular_ ? static_cast<std::int64_t>(st.st_size) : 0;
  size_known_ = regular_ && st.st_size > 0 && !OnPseudoFileSystem(fd_);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t InputFile::ReadSome(char* buffer, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) ThrowReadError();
  }
}

void InputFile::ReadExactly(char* buffer, std::size_t n) {
  while (n > 0) {
    std::size_t got = ReadSome(buffer, n);
    if (got == 0) ThrowReadError();
    buffer += got;
    n -= got;
  }
}

std::string InputFile::ReadToEnd() {
  std::string content;
  if (size_known_) {
    off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) ThrowReadError();
    std::int64_t remaining = size_ - position;
    if (remaining <= 0) return content;
    // Reserving first lets the buffer be advised before its pages are
    // touched: on virtual machines the first touch of each small page is
    // what a large read costs most.
    content.reserve(static_cast<std::size_t>(remaining));
    AdviseHugePages(content.data(), content.capacity());
    content.resize(static_cast<std::size_t>(remaining));
    ReadExactly(content.data(), content.size());
    return content;
  }
  // Pipes, devices and files of unknown size: read until they end.
  std::size_t used = 0;
  content.resize(kCopyBufferSize);
  for (;;) {
    if (used == content.size()) content.resize(content.size() * 2);
    std::size_t got = ReadSome(content.data() + used, content.size() - used);
    if (got == 0) break;
    used += got;
  }
  content.resize(used);
  return content;
}

void InputFile::Seek(std::int64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) ThrowReadError();
}

std::size_t InputFile::ReadAt(std::int64_t offset, char* buffer, std::size_t n) const {
  for (;;) {
    ssize_t got = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) ThrowReadError();
  }
}

bool InputFile::Unchanged() const {
  struct stat st;
  return ::fstat(fd_, &st) == 0 && static_cast<std::int64_t>(st.st_size) == stat_size_ &&
         static_cast<std::int64_t>(st.st_mtim.tv_sec) == mtime_sec_ &&
         static_cast<std::int64_t>(st.st_mtim.tv_nsec) == mtime_nsec_;
}

InputFile::InputFile(int fd, std::string path, std::int64_t size)
    : path_(std::move(path)), fd_(fd), size_(size), regular_(true), size_known_(true) {}

}  // namespace kelvra
