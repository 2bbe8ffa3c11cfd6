// What the files behind file_io.h share among themselves: the names of
// temporary files and their registry, and the few system-call loops every
// one of them needs. Nothing outside file_io*.cc and file_*.cc includes it.
#ifndef KELVRA_CORE_FILE_IO_INTERNAL_H_
#define KELVRA_CORE_FILE_IO_INTERNAL_H_

#include "core/file_io.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvra::file_io_internal {

// Large enough to keep the system calls cheap, small enough that memory use
// does not depend on the file.
inline constexpr std::size_t kCopyBufferSize = 1 << 20;

// The folder part of `path`: "." for a bare name, "/" for a name in the root.
std::string DirName(const std::string& path);

FileId IdOf(const struct stat& st);

// Writes all `n` bytes or throws "Stream write error".
void WriteAll(int fd, const char* data, std::size_t n);

// Cuts the file open as `fd` back to `size` bytes and goes on writing
// there, or throws "Stream write error".
void TruncateAt(int fd, std::uint64_t size);

// The start of every temporary name: ".kelvra-<pid>-".
std::string TemporaryPrefix();

// Removes the temporaries in `folder` left by processes that are gone.
void SweepStaleTemporaries(const std::string& folder);

// Whether OutputFile may write a file with no name and name it afterwards.
bool UnnamedTemporariesUsable();

// Creates the temporary file `pattern` (ending in XXXXXX) and registers its
// name. Returns the descriptor (errno set when negative) and sets `name` and
// `slot`.
int CreateTemporary(std::string pattern, std::string& name, int& slot);

// Gives the unnamed file open as `fd` a fresh temporary name in `folder`
// and registers it. Returns 0, or -1 with errno set.
int LinkTemporary(int fd, const std::string& folder, std::string& name, int& slot);

// Gives the unnamed file open as `fd` the name `path`. Returns 0, or -1 with
// errno set.
int LinkUnnamed(int fd, const std::string& path);

// Takes a temporary file's name out of the registry (-1: none).
void ReleaseTempSlot(int slot);

// An unnamed file in the temporary folder, open for reading and writing.
int OpenUnnamedTemporary();

}  // namespace kelvra::file_io_internal

#endif  // KELVRA_CORE_FILE_IO_INTERNAL_H_
