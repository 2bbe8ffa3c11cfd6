#include "core/checksum.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/file_io.h"

namespace kelvra {
namespace {

// Enough buffers that the reader stays ahead of both hashers through the
// bumps of a shared machine, few enough that they stay in the processor's
// cache: the whole stream's SHA-256 sets the pace of a split, and it runs
// faster on bytes still in the cache (4 MiB of buffers split faster than
// 8 MiB, and 32 MiB far slower).
constexpr std::size_t kBufferCount = 4;
// XXH3 hashes faster than memory is copied, so it runs on the caller's
// thread, on blocks small enough to stay in the cache between the read,
// the two sums and the write. SHA-256 is slower than the copy and gets
// threads, which are woken once per (larger) block.
constexpr std::size_t kInlineBlockSize = std::size_t{128} << 10;
// What a hashing thread reads of a file at a time: small enough to be in
// its cache when it is hashed.
constexpr std::size_t kReadBlockSize = std::size_t{256} << 10;
// Blocks of tiny pieces are many for few bytes: their count is bounded too.
constexpr std::size_t kMaxFileBlocks = 4096;
// A block up to this size, met while the hashing threads have nothing to
// do, is hashed on the caller's thread: waking two threads for it costs
// more than hashing it twice (a million one-byte pieces spent most of
// their time in wake-ups).
constexpr std::size_t kIdleInlineSize = std::size_t{16} << 10;

std::string ToHex(const unsigned char* digest, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(size * 2, '\0');
  for (unsigned int i = 0; i < size; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return hex;
}

[[noreturn]] void ThrowHashError() { throw std::runtime_error("the checksum library failed"); }

}  // namespace

// ---------------------------------------------------------------------------

struct Hasher::Context {
  HashKind kind;
  EVP_MD_CTX* sha = nullptr;
  XXH3_state_t* xxh = nullptr;

  void Start() {
    const bool ok = kind == HashKind::kSha256 ? EVP_DigestInit_ex(sha, EVP_sha256(), nullptr) == 1
                                              : XXH3_128bits_reset(xxh) == XXH_OK;
    if (!ok) ThrowHashError();
  }
};

Hasher::Hasher(HashKind kind) : context_(std::make_unique<Context>()) {
  context_->kind = kind;
  if (kind == HashKind::kSha256) {
    context_->sha = EVP_MD_CTX_new();
  } else {
    context_->xxh = XXH3_createState();
  }
  if (!context_->sha && !context_->xxh) ThrowHashError();
  context_->Start();
}

Hasher::~Hasher() {
  EVP_MD_CTX_free(context_->sha);
  XXH3_freeState(context_->xxh);
}

void Hasher::Update(std::string_view bytes) {
  if (bytes.empty()) return;
  const bool ok = context_->kind == HashKind::kSha256
                      ? EVP_DigestUpdate(context_->sha, bytes.data(), bytes.size()) == 1
                      : XXH3_128bits_update(context_->xxh, bytes.data(), bytes.size()) == XXH_OK;
  if (!ok) ThrowHashError();
}

std::string Hasher::FinishHex() {
  std::string hex;
  if (context_->kind == HashKind::kSha256) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_->sha, digest, &size) != 1) ThrowHashError();
    hex = ToHex(digest, size);
  } else {
    // The canonical form is big-endian, as xxh128sum prints it.
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(context_->xxh));
    hex = ToHex(canonical.digest, sizeof(canonical.digest));
  }
  context_->Start();
  return hex;
}

std::string_view HashName(HashKind kind) { return kind == HashKind::kSha256 ? "sha256" : "xxh128"; }

std::size_t HashDigits(HashKind kind) { return kind == HashKind::kSha256 ? 64 : 32; }

std::string HashHex(HashKind kind, std::string_view bytes) {
  Hasher hasher(kind);
  hasher.Update(bytes);
  return hasher.FinishHex();
}

// ---------------------------------------------------------------------------

class PieceSums::Impl {
 public:
  Impl(HashKind kind, PieceSink sink) : inline_(kind == HashKind::kXxh128), sink_(std::move(sink)) {
    piece_hasher_ = std::make_unique<Hasher>(kind);
    whole_hasher_ = std::make_unique<Hasher>(kind);
    if (inline_) {
      buffers_[0] = std::make_unique<char[]>(kInlineBlockSize);
      return;
    }
    for (auto& buffer : buffers_) buffer = std::make_unique<char[]>(kBlockSize);
    StartThreads();
  }

