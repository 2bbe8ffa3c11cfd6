// Writing files (OutputFile): where the bytes go, a temporary beside the
// target, a name written through in place, and the commit that puts the
// whole file under its name.
#include "core/file_io.h"

#include "core/file_io_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace kelvra {
namespace file_io_internal {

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

void TruncateAt(int fd, std::uint64_t size) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0)
    ThrowWriteError();
}

}  // namespace file_io_internal

namespace {

using file_io_internal::DirName;
using file_io_internal::IdOf;
using file_io_internal::CreateTemporary;
using file_io_internal::LinkTemporary;
using file_io_internal::LinkUnnamed;
using file_io_internal::ReleaseTempSlot;
using file_io_internal::SweepStaleTemporaries;
using file_io_internal::TemporaryPrefix;
using file_io_internal::UnnamedTemporariesUsable;
using file_io_internal::WriteAll;

// The mode a newly created file gets: 0666 less the process's umask.
mode_t NewFileMode() {
  static const mode_t mode = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Gives a replacement the permissions of the file it replaces, and its owner
// where we may (only root may give files away); a file for a new name gets
// those of any new file.
void TakeOverPermissions(int fd, const struct stat* replaced) {
  mode_t wanted = replaced ? (replaced->st_mode & 07777) : NewFileMode();
  if (replaced) (void)::fchown(fd, replaced->st_uid, replaced->st_gid);
  ::fchmod(fd, wanted);
}

// For a process's descriptor folder, /proc/<pid>/fd or
// /proc/<pid>/task/<tid>/fd however it was reached (/dev/fd is a link to
// it): the pid; 0 for any other folder.
long DescriptorFolderOwner(const std::string& folder) {
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) return 0;
  const std::string resolved = real;
  std::free(real);
  if (resolved.rfind("/proc/", 0) != 0 || resolved.size() < 10 ||
      resolved.compare(resolved.size() - 3, 3, "/fd") != 0) {
    return 0;
  }
  char* end = nullptr;
  const long pid = std::strtol(resolved.c_str() + 6, &end, 10);
  return end != nullptr && *end == '/' ? pid : 0;
}

// A name that goes through an entry of a descriptor folder (/dev/stdout,
// /dev/fd/1, /proc/self/fd/1) stands for a file someone holds open, such as
// a shell's redirect: only writing through it reaches what they will read.
struct DescriptorLink {
  bool found = false;
  int own_fd = -1;  // the descriptor, when it is one of this process's
};

DescriptorLink FindDescriptorLink(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    // Checked before the entry itself: a closed descriptor has no entry,
    // and its name must not be taken for a free one.
    const long owner = DescriptorFolderOwner(DirName(path));
    if (owner != 0) {
      DescriptorLink link{true, -1};
      const std::string name = path.substr(path.rfind('/') + 1);
      char* end = nullptr;
      const long fd = std::strtol(name.c_str(), &end, 10);
      if (owner == ::getpid() && !name.empty() && *end == '\0' && fd >= 0 && fd <= INT_MAX) {
        link.own_fd = static_cast<int>(fd);
      }
      return link;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0) return {};
    target.resize(static_cast<std::size_t>(n));
    path = target[0] == '/' ? target : DirName(path) + "/" + target;
  }
  return {};
}

}  // namespace

OutputFile::OutputFile(const std::string& path, Mode mode, std::span<const FileId> inputs)
    : path_(path), final_path_(path) {
  const bool as_name = mode == Mode::kReplaceName;
  if (as_name) mode = Mode::kReplace;
  // One look at the name in the common cases (none there, or a plain
  // file): the link itself first, what it names only for a link.
  struct stat link;
  const bool named = ::lstat(path.c_str(), &link) == 0;
  const bool is_link = named && S_ISLNK(link.st_mode);
  struct stat target = link;
  bool exists = named && (!is_link || ::stat(path.c_str(), &target) == 0);
  if (exists) {
    const FileId id = IdOf(target);
    for (const FileId& input : inputs) {
      if (input == id) ThrowCreateError(path_, kOutputIsInputReason);
    }
  }
  if (as_name && named && !S_ISREG(link.st_mode)) {
    // A link, a FIFO or a device under the name is replaced as a name:
    // nothing is followed or opened there, and the rename below puts the
    // new file in its place.
    if (S_ISDIR(link.st_mode)) ThrowCreateError(path_, EISDIR);
    exists = false;
  }
  if (mode == Mode::kReplace) SweepStaleTemporaries(DirName(path));

  // Write through a symbolic link to the file it names, so the link stays.
  if (is_link && !as_name && OpenThroughLink(exists, mode)) return;

  bool in_place = mode == Mode::kTruncate || (exists && !S_ISREG(target.st_mode));
  if (!in_place) {
    // Replacing needs only the folder's permission; a file we may not write
    // must stay refused, as writing it in place would be.
    if (exists && ::access(final_path_.c_str(), W_OK) != 0) ThrowCreateError(path_, errno);
    if (OpenTemporary(exists)) {
      // A file for a new name was created with its final permissions.
      if (!new_name_) TakeOverPermissions(fd_, exists ? &target : nullptr);
      return;
    }
  }

  fd_ = ::open(final_path_.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (as_name ? O_NOFOLLOW : 0), 0666);
  if (fd_ < 0) ThrowCreateError(path_, errno);
}

