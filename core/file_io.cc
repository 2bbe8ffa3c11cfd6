// Names and identities of files, and the errors every file call throws; the
// rest of file_io.h is implemented in file_read.cc, file_write.cc,
// file_copy.cc and file_temporary.cc.
#include "core/file_io.h"

#include "core/file_io_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace kelvra {
namespace file_io_internal {

std::string DirName(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FileId IdOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace file_io_internal

namespace {

using file_io_internal::DirName;
using file_io_internal::IdOf;

std::string SystemText(int error_number) { return std::strerror(error_number); }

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

bool IsSameFile(const std::string& a, const std::string& b) {
  const std::optional<FileId> ida = IdentityOf(a), idb = IdentityOf(b);
  if (ida && idb) return *ida == *idb;
  if (ida || idb) return false;
  const auto la = LocationOf(a), lb = LocationOf(b);
  return la && lb && *la == *lb;
}

}  // namespace kelvra