  ~Impl() { Finish(); }

  std::span<char> Acquire() {
    if (!files_.empty()) throw std::logic_error("buffers after blocks of a file");
    fed_buffers_ = true;
    if (inline_) return {buffers_[0].get(), kInlineBlockSize};
    current_ = (current_ + 1) % kBufferCount;
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return users_[current_] == 0; });
    return {buffers_[current_].get(), kBlockSize};
  }

  void Submit(std::size_t n) {
    if (n > (inline_ ? kInlineBlockSize : kBlockSize)) {
      throw std::invalid_argument("block larger than the buffer");
    }
    if (n == 0) return;
    piece_bytes_ += n;
    if (inline_) {
      piece_hasher_->Update({buffers_[0].get(), n});
      whole_hasher_->Update({buffers_[0].get(), n});
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (n > kIdleInlineSize || queued_ > 0 || error_) {
        users_[current_] = 2;
        const Event event{Event::kData, static_cast<int>(current_), n, nullptr, 0};
        piece_queue_.push_back(event);
        whole_queue_.push_back(event);
        queued_ += 2;
        work_.notify_all();
        return;
      }
    }
    // The threads wait for work, and only this thread gives them any: the
    // sums are this thread's until it queues the next event.
    piece_hasher_->Update({buffers_[current_].get(), n});
    whole_hasher_->Update({buffers_[current_].get(), n});
  }

  void SubmitFrom(const std::shared_ptr<InputFile>& file, std::uint64_t offset, std::size_t n) {
    if (fed_buffers_) throw std::logic_error("blocks of a file after buffers");
    if (files_.empty() || files_.back() != file) files_.push_back(file);
    if (n == 0) return;
    piece_bytes_ += n;
    // XXH3 gets its threads too: here the caller never holds the bytes.
    if (!piece_thread_.joinable()) StartThreads();
    if (n <= kIdleInlineSize && Idle()) {
      // As in Submit(): a small block is read and hashed here. The copy has
      // just read these bytes, so they come from the page cache.
      if (!small_buffer_) small_buffer_ = std::make_unique<char[]>(kIdleInlineSize);
      for (std::size_t done = 0; done < n;) {
        const std::size_t got = file->ReadAt(static_cast<std::int64_t>(offset + done),
                                             small_buffer_.get() + done, n - done);
        if (got == 0) ThrowReadError();  // the file became shorter
        done += got;
      }
      piece_hasher_->Update({small_buffer_.get(), n});
      whole_hasher_->Update({small_buffer_.get(), n});
      return;
    }
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] {
      return file_blocks_.empty() ||
             (file_bytes_ + n <= kFileLead && file_blocks_.size() < kMaxFileBlocks);
    });
    file_blocks_.push_back(n);
    file_bytes_ += n;
    queued_ += 2;
    const Event event{Event::kData, kFromFile, n, file.get(), offset};
    piece_queue_.push_back(event);
    whole_queue_.push_back(event);
    work_.notify_all();
  }

  bool reads_files() const { return inline_; }

  // True when the hashing threads have nothing to do: until this thread
  // queues an event, the sums are its own.
  bool Idle() {
    std::lock_guard lock(mutex_);
    return queued_ == 0 && !error_;
  }

  void EndPiece() {
    const std::uint64_t size = std::exchange(piece_bytes_, 0);
    if (inline_ && !piece_thread_.joinable()) {
      std::string sum = piece_hasher_->FinishHex();
      if (sink_) {
        sink_(sum, size);
      } else {
        piece_sums.push_back(std::move(sum));
      }
      return;
    }
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return pending_pieces_ < kMaxPendingPieces; });
    // A sink that failed (a manifest that cannot be written) ends the job
    // here rather than after the last piece.
    if (sink_ && error_) std::rethrow_exception(error_);
    if (queued_ == 0 && !error_) {
      lock.unlock();  // idle threads: as in Submit()
      std::string sum = piece_hasher_->FinishHex();
      if (!sink_) {
        piece_sums.push_back(std::move(sum));
        return;
      }
      try {
        sink_(sum, size);
      } catch (...) {
        std::lock_guard relock(mutex_);
        if (!error_) error_ = std::current_exception();
        throw;
      }
      return;
    }
    ++pending_pieces_;
    ++queued_;
    piece_queue_.push_back({Event::kEndPiece, 0, size, nullptr, 0});
    work_.notify_all();
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    if (!piece_thread_.joinable()) {
      if (inline_) whole_sum = whole_hasher_->FinishHex();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      piece_queue_.push_back({Event::kStop, 0, 0, nullptr, 0});
      whole_queue_.push_back({Event::kStop, 0, 0, nullptr, 0});
      work_.notify_all();
    }
    piece_thread_.join();
    whole_thread_.join();
    std::vector<std::shared_ptr<InputFile>> files;
    files.swap(files_);
    if (error_) std::rethrow_exception(error_);
    for (const auto& file : files) {
      if (!file->Unchanged()) ThrowReadError();
    }
  }

  std::vector<std::string> piece_sums;
  std::string whole_sum;

 private:
  struct Event {
    enum Kind { kData, kEndPiece, kStop } kind;
    int buffer;  // kFromFile: `size` bytes of `file` at `offset`
    std::size_t size;
    const InputFile* file;
    std::uint64_t offset;
  };
  static constexpr int kFromFile = -1;

  void StartThreads() {
    piece_thread_ = std::thread([this] { Work(piece_queue_, /*pieces=*/true); });
    whole_thread_ = std::thread([this] { Work(whole_queue_, /*pieces=*/false); });
  }

  // Reads a block of a file in pieces that stay in the cache, and hashes it.
  static void HashFromFile(Hasher& sha, const Event& event, std::unique_ptr<char[]>& buffer) {
    if (!buffer) buffer = std::make_unique<char[]>(kReadBlockSize);
    for (std::size_t done = 0; done < event.size;) {
      const std::size_t want = std::min(kReadBlockSize, event.size - done);
      const std::size_t got =
          event.file->ReadAt(static_cast<std::int64_t>(event.offset + done), buffer.get(), want);
      if (got == 0) ThrowReadError();  // the file became shorter
      sha.Update({buffer.get(), got});
      done += got;
    }
  }

  // One hashing thread: the pieces' thread starts a new sum at every piece
  // end, the whole stream's thread keeps one sum throughout.
  void Work(std::deque<Event>& queue, bool pieces) {
    const int me = pieces ? 0 : 1;
    std::unique_ptr<char[]> read_buffer;
    std::exception_ptr error;
    Hasher* const sha = pieces ? piece_hasher_.get() : whole_hasher_.get();
    for (;;) {
      Event event;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return !queue.empty(); });
        event = queue.front();
        queue.pop_front();
      }
      if (event.kind == Event::kStop) break;
      try {
        if (sha && event.kind == Event::kData && event.buffer == kFromFile) {
          if (!error) HashFromFile(*sha, event, read_buffer);
        } else if (sha && event.kind == Event::kData) {
          sha->Update({buffers_[static_cast<std::size_t>(event.buffer)].get(), event.size});
        } else if (sha && event.kind == Event::kEndPiece) {
          std::string sum = sha->FinishHex();
          if (!sink_) {
            piece_sums.push_back(std::move(sum));
          } else if (!error) {
            sink_(sum, event.size);
          }
        }
      } catch (...) {
        if (!error) error = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      --queued_;
      if (error && !error_) error_ = error;  // seen by the next EndPiece()
      if (event.kind == Event::kEndPiece) {
        --pending_pieces_;
        freed_.notify_all();
      } else if (event.kind == Event::kData && event.buffer != kFromFile) {
        if (--users_[static_cast<std::size_t>(event.buffer)] == 0) freed_.notify_one();
      } else if (event.kind == Event::kData) {
        // The lead counts what the slower hasher has still to read.
        ++file_done_[me];
        bool freed = false;
        while (std::min(file_done_[0], file_done_[1]) > file_released_) {
          file_bytes_ -= file_blocks_.front();
          file_blocks_.pop_front();
          ++file_released_;
          freed = true;
        }
        if (freed) freed_.notify_one();
      }
    }
    try {
      if (sha && !pieces) whole_sum = sha->FinishHex();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    if (error) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = error;
    }
  }

  const bool inline_;  // hashed on the caller's thread
  const PieceSink sink_;
  std::uint64_t piece_bytes_ = 0;         // submitted since the last EndPiece()
  std::size_t pending_pieces_ = 0;        // ends queued, not yet summed
  std::size_t queued_ = 0;                // events of both queues not yet done
  std::unique_ptr<char[]> small_buffer_;  // small blocks of a file, read here
  std::unique_ptr<Hasher> piece_hasher_;
  std::unique_ptr<Hasher> whole_hasher_;
  std::array<std::unique_ptr<char[]>, kBufferCount> buffers_;
  std::array<int, kBufferCount> users_{};  // hashers still reading a buffer
  std::size_t current_ = kBufferCount - 1;
  std::mutex mutex_;
  std::condition_variable work_;   // an event was queued
  std::condition_variable freed_;  // a buffer became free, or the lead shrank
  std::deque<Event> piece_queue_;
  std::deque<Event> whole_queue_;
  std::thread piece_thread_;
  std::thread whole_thread_;
  std::exception_ptr error_;
  bool finished_ = false;
  bool fed_buffers_ = false;
  std::vector<std::shared_ptr<InputFile>> files_;  // every file blocks came from
  std::deque<std::size_t> file_blocks_;            // sizes of the blocks not read by both hashers
  std::size_t file_bytes_ = 0;                     // their sum
  std::uint64_t file_done_[2] = {0, 0};            // file blocks done, by each hasher
  std::uint64_t file_released_ = 0;                // file blocks done by both
};

