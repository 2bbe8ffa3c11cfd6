#include "core/byte_source.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace kelvra {
namespace {

// Blocks from which reading ahead pays: below, handing a block to the other
// thread costs about what reading it does.
constexpr std::size_t kReadAheadFrom = std::size_t{64} << 10;

// Reads the next block of a regular file on a thread of its own while the
// caller works on the current one. Reading from the page cache is a copy
// by the kernel that costs about as much as writing the block out again;
// done beside the work, it leaves the work's thread only the work.
class ReadAhead {
 public:
  ReadAhead(InputFile& file, std::size_t offset, std::size_t length)
      : file_(file), offset_(offset), length_(length), thread_([this] { Run(); }) {}

  // Waits for a read in flight.
  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  struct Block {
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;  // bytes read, after `offset`; 0 at the end
    CheckedRange checked;  // what the check passed, from `offset`
  };

  // Starts reading up to `length` bytes into buffer + `offset`, and runs
  // `check` over them on the same thread, while they are in its cache.
  // REQUIRES: nothing in flight; the buffer holds offset + length.
  void Start(std::unique_ptr<char[]> buffer, const BlockCheck& check) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      block_.buffer = std::move(buffer);
      check_ = check;
      state_ = State::kReading;
    }
    changed_.notify_all();
  }

  // Waits for the read started last and gives its block. Throws the read's
  // FileError. REQUIRES: a read was started.
  Block Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return state_ == State::kDone; });
    state_ = State::kIdle;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return std::move(block_);
  }

 private:
  enum class State { kIdle, kReading, kDone };

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || state_ == State::kReading; });
      if (stop_) return;
      char* into = block_.buffer.get() + offset_;
      const BlockCheck check = std::move(check_);
      lock.unlock();
      std::size_t got = 0;
      CheckedRange checked;
      std::exception_ptr error;
      try {
        got = file_.ReadSome(into, length_);
        if (check) checked = check(std::string_view(into, got));
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      block_.size = got;
      block_.checked = checked;
      error_ = error;
      state_ = State::kDone;
      changed_.notify_all();
    }
  }

  InputFile& file_;
  const std::size_t offset_;
  const std::size_t length_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kIdle;
  bool stop_ = false;
  BlockCheck check_;
  Block block_;
  std::exception_ptr error_;
  std::thread thread_;  // last: starts when everything it uses is ready
};

// A file, a pipe or a device, read in blocks into one buffer.
class FileSource final : public ByteSource {
 public:
  FileSource(const std::string& path, const ReaderOptions& options)
      : block_(options.block_size == 0 ? ReaderOptions::kDefaultBlock : options.block_size),
        read_ahead_(block_ >= kReadAheadFrom || options.always_read_ahead),
        path_(path == "-" ? std::string("/dev/stdin") : path),
        owned_(std::make_unique<InputFile>(path_)),
        file_(owned_.get()),
        file_id_(file_->id()),
        regular_input_(file_->is_regular()) {
    size_ = regular_input_ ? static_cast<std::uint64_t>(file_->size()) : 0;
  }

  void Fill(std::size_t want) override {
    if (eof_ || Available() >= want) return;
    if (ahead_) {
      FillAhead(want);
      return;
    }
    checked_ = {};
    const std::size_t need = std::max(want, block_);
    if (capacity_ - pos_ < need) MakeRoom(need);
    while (!eof_ && Available() < want) {
      const std::size_t got = file_->ReadSome(raw_.get() + end_, capacity_ - end_);
      end_ += got;
      read_ += got;
      if (got == 0) eof_ = true;
    }
    // Only pipes could block a read ahead for good, and stop the job from
    // ending; they are read here. So are files read whole already.
    if (read_ahead_ && reading_on_ && !eof_ && file_->is_regular() &&
        read_ < static_cast<std::uint64_t>(file_->size())) {
      ahead_ = std::make_unique<ReadAhead>(*file_, kAheadRoom, block_);
      ahead_->Start(std::unique_ptr<char[]>(new char[kAheadRoom + block_]), check_);
    }
  }

  std::string_view Pending() const override {
    return std::string_view(raw_.get() + pos_, end_ - pos_);
  }

  void Use(std::size_t n) override {
    pos_ += n;
    consumed_ += n;
  }

  bool ended() const override { return eof_; }

  void Spool() override {
    if (file_->is_regular()) return;
    owned_ = InputFile::Spool(*file_, Pending());
    file_ = owned_.get();
    pos_ = 0;
    end_ = 0;
    eof_ = false;
    read_ = 0;
    base_ = consumed_;
    size_ = consumed_ + static_cast<std::uint64_t>(file_->size());
  }

