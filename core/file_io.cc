#include "core/file_io.h"

#include "core/memory.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>

namespace kelvra {
namespace {

// Large enough to keep the system calls cheap, small enough that memory use
// does not depend on the file.
constexpr std::size_t kCopyBufferSize = 1 << 20;
// One copy_file_range request; the kernel may do less.
constexpr std::size_t kKernelCopyChunk = std::size_t{1} << 30;

std::string SystemText(int error_number) { return std::strerror(error_number); }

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

FileId IdOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The start of every temporary name: ".kelvra-<pid>-". The process id
// lets a later run tell a temporary whose writer is gone (kill -9, a power
// cut) from one still being written.
constexpr std::string_view kTemporaryStem = ".kelvra-";
std::string TemporaryPrefix() {
  return std::string(kTemporaryStem) + std::to_string(::getpid()) + "-";
}

// Removes the temporaries in `folder` whose process no longer exists, once
// per folder and process. A process that exists but is not ours (the id
// taken again) keeps its files: only a certain leftover is removed.
void SweepStaleTemporaries(const std::string& folder) {
  // Pieces come by the thousand into one folder: one look is enough.
  thread_local std::string last;
  if (folder == last) return;
  last = folder;
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(folder).second) return;
  }
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return;
  }
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, kTemporaryStem.size()) != kTemporaryStem) continue;
    const std::string_view rest = name.substr(kTemporaryStem.size());
    long pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (error != std::errc() || end == rest.data() || *end != '-' || pid <= 0 || pid == self)
      continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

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

// Follows `path` while it is a symbolic link, as far as the links go; the
// result names something that is not a link, or nothing at all.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0) break;
    target.resize(static_cast<std::size_t>(n));
    path = target[0] == '/' ? target : DirName(path) + "/" + target;
  }
  return path;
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

// Where a name that may not exist yet would be: the folder (by identity)
// and the last name in it, symbolic links followed.
std::optional<std::pair<FileId, std::string>> LocationOf(const std::string& path) {
  std::string p = FollowLinks(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::optional<FileId> folder = IdentityOf(DirName(p));
  if (!folder) return std::nullopt;
  return std::make_pair(*folder, std::move(name));
}

// The registry of temporary files being written, for RemoveTemporaryFiles.
// A signal handler may read it at any moment, so it is fixed storage and
// atomics only: a slot's name is filled while the slot is kFilling and read
// only while it is kLive.
enum TempSlotState : int { kFree = 0, kFilling = 1, kLive = 2 };
constexpr int kTempSlots = 64;

struct TempSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);

TempSlot g_temp_slots[kTempSlots];

int ClaimTempSlot() {
  for (int i = 0; i < kTempSlots; ++i) {
    int expected = kFree;
    if (g_temp_slots[i].state.compare_exchange_strong(expected, kFilling)) return i;
  }
  return -1;  // more files at once than slots: that one goes unregistered
}

void ReleaseTempSlot(int slot) {
  if (slot >= 0) g_temp_slots[slot].state.store(kFree);
}

// Creates the temporary file `pattern` (ending in XXXXXX) and registers its
// name. Signals are held off meanwhile, so no handler in this thread can run
// while the file exists but is not yet in the registry. Returns the
// descriptor (errno set when negative) and sets `name` and `slot`.
int CreateTemporary(std::string pattern, std::string& name, int& slot) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  slot = pattern.size() < PATH_MAX ? ClaimTempSlot() : -1;
  int fd;
  if (slot >= 0) {
    char* buffer = g_temp_slots[slot].path;
    std::memcpy(buffer, pattern.c_str(), pattern.size() + 1);
    fd = ::mkostemp(buffer, O_CLOEXEC);
    if (fd >= 0) {
      name = buffer;
      g_temp_slots[slot].state.store(kLive);
    } else {
      int error_number = errno;
      ReleaseTempSlot(slot);
      slot = -1;
      errno = error_number;
    }
  } else {
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) name = pattern;
  }
  int error_number = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error_number;
  return fd;
}

