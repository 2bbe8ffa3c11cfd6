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
#include <memory>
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
  // Reads up to `n` bytes at `offset` without moving the read position
  // (regular files only). Returns 0 only at the end of the file.
  std::size_t ReadAt(std::int64_t offset, char* buffer, std::size_t n);

  // An input that cannot be read twice (a pipe, a terminal) copied into an
  // anonymous temporary file: `head` (bytes already read from it) followed
  // by the rest of `source`. The copy has no name, so nothing is left behind
  // whatever happens to the process; it is read from its start.
  static std::unique_ptr<InputFile> Spool(InputFile& source, std::string_view head);

 private:
  InputFile(int fd, std::string path, std::int64_t size);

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

  // Bytes written so far, and cutting the file back to `size` bytes of them
  // (a span merge drops a span that never found its end). Only for files
  // written to a temporary file (mode kReplace on a regular target).
  std::uint64_t written() const { return written_; }
  void TruncateTo(std::uint64_t size);
  // False when the target is written in place (a device, a pipe).
  bool replaces() const { return !temp_path_.empty(); }

 private:
  std::string path_;       // the name the caller gave
  std::string final_path_; // where the data ends up (a symlink resolved)
  std::string temp_path_;  // empty when writing in place
  int fd_ = -1;
  std::uint64_t written_ = 0;
};

// An unnamed temporary file for results whose destination is not known yet
// (the window collects spans before it asks where to save them). It has no
// name, so nothing is left behind whatever happens to the process.
class ScratchFile {
 public:
  // Throws the create error when no temporary file can be made.
  ScratchFile();
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  void Write(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  void TruncateTo(std::uint64_t size);
  // Copies the whole content to the end of `output`.
  void CopyTo(OutputFile& output) const;
  std::string ReadAll() const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Writes `bytes` whole to `path` through an OutputFile in mode kReplace.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// True when both names exist and denote the same file (same device and
// inode, so hard links, "./" and symbolic links all count as the same).
bool IsSameFile(const std::string& a, const std::string& b);

}  // namespace kelvra

#endif  // KELVRA_CORE_FILE_IO_H_
