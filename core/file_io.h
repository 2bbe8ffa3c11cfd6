// File access for the core: the only place that calls the operating system's
// file functions.
//
// Failures of the file system are thrown as FileError, whose message is the
// text the user sees, in the same words on every platform:
//   "Cannot open file \"<path>\". <system text>"    (opening for reading)
//   "Cannot create file \"<path>\". <system text>"  (creating or emptying)
//   "Stream read error"                             (short or failed read)
//   "Stream write error"                            (short or failed write)
// Nothing here shows a message or catches its own errors.
#ifndef KELVRA_CORE_FILE_IO_H_
#define KELVRA_CORE_FILE_IO_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvra {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void ThrowOpenError(const std::string& path, int error_number);
[[noreturn]] void ThrowCreateError(const std::string& path, int error_number);
[[noreturn]] void ThrowReadError();
[[noreturn]] void ThrowWriteError();

// A file opened for reading. Anything that is not a readable file (a missing
// name, a folder, a file without read permission) raises the open error.
// Others may go on reading and writing the file while it is open.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // Size in bytes when the file was opened (0 for pipes and devices).
  std::int64_t size() const { return size_; }
  // True for regular files; pipes and character devices are read as streams.
  bool is_regular() const { return regular_; }

  // Reads up to `n` bytes at the current position. Returns 0 only at the
  // end of the file; a failed read throws "Stream read error".
  std::size_t ReadSome(char* buffer, std::size_t n);
  // Reads exactly `n` bytes or throws "Stream read error".
  void ReadExactly(char* buffer, std::size_t n);
  // Reads everything from the current position to the end of the file.
  std::string ReadToEnd();
  // Moves the read position to `offset` bytes from the start.
  void Seek(std::int64_t offset);

 private:
  std::string path_;
  int fd_ = -1;
  std::int64_t size_ = 0;
  bool regular_ = false;
};

// A file being written.
//
// Mode kReplace (texts and split pieces): a regular file, or a name that
// does not exist yet, is written to a temporary file beside it and renamed
// into place by Commit() only when every byte is written, keeping the
// permissions of the file it replaces; a file destroyed without Commit()
// leaves the old file untouched and no temporary behind. A symbolic link is
// followed, so the file it names is replaced and the link stays. Devices and
// pipes (/dev/full, a FIFO) are written in place, never replaced.
//
// Mode kTruncate: the target itself is created or emptied at once and
// written in place (the plain merge creates its output before it opens any
// input).
//
// Every write is checked: a failed or short write throws "Stream write
// error". A name that cannot be created throws the create error.
class OutputFile {
 public:
  enum class Mode { kReplace, kTruncate };

  explicit OutputFile(const std::string& path, Mode mode = Mode::kReplace);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::string_view bytes);
  // Copies exactly `n` bytes from the current position of `input`, in the
  // kernel where it can, through a bounded buffer otherwise. Throws "Stream
  // read error" when the input ends early.
  void CopyFrom(InputFile& input, std::uint64_t n);
  // Finishes the file: closes it, checking for delayed write errors, and
  // renames it into place in mode kReplace.
  void Commit();

 private:
  std::string path_;       // the name the caller gave
  std::string final_path_; // where the data ends up (a symlink resolved)
  std::string temp_path_;  // empty when writing in place
  int fd_ = -1;
};

// Writes `bytes` whole to `path` through an OutputFile in mode kReplace.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// True when both names exist and denote the same file (same device and
// inode, so hard links, "./" and symbolic links all count as the same).
bool IsSameFile(const std::string& a, const std::string& b);

}  // namespace kelvra

#endif  // KELVRA_CORE_FILE_IO_H_