// For a symbolic link: true when it leads to one of our own descriptors,
// which is then open as fd_; otherwise the mode or the final path is set
// for what it leads to.
bool OutputFile::OpenThroughLink(bool exists, Mode& mode) {
  const DescriptorLink descriptor = FindDescriptorLink(path_);
  if (descriptor.own_fd >= 0) {
    // One of our own descriptors: write through it, from where it stands,
    // exactly as writing to standard output does, so a redirect with
    // ">>" or one that goes on after us keeps everything.
    fd_ = ::fcntl(descriptor.own_fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) ThrowCreateError(path_, errno);
    return true;
  }
  if (descriptor.found) {
    // Another process's descriptor: renaming onto the name it resolves
    // to would leave the open file unchanged; empty it and write, as cp.
    mode = Mode::kTruncate;
  } else if (char* resolved = exists ? ::realpath(path_.c_str(), nullptr) : nullptr) {
    final_path_ = resolved;
    std::free(resolved);
  }
  return false;
}

// Opens the temporary file the target is written to and sets fd_. False
// when the folder refuses a new file but the target may be written in place.
bool OutputFile::OpenTemporary(bool exists) {
  const std::string folder = DirName(final_path_);
  // Best of all a file with no name until it is whole: nothing is left
  // behind whatever ends the process, kill -9 and power loss included.
  if (UnnamedTemporariesUsable()) {
    if (!exists) {
      // A new name: created with its final permissions, and linked
      // straight to that name once whole (Commit).
      int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_ = fd;
        unnamed_ = true;
        new_name_ = true;
        return true;
      }
    }
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_ = fd;
      unnamed_ = true;
      return true;
    }
    // The file system cannot (or the folder refuses): the named
    // temporary below meets the same refusal and reports it.
  }
  // A short fixed name, so a target whose name is at the length limit can
  // still be written.
  int fd = CreateTemporary(folder + "/" + TemporaryPrefix() + "XXXXXX", temp_path_, temp_slot_);
  if (fd >= 0) {
    fd_ = fd;
    return true;
  }
  int error_number = errno;
  // A folder we may not create files in can still hold a file we may
  // write: fall back to writing that file in place.
  bool may_write_in_place = (error_number == EACCES || error_number == EPERM) && exists &&
                            ::access(final_path_.c_str(), W_OK) == 0;
  if (!may_write_in_place) ThrowCreateError(path_, error_number);
  return false;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
  ReleaseTempSlot(temp_slot_);
  temp_slot_ = -1;
}

void OutputFile::Write(std::string_view bytes) {
  WriteAll(fd_, bytes.data(), bytes.size());
  written_ += bytes.size();
}

void OutputFile::TruncateTo(std::uint64_t size) {
  if (size >= written_) return;
  file_io_internal::TruncateAt(fd_, size);
  written_ = size;
}

void OutputFile::Commit() {
  if (fd_ < 0) return;
  if (unnamed_ && new_name_) {
    // Nothing had the name: the whole file takes it in one step, with no
    // temporary name in between. Should the name have appeared meanwhile,
    // it is replaced by way of a temporary name, as below.
    if (LinkUnnamed(fd_, final_path_) == 0) {
      int fd = fd_;
      fd_ = -1;
      unnamed_ = false;
      if (::close(fd) != 0 && errno != EINTR) {
        ::unlink(final_path_.c_str());
        ThrowWriteError();
      }
      return;
    }
    if (errno != EEXIST) ThrowCreateError(path_, errno);
  }
  if (unnamed_) {
    // Named beside the target only now, then renamed over it as below.
    if (LinkTemporary(fd_, DirName(final_path_), temp_path_, temp_slot_) != 0) {
      ThrowCreateError(path_, errno);
    }
    unnamed_ = false;
  }
  int fd = fd_;
  fd_ = -1;
  // close() is where some file systems report a write that did not land.
  if (::close(fd) != 0 && errno != EINTR) ThrowWriteError();
  if (!temp_path_.empty()) {
    if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) ThrowCreateError(path_, errno);
    // Only now: a signal between the rename and here unlinks a name that no
    // longer exists, which is harmless.
    temp_path_.clear();
    ReleaseTempSlot(temp_slot_);
    temp_slot_ = -1;
  }
}

void CheckOutputName(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && (errno == ENAMETOOLONG || errno == ENOTDIR))
    ThrowCreateError(path, errno);
}

void WriteWholeFile(const std::string& path, std::string_view bytes,
                    std::span<const FileId> inputs) {
  OutputFile out(path, OutputFile::Mode::kReplace, inputs);
  out.Write(bytes);
  out.Commit();
}

}  // namespace kelvra
