// File access for the core: the only place that calls the operating system's
// file functions (file_io.cc and the file_*.cc files beside it).
//
// Failures of the file system are thrown as FileError, whose message is the
// text the user sees, in the same words on every platform:
//   "Cannot open file \"<path>\". <system text>"    (opening for reading)
//   "Cannot create file \"<path>\". <system text>"  (creating or emptying)
//   "Stream read error"                             (short or failed read)
//   "Stream write error"                            (short or failed write)
// where <path> is the full path (FullPath): the name as given, made absolute
// against the working folder, symbolic links left as they are.
// Nothing here shows a message or catches its own errors.
#ifndef KELVRA_CORE_FILE_IO_H_
#define KELVRA_CORE_FILE_IO_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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
// The create error with a reason of our own in place of the system's text.
[[noreturn]] void ThrowCreateError(const std::string& path, std::string_view reason);
[[noreturn]] void ThrowReadError();
[[noreturn]] void ThrowWriteError();

// `path` made absolute against the working folder, lexically: "." and ".."
// are taken out, symbolic links are not followed. As typed when the working
// folder cannot be had.
std::string FullPath(const std::string& path);

// Which file a name denotes: its device and inode. Two names with the same
// identity reach the same bytes, whatever links lead to them.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// The identity of the file `path` names (symbolic links followed); nothing
// when there is no such file.
std::optional<FileId> IdentityOf(const std::string& path);

// The reason given when an output would land on a file the job reads.
inline constexpr std::string_view kOutputIsInputReason = "It is one of the files being read";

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
  // False where size() says nothing about what a read gives: pipes and
  // devices, files the kernel reports as empty, and the files of /proc and
  // /sys, whose sizes are 0 or a page whatever they hold. Such a file is
  // read to its end, as cat does.
  bool size_known() const { return size_known_; }
  // The identity of the open file.
  FileId id() const { return id_; }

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
  // (regular files only). Returns 0 only at the end of the file. Several
  // threads may read at once, beside one that reads at the position.
  std::size_t ReadAt(std::int64_t offset, char* buffer, std::size_t n) const;
  // False once the file's size or modification time is no longer what it
  // was when it was opened: bytes read at different moments may then come
  // from different versions of it.
  bool Unchanged() const;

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
  bool size_known_ = false;
  FileId id_;
  std::int64_t stat_size_ = 0;
  std::int64_t mtime_sec_ = 0;
  std::int64_t mtime_nsec_ = 0;
};

// A file being written.
//
// Mode kReplace (texts, split pieces, merges): a regular file, or a name
// that does not exist yet, is written to a temporary file beside it and
// renamed into place by Commit() only when every byte is written, keeping
// the permissions of the file it replaces; a file destroyed without Commit()
// leaves the old file untouched and no temporary behind. A symbolic link is
// followed, so the file it names is replaced and the link stays. Written in
// place instead, never replaced: devices and pipes (/dev/full, a FIFO), and
// a name that goes through a descriptor link. One of this process's own
// descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written through,
// from its current position, exactly as standard output is, so a shell
// redirect behind it (">" or ">>") keeps what it is given and what comes
// after; another process's descriptor is emptied and written, as cp does.
// Such a name whose descriptor is closed is the create error, never a name
// to put a file under.
//
// Mode kReplaceName (split pieces): as kReplace, except that the name is
// replaced as a name: a symbolic link, a FIFO or a device found under it
// is never followed or opened, the whole new file takes its place (as
// cp --remove-destination does). A folder there is the create error.
//
// Mode kTruncate: the target itself is created or emptied at once and
// written in place.
//
// `inputs` are the files the job reads. A target that is one of them by
// identity (the same name, a hard link, a symbolic link to it) is refused
// with the create error and kOutputIsInputReason before anything is created
// or emptied, so an input is never written.
//
// The temporary file has no name at all while it is written where the file
// system allows (O_TMPFILE): whatever ends the process, kill -9 included,
// nothing is left behind. It is named ".kelvra-PID-XXXXXX" beside the
// target only for the moment between Commit()'s link and rename. Elsewhere
// it is a named ".kelvra-PID-XXXXXX" file from the start. While a
// temporary file has a name, the name is held in a registry that
// RemoveTemporaryFiles() empties from a signal handler; what a kill -9
// leaves is removed by the next OutputFile in that folder (once per folder
// and process), as its PID names a process that is gone.
//
// Every write is checked: a failed or short write throws "Stream write
// error". A name that cannot be created throws the create error.
class OutputFile {
 public:
  enum class Mode { kReplace, kReplaceName, kTruncate };

  explicit OutputFile(const std::string& path, Mode mode = Mode::kReplace,
                      std::span<const FileId> inputs = {});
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
  bool replaces() const { return unnamed_ || !temp_path_.empty(); }

  // The temporary file's name while it has one (tests).
  const std::string& temp_path() const { return temp_path_; }
  // True while the temporary file has no name (tests).
  bool unnamed() const { return unnamed_; }

 private:
  // Steps of the constructor.
  bool OpenThroughLink(bool exists, Mode& mode);
  bool OpenTemporary(bool exists);
  void Discard();

  std::string path_;        // the name the caller gave
  std::string final_path_;  // where the data ends up (a symlink resolved)
  std::string temp_path_;   // empty when writing in place
  int temp_slot_ = -1;      // its entry in the registry, -1 if none
  bool unnamed_ = false;    // an O_TMPFILE file not yet linked
  bool new_name_ = false;   // the target did not exist: link straight to it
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
  // Copies the whole content to the end of `output`, or to `sink` in
  // bounded slices.
  void CopyTo(OutputFile& output) const;
  void CopyTo(const std::function<void(std::string_view)>& sink) const;
  std::string ReadAll() const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Whether OutputFile may use temporary files without a name (on by
// default); tests turn it off to try the named ones on any file system.
void UseUnnamedTemporaryFiles(bool use);

// Removes every temporary file of an OutputFile that is still being written.
// Async-signal-safe: a handler for SIGINT, SIGTERM or SIGHUP calls it before
// the process ends, so an interrupted job leaves no temporary behind.
void RemoveTemporaryFiles();

// Throws the create error when `path` cannot name a file at all (a name
// too long for its folder, a folder that is not one), so a job can find
// out before it writes anything else.
void CheckOutputName(const std::string& path);

// Writes `bytes` whole to `path` through an OutputFile in mode kReplace,
// refusing a `path` that is one of `inputs` as OutputFile does.
void WriteWholeFile(const std::string& path, std::string_view bytes,
                    std::span<const FileId> inputs = {});

// True when both names denote the same file: when both exist, by identity
// (hard links, "./" and symbolic links count as the same); when neither
// exists yet, when both lead to the same name in the same folder (the
// folder by identity, symbolic links followed), so a job told to write
// "new" and to read "new" sees that they are one file before either exists.
bool IsSameFile(const std::string& a, const std::string& b);

}  // namespace kelvra

#endif  // KELVRA_CORE_FILE_IO_H_