  std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t n) override {
    return file_->ReadAt(static_cast<std::int64_t>(offset), into, n);
  }

  std::uint64_t position() const override { return consumed_ - base_; }

  void ReadOn(BlockCheck check) override {
    reading_on_ = true;
    check_ = std::move(check);
  }

  CheckedRange checked() const override {
    if (checked_.begin >= pos_ && checked_.end > checked_.begin && checked_.end <= end_)
      return {checked_.begin - pos_, checked_.end - pos_};
    return {};
  }

  std::uint64_t consumed() const override { return consumed_; }
  std::uint64_t size() const override { return size_; }
  FileId id() const override { return file_id_; }

  void CheckUnchanged() const override {
    // A pipe has no other version to be read from.
    if (!regular_input_) return;
    const std::optional<FileId> now = IdentityOf(path_);
    if (!file_->Unchanged() || !now || !(*now == file_id_)) ThrowReadError();
  }

 private:
  std::size_t Available() const { return end_ - pos_; }

  // Gives the buffer room for `need` bytes from the first pending one.
  void MakeRoom(std::size_t need) {
    if (capacity_ < need) {
      std::unique_ptr<char[]> bigger(new char[need]);
      if (Available() > 0) std::memcpy(bigger.get(), raw_.get() + pos_, Available());
      raw_ = std::move(bigger);
      capacity_ = need;
    } else if (Available() > 0) {
      std::memmove(raw_.get(), raw_.get() + pos_, Available());
    }
    end_ -= pos_;
    pos_ = 0;
  }

  // Fill() with a read ahead running: its block becomes the buffer, with
  // what is still pending put in front of it, and the old buffer is given
  // to the next read; a long remainder takes the block in instead.
  void FillAhead(std::size_t want) {
    while (!eof_ && Available() < want) {
      ReadAhead::Block taken;
      try {
        taken = ahead_->Take();
      } catch (...) {
        // A caller that goes on after the error reads for itself.
        ahead_.reset();
        throw;
      }
      if (taken.size == 0) {
        eof_ = true;
        return;
      }
      std::unique_ptr<char[]> spare = Append(std::move(taken));
      ahead_->Start(std::move(spare), check_);
    }
  }

  // Puts a block read ahead behind what is pending, and gives back a
  // buffer for the next read.
  std::unique_ptr<char[]> Append(ReadAhead::Block taken) {
    const std::size_t size = kAheadRoom + block_;
    std::unique_ptr<char[]> block = std::move(taken.buffer);
    const std::size_t got = taken.size;
    const std::size_t pending = Available();
    if (pending <= kAheadRoom) {
      std::memcpy(block.get() + kAheadRoom - pending, raw_.get() + pos_, pending);
      std::swap(raw_, block);
      if (capacity_ != size) block = std::unique_ptr<char[]>(new char[size]);
      capacity_ = size;
      pos_ = kAheadRoom - pending;
      end_ = kAheadRoom + got;
      checked_ = {kAheadRoom + taken.checked.begin, kAheadRoom + taken.checked.end};
      return block;
    }
    checked_ = {};
    if (capacity_ - end_ < got) {
      if (capacity_ < pending + got) {
        std::unique_ptr<char[]> bigger(new char[pending + got]);
        std::memcpy(bigger.get(), raw_.get() + pos_, pending);
        raw_ = std::move(bigger);
        capacity_ = pending + got;
      } else {
        std::memmove(raw_.get(), raw_.get() + pos_, pending);
      }
      pos_ = 0;
      end_ = pending;
    }
    std::memcpy(raw_.get() + end_, block.get() + kAheadRoom, got);
    end_ += got;
    return block;
  }

  // Room before a block read ahead for what is still pending of the one
  // before: the tail of a character or a marker cut by the block's end.
  static constexpr std::size_t kAheadRoom = 256;

  const std::size_t block_;
  const bool read_ahead_;  // blocks this size are worth reading ahead
  const std::string path_;
  std::unique_ptr<InputFile> owned_;
  InputFile* file_;
  const FileId file_id_;  // of the input itself, not of a spool
  const bool regular_input_;
  std::uint64_t size_ = 0;
  std::uint64_t consumed_ = 0;  // input bytes used
  std::uint64_t base_ = 0;      // consumed_ at the start of file_ (a spool)
  bool reading_on_ = false;     // the file is only read on from here
  BlockCheck check_;
  std::uint64_t read_ = 0;            // bytes read from file_ by Fill() itself
  std::unique_ptr<ReadAhead> ahead_;  // after file_: stops before it closes
  // Raw bytes: raw_[pos_, end_) are read but not yet used. The buffer is
  // never zero-filled: every byte of it is read before it is looked at.
  std::unique_ptr<char[]> raw_;
  std::size_t capacity_ = 0;
  CheckedRange checked_;  // of raw_, by the check of the read ahead
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> OpenByteSource(const std::string& path, const ReaderOptions& options) {
  return std::make_unique<FileSource>(path, options);
}

}  // namespace kelvra