int LinkUnnamed(int fd, const std::string& path);

// Gives the unnamed file open as `fd` a fresh temporary name in `folder`
// and registers it, signals held off as in CreateTemporary. Returns 0, or
// -1 with errno set.
int LinkTemporary(int fd, const std::string& folder, std::string& name, int& slot) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  slot = folder.size() + 16 < PATH_MAX ? ClaimTempSlot() : -1;
  int result = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = folder + "/" + TemporaryPrefix();
    for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
    if (slot >= 0) {
      std::memcpy(g_temp_slots[slot].path, candidate.c_str(), candidate.size() + 1);
    }
    if (LinkUnnamed(fd, candidate) == 0) {
      name = candidate;
      if (slot >= 0) g_temp_slots[slot].state.store(kLive);
      result = 0;
      break;
    }
    if (errno != EEXIST) break;
  }
  int error_number = errno;
  if (result != 0) {
    ReleaseTempSlot(slot);
    slot = -1;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error_number;
  return result;
}

std::atomic<bool> g_unnamed_temporaries{true};

// Gives the unnamed file open as `fd` the name `path`. Straight from the
// descriptor where the kernel allows it (newer kernels do for the process
// that opened the file), which spares the look-up through /proc per piece.
int LinkUnnamed(int fd, const std::string& path) {
  static std::atomic<bool> by_descriptor{true};
  if (by_descriptor.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
    by_descriptor.store(false, std::memory_order_relaxed);
  }
  const std::string source = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

// Whether a file opened with O_TMPFILE can be given a name afterwards: that
// goes through /proc/self/fd.
bool CanNameUnnamedFiles() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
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
  throw FileError("Cannot open file \"" + FullPath(path) + "\". " + SystemText(error_number));
}

void ThrowCreateError(const std::string& path, int error_number) {
  ThrowCreateError(path, SystemText(error_number));
}

void ThrowCreateError(const std::string& path, std::string_view reason) {
  throw FileError("Cannot create file \"" + FullPath(path) + "\". " + std::string(reason));
}

void ThrowReadError() { throw FileError("Stream read error"); }

void ThrowWriteError() { throw FileError("Stream write error"); }

std::string FullPath(const std::string& path) {
  if (path.empty()) return path;
  std::string full = path;
  if (path[0] != '/') {
    char* folder = ::getcwd(nullptr, 0);
    if (folder == nullptr) return path;
    full = std::string(folder) + "/" + path;
    std::free(folder);
  }
  return std::filesystem::path(full).lexically_normal().string();
}

std::optional<FileId> IdentityOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return IdOf(st);
}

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

namespace {

// An unnamed file in the temporary folder, open for reading and writing.
int OpenUnnamedTemporary() {
  const char* folder = std::getenv("TMPDIR");
  std::string dir = folder && *folder ? folder : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = dir + "/" + TemporaryPrefix() + "XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) ThrowCreateError(name, errno);
    ::unlink(name.c_str());
  }
  return fd;
}

}  // namespace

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
  if (::fstat(fd, &st) == 0) {
    spool->stat_size_ = static_cast<std::int64_t>(st.st_size);
    spool->mtime_sec_ = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    spool->mtime_nsec_ = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  }
  spool->Seek(0);
  return spool;
}

