#include "core/file_io.h"

#include "core/memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace kelvra {
namespace {

// Large enough to keep the system calls cheap, small enough that memory use
// does not depend on the file.
constexpr std::size_t kCopyBufferSize = 1 << 20;
// One copy_file_range request; the kernel may do less.
constexpr std::size_t kKernelCopyChunk = std::size_t{1} << 30;

std::string SystemText(int error_number) {
  return std::strerror(error_number);
}

std::string DirName(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The mode a newly created file gets: 0666 less the process's umask.
mode_t NewFileMode() {
  static const mode_t mode = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

void WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      ThrowWriteError();
    }
    if (done == 0) ThrowWriteError();
    data += done;
    n -= static_cast<std::size_t>(done);
  }
}

}  // namespace

void ThrowOpenError(const std::string& path, int error_number) {
  throw FileError("Cannot open file \"" + path + "\". " +
                  SystemText(error_number));
}

void ThrowCreateError(const std::string& path, int error_number) {
  throw FileError("Cannot create file \"" + path + "\". " +
                  SystemText(error_number));
}

void ThrowReadError() { throw FileError("Stream read error"); }

void ThrowWriteError() { throw FileError("Stream write error"); }

// ---------------------------------------------------------------------------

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
  size_ = regular_ ? static_cast<std::int64_t>(st.st_size) : 0;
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
  if (regular_) {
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
  // Pipes and devices have no size: read until they end.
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

std::size_t InputFile::ReadAt(std::int64_t offset, char* buffer, std::size_t n) {
  for (;;) {
    ssize_t got = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) ThrowReadError();
  }
}

InputFile::InputFile(int fd, std::string path, std::int64_t size)
    : path_(std::move(path)), fd_(fd), size_(size), regular_(true) {}

namespace {

// An unnamed file in the temporary folder, open for reading and writing.
int OpenUnnamedTemporary() {
  const char* folder = std::getenv("TMPDIR");
  std::string dir = folder && *folder ? folder : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = dir + "/.kelvra-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) ThrowCreateError(name, errno);
    ::unlink(name.c_str());
  }
  return fd;
}

}  // namespace

std::unique_ptr<InputFile> InputFile::Spool(InputFile& source,
                                            std::string_view head) {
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
  spool->Seek(0);
  return spool;
}

// ---------------------------------------------------------------------------

OutputFile::OutputFile(const std::string& path, Mode mode)
    : path_(path), final_path_(path) {
  struct stat target;
  bool exists = ::stat(path.c_str(), &target) == 0;

  // Write through a symbolic link to the file it names, so the link stays.
  struct stat link;
  if (exists && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      final_path_ = resolved;
      std::free(resolved);
    }
  }

  bool in_place = mode == Mode::kTruncate || (exists && !S_ISREG(target.st_mode));
  if (!in_place) {
    // Replacing needs only the folder's permission; a file we may not write
    // must stay refused, as writing it in place would be.
    if (exists && ::access(final_path_.c_str(), W_OK) != 0)
      ThrowCreateError(path_, errno);
    // A short fixed name, so a target whose name is at the length limit can
    // still be written.
    std::string temp = DirName(final_path_) + "/.kelvra-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd >= 0) {
      fd_ = fd;
      temp_path_ = temp;
      mode_t wanted = exists ? (target.st_mode & 07777) : NewFileMode();
      if (exists) {
        // Keep the owner where we may (only root may give files away).
        (void)::fchown(fd_, target.st_uid, target.st_gid);
      }
      ::fchmod(fd_, wanted);
      return;
    }
    int error_number = errno;
    // A folder we may not create files in can still hold a file we may
    // write: fall back to writing that file in place.
    bool may_write_in_place =
        (error_number == EACCES || error_number == EPERM) && exists &&
        ::access(final_path_.c_str(), W_OK) == 0;
    if (!may_write_in_place) ThrowCreateError(path_, error_number);
  }

  fd_ = ::open(final_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
               0666);
  if (fd_ < 0) ThrowCreateError(path_, errno);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

void OutputFile::Write(std::string_view bytes) {
  WriteAll(fd_, bytes.data(), bytes.size());
  written_ += bytes.size();
}

void OutputFile::CopyFrom(InputFile& input, std::uint64_t n) {
  bool kernel_copy = true;
  while (n > 0 && kernel_copy) {
    std::size_t ask = static_cast<std::size_t>(
        std::min<std::uint64_t>(n, kKernelCopyChunk));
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
      case EBADF:
      case ETXTBSY:
      case EPERM:
        kernel_copy = false;  // not for these files: copy through a buffer
        break;
      case ENOSPC:
      case EDQUOT:
      case EFBIG:
        ThrowWriteError();
      default:
        ThrowReadError();
    }
  }
  if (n == 0) return;
  auto buffer = std::make_unique<char[]>(kCopyBufferSize);
  while (n > 0) {
    std::size_t ask = static_cast<std::size_t>(
        std::min<std::uint64_t>(n, kCopyBufferSize));
    std::size_t got = input.ReadSome(buffer.get(), ask);
    if (got == 0) ThrowReadError();
    WriteAll(fd_, buffer.get(), got);
    written_ += got;
    n -= got;
  }
}

ScratchFile::ScratchFile() : fd_(OpenUnnamedTemporary()) {}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

void ScratchFile::Write(std::string_view bytes) {
  WriteAll(fd_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void ScratchFile::TruncateTo(std::uint64_t size) {
  if (size >= size_) return;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 ||
      ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0)
    ThrowWriteError();
  size_ = size;
}

void ScratchFile::CopyTo(OutputFile& output) const {
  std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
  for (std::uint64_t offset = 0; offset < size_;) {
    const std::size_t ask =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBufferSize, size_ - offset));
    ssize_t got = ::pread(fd_, buffer.get(), ask, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) ThrowReadError();
    output.Write(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    offset += static_cast<std::uint64_t>(got);
  }
}

std::string ScratchFile::ReadAll() const {
  std::string content(static_cast<std::size_t>(size_), '\0');
  for (std::uint64_t offset = 0; offset < size_;) {
    ssize_t got = ::pread(fd_, content.data() + offset,
                          static_cast<std::size_t>(size_ - offset), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) ThrowReadError();
    offset += static_cast<std::uint64_t>(got);
  }
  return content;
}

void OutputFile::TruncateTo(std::uint64_t size) {
  if (size >= written_) return;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 ||
      ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0)
    ThrowWriteError();
  written_ = size;
}

void OutputFile::Commit() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  // close() is where some file systems report a write that did not land.
  if (::close(fd) != 0 && errno != EINTR) ThrowWriteError();
  if (!temp_path_.empty()) {
    if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0)
      ThrowCreateError(path_, errno);
    temp_path_.clear();
  }
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  OutputFile out(path);
  out.Write(bytes);
  out.Commit();
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace kelvra
