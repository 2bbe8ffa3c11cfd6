#include "core/checksum.h"

#include <openssl/evp.h>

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

#include "core/file_io.h"

namespace kelvra {
namespace {

// Enough buffers that the reader stays ahead of both hashers through the
// bumps of a shared machine, few enough that memory stays small.
constexpr std::size_t kBufferCount = 8;

std::string ToHex(const unsigned char* digest, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(size * 2, '\0');
  for (unsigned int i = 0; i < size; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return hex;
}

[[noreturn]] void ThrowHashError() {
  throw std::runtime_error("SHA-256 is not available from libcrypto");
}

}  // namespace

// ---------------------------------------------------------------------------

struct Sha256::Context {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->ctx = EVP_MD_CTX_new();
  if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context_->ctx);
    ThrowHashError();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_->ctx); }

void Sha256::Update(std::string_view bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) ThrowHashError();
}

std::string Sha256::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->ctx, digest, &size) != 1 ||
      EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) {
    ThrowHashError();
  }
  return ToHex(digest, size);
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 sha;
  sha.Update(bytes);
  return sha.FinishHex();
}

// ---------------------------------------------------------------------------

class PieceSums::Impl {
 public:
  Impl() {
    for (auto& buffer : buffers_) buffer = std::make_unique<char[]>(kBlockSize);
    piece_thread_ = std::thread([this] { Work(piece_queue_, /*pieces=*/true); });
    whole_thread_ = std::thread([this] { Work(whole_queue_, /*pieces=*/false); });
  }

  ~Impl() { Finish(); }

  std::span<char> Acquire() {
    current_ = (current_ + 1) % kBufferCount;
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return users_[current_] == 0; });
    return {buffers_[current_].get(), kBlockSize};
  }

  void Submit(std::size_t n) {
    if (n > kBlockSize) throw std::invalid_argument("block larger than the buffer");
    if (n == 0) return;
    std::lock_guard lock(mutex_);
    users_[current_] = 2;
    piece_queue_.push_back({Event::kData, current_, n});
    whole_queue_.push_back({Event::kData, current_, n});
    work_.notify_all();
  }

  void EndPiece() {
    std::lock_guard lock(mutex_);
    piece_queue_.push_back({Event::kEndPiece, 0, 0});
    work_.notify_all();
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    {
      std::lock_guard lock(mutex_);
      piece_queue_.push_back({Event::kStop, 0, 0});
      whole_queue_.push_back({Event::kStop, 0, 0});
      work_.notify_all();
    }
    piece_thread_.join();
    whole_thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

  std::vector<std::string> piece_sums;
  std::string whole_sum;

 private:
  struct Event {
    enum Kind { kData, kEndPiece, kStop } kind;
    std::size_t buffer;
    std::size_t size;
  };

  // One hashing thread: the pieces' thread starts a new sum at every piece
  // end, the whole stream's thread keeps one sum throughout.
  void Work(std::deque<Event>& queue, bool pieces) {
    std::exception_ptr error;
    std::unique_ptr<Sha256> sha;
    try {
      sha = std::make_unique<Sha256>();
    } catch (...) {
      error = std::current_exception();
    }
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
        if (sha && event.kind == Event::kData) {
          sha->Update({buffers_[event.buffer].get(), event.size});
        } else if (sha && event.kind == Event::kEndPiece) {
          piece_sums.push_back(sha->FinishHex());
        }
      } catch (...) {
        if (!error) error = std::current_exception();
      }
      if (event.kind == Event::kData) {
        std::lock_guard lock(mutex_);
        if (--users_[event.buffer] == 0) freed_.notify_one();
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

  std::array<std::unique_ptr<char[]>, kBufferCount> buffers_;
  std::array<int, kBufferCount> users_{};  // hashers still reading a buffer
  std::size_t current_ = kBufferCount - 1;
  std::mutex mutex_;
  std::condition_variable work_;   // an event was queued
  std::condition_variable freed_;  // a buffer became free
  std::deque<Event> piece_queue_;
  std::deque<Event> whole_queue_;
  std::thread piece_thread_;
  std::thread whole_thread_;
  std::exception_ptr error_;
  bool finished_ = false;
};

PieceSums::PieceSums() : impl_(std::make_unique<Impl>()) {}
PieceSums::~PieceSums() {
  try {
    impl_->Finish();
  } catch (...) {
    // A destructor has no one to tell; Finish() reports it to callers.
  }
}
std::span<char> PieceSums::Acquire() { return impl_->Acquire(); }
void PieceSums::Submit(std::size_t n) { impl_->Submit(n); }
void PieceSums::EndPiece() { impl_->EndPiece(); }
void PieceSums::Finish() { impl_->Finish(); }
const std::vector<std::string>& PieceSums::piece_sums() const { return impl_->piece_sums; }
const std::string& PieceSums::whole_sum() const { return impl_->whole_sum; }

// ---------------------------------------------------------------------------

std::vector<FileSum> SumFiles(const std::vector<std::string>& paths,
                              unsigned threads, const Progress& progress) {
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
        InputFile in(paths[i]);
        total += static_cast<std::uint64_t>(in.size());
        Sha256 sha;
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
  threads = std::clamp<unsigned>(threads, 1, static_cast<unsigned>(std::max<std::size_t>(paths.size(), 1)));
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
    while (!finished.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return running == 0; })) {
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