PieceSums::PieceSums(HashKind kind) : impl_(std::make_unique<Impl>(kind, nullptr)) {}
PieceSums::PieceSums(HashKind kind, PieceSink sink)
    : impl_(std::make_unique<Impl>(kind, std::move(sink))) {}
PieceSums::~PieceSums() {
  try {
    impl_->Finish();
  } catch (...) {
    // A destructor has no one to tell; Finish() reports it to callers.
  }
}
std::span<char> PieceSums::Acquire() { return impl_->Acquire(); }
void PieceSums::Submit(std::size_t n) { impl_->Submit(n); }
void PieceSums::SubmitFrom(const std::shared_ptr<InputFile>& file, std::uint64_t offset,
                           std::size_t n) {
  impl_->SubmitFrom(file, offset, n);
}
void PieceSums::EndPiece() { impl_->EndPiece(); }
bool PieceSums::reads_files() const { return impl_->reads_files(); }
void PieceSums::Finish() { impl_->Finish(); }
const std::vector<std::string>& PieceSums::piece_sums() const { return impl_->piece_sums; }
const std::string& PieceSums::whole_sum() const { return impl_->whole_sum; }

// ---------------------------------------------------------------------------

std::vector<FileSum> SumFiles(const std::vector<std::string>& paths, HashKind kind,
                              unsigned threads, const Progress& progress) {
  return SumFiles(paths, kind, threads, progress,
                  [](const std::string& path) { return std::make_unique<InputFile>(path); });
}