// ---------------------------------------------------------------------------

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
  if (is_link && !as_name) {
    const DescriptorLink descriptor = FindDescriptorLink(path);
    if (descriptor.own_fd >= 0) {
      // One of our own descriptors: write through it, from where it stands,
      // exactly as writing to standard output does, so a redirect with
      // ">>" or one that goes on after us keeps everything.
      fd_ = ::fcntl(descriptor.own_fd, F_DUPFD_CLOEXEC, 0);
      if (fd_ < 0) ThrowCreateError(path_, errno);
      return;
    }
    if (descriptor.found) {
      // Another process's descriptor: renaming onto the name it resolves
      // to would leave the open file unchanged; empty it and write, as cp.
      mode = Mode::kTruncate;
    } else if (char* resolved = exists ? ::realpath(path.c_str(), nullptr) : nullptr) {
      final_path_ = resolved;
      std::free(resolved);
    }
  }

  bool in_place = mode == Mode::kTruncate || (exists && !S_ISREG(target.st_mode));
  if (!in_place) {
    // Replacing needs only the folder's permission; a file we may not write
    // must stay refused, as writing it in place would be.
    if (exists && ::access(final_path_.c_str(), W_OK) != 0) ThrowCreateError(path_, errno);
    const auto take = [&](int fd) {
      fd_ = fd;
      mode_t wanted = exists ? (target.st_mode & 07777) : NewFileMode();
      if (exists) {
        // Keep the owner where we may (only root may give files away).
        (void)::fchown(fd_, target.st_uid, target.st_gid);
      }
      ::fchmod(fd_, wanted);
    };
    // Best of all a file with no name until it is whole: nothing is left
    // behind whatever ends the process, kill -9 and power loss included.
    if (g_unnamed_temporaries.load() && CanNameUnnamedFiles()) {
      if (!exists) {
        // A new name: created with its final permissions, and linked
        // straight to that name once whole (Commit).
        int fd = ::open(DirName(final_path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
          fd_ = fd;
          unnamed_ = true;
          new_name_ = true;
          return;
        }
      }
      int fd = ::open(DirName(final_path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) {
        take(fd);
        unnamed_ = true;
        return;
      }
      // The file system cannot (or the folder refuses): the named
      // temporary below meets the same refusal and reports it.
    }
    // A short fixed name, so a target whose name is at the length limit can
    // still be written.
    int fd = CreateTemporary(DirName(final_path_) + "/" + TemporaryPrefix() + "XXXXXX", temp_path_,
                             temp_slot_);
    if (fd >= 0) {
      take(fd);
      return;
    }
    int error_number = errno;
    // A folder we may not create files in can still hold a file we may
    // write: fall back to writing that file in place.
    bool may_write_in_place = (error_number == EACCES || error_number == EPERM) && exists &&
                              ::access(final_path_.c_str(), W_OK) == 0;
    if (!may_write_in_place) ThrowCreateError(path_, error_number);
  }

  fd_ = ::open(final_path_.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (as_name ? O_NOFOLLOW : 0), 0666);
  if (fd_ < 0) ThrowCreateError(path_, errno);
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

void OutputFile::CopyFrom(InputFile& input, std::uint64_t n) {
  bool kernel_copy = true;
  while (n > 0 && kernel_copy) {
    std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(n, kKernelCopyChunk));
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
    std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(n, kCopyBufferSize));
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
  CopyTo([&](std::string_view bytes) { output.Write(bytes); });
}

void ScratchFile::CopyTo(const std::function<void(std::string_view)>& sink) const {
  std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
  for (std::uint64_t offset = 0; offset < size_;) {
    const std::size_t ask =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBufferSize, size_ - offset));
    ssize_t got = ::pread(fd_, buffer.get(), ask, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) ThrowReadError();
    sink(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    offset += static_cast<std::uint64_t>(got);
  }
}

std::string ScratchFile::ReadAll() const {
  std::string content(static_cast<std::size_t>(size_), '\0');
  for (std::uint64_t offset = 0; offset < size_;) {
    ssize_t got = ::pread(fd_, content.data() + offset, static_cast<std::size_t>(size_ - offset),
                          static_cast<off_t>(offset));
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

void UseUnnamedTemporaryFiles(bool use) { g_unnamed_temporaries.store(use); }

void RemoveTemporaryFiles() {
  for (TempSlot& slot : g_temp_slots) {
    if (slot.state.load() == kLive) ::unlink(slot.path);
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

bool IsSameFile(const std::string& a, const std::string& b) {
  const std::optional<FileId> ida = IdentityOf(a), idb = IdentityOf(b);
  if (ida && idb) return *ida == *idb;
  if (ida || idb) return false;
  const auto la = LocationOf(a), lb = LocationOf(b);
  return la && lb && *la == *lb;
}

}  // namespace kelvra
