// Temporary files: their names, the registry a signal handler empties, the
// sweep of what a killed process left, and files that never get a name
// (ScratchFile and the spool of a pipe).
#include "core/file_io.h"

#include "core/file_io_internal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>

namespace kelvra {
namespace file_io_internal {
namespace {

// The process id in every temporary name lets a later run tell a temporary
// whose writer is gone (kill -9, a power cut) from one still being written.
constexpr std::string_view kTemporaryStem = ".kelvra-";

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

std::atomic<bool> g_unnamed_temporaries{true};

// Whether a file opened with O_TMPFILE can be given a name afterwards: that
// goes through /proc/self/fd.
bool CanNameUnnamedFiles() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

}  // namespace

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

void ReleaseTempSlot(int slot) {
  if (slot >= 0) g_temp_slots[slot].state.store(kFree);
}

bool UnnamedTemporariesUsable() { return g_unnamed_temporaries.load() && CanNameUnnamedFiles(); }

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

}  // namespace file_io_internal

using file_io_internal::kCopyBufferSize;
using file_io_internal::OpenUnnamedTemporary;
using file_io_internal::WriteAll;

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
  file_io_internal::TruncateAt(fd_, size);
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

void UseUnnamedTemporaryFiles(bool use) { file_io_internal::g_unnamed_temporaries.store(use); }

void RemoveTemporaryFiles() {
  for (file_io_internal::TempSlot& slot : file_io_internal::g_temp_slots) {
    if (slot.state.load() == file_io_internal::kLive) ::unlink(slot.path);
  }
}

}  // namespace kelvra