std::vector<FileSum> SumFiles(const std::vector<std::string>& paths, HashKind kind,
                              unsigned threads, const Progress& progress, const OpenForSum& open) {
  std::vector<FileSum> sums(paths.size());
  std::vector<std::exception_ptr> errors(paths.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> stop{false};
  std::atomic<unsigned> running{0};

  auto work = [&] {
    auto buffer = std::make_unique<char[]>(PieceSums::kBlockSize);
    for (;;) {
      const std::size_t i = next++;
      if (i >= paths.size() || stop) break;
      try {
        const std::unique_ptr<InputFile> file = open(paths[i]);
        InputFile& in = *file;
        total += static_cast<std::uint64_t>(in.size());
        Hasher sha(kind);
        while (!stop) {
          const std::size_t got = in.ReadSome(buffer.get(), PieceSums::kBlockSize);
          if (got == 0) break;
          sha.Update({buffer.get(), got});
          sums[i].size += got;
          done += got;
        }
        sums[i].sum = sha.FinishHex();
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };

  if (!ReportProgress(progress, 0, 0)) return {};
  threads = std::clamp<unsigned>(threads, 1,
                                 static_cast<unsigned>(std::max<std::size_t>(paths.size(), 1)));
  std::vector<std::thread> pool;
  std::mutex mutex;
  std::condition_variable finished;
  running = threads;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      work();
      std::lock_guard lock(mutex);
      --running;
      finished.notify_all();
    });
  }
  // Progress is reported from the caller's thread only, so a callback need
  // not be thread-safe.
  {
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
      lock.unlock();
      if (!ReportProgress(progress, done, std::max(done.load(), total.load()))) stop = true;
      lock.lock();
    }
  }
  for (auto& thread : pool) thread.join();
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  if (stop) return {};
  ReportProgress(progress, done, std::max(done.load(), total.load()));
  return sums;
}

}  // namespace kelvra
