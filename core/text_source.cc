#include "core/text_source.h"

#include <langinfo.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/detect.h"
#include "core/file_io.h"
#include "core/utf8.h"

namespace kelvra {
namespace {

constexpr std::size_t kDefaultBlock = std::size_t{512} << 10;
// What detection looks at: enough text for the statistics to settle, small
// enough to cost nothing beside the job.
constexpr std::size_t kSampleSize = std::size_t{64} << 10;

std::atomic<std::size_t> g_block_size{kDefaultBlock};
// Blocks from which reading ahead pays: below, handing a block to the other
// thread costs about what reading it does.
constexpr std::size_t kReadAheadFrom = std::size_t{64} << 10;
std::atomic<bool> g_always_read_ahead{false};

std::size_t FirstHighByte(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return i;
  return bytes.size();
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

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
    // With a UTF-8 check asked for: bytes [valid_begin, valid_end) of the
    // block are strictly valid UTF-8, from a sequence's start to one's end.
    std::size_t valid_begin = 0;
    std::size_t valid_end = 0;
  };

  // Starts reading up to `length` bytes into buffer + `offset`, and with
  // `check_utf8` checks them on the same thread, while they are in its
  // cache. REQUIRES: nothing in flight; the buffer holds offset + length.
  void Start(std::unique_ptr<char[]> buffer, bool check_utf8) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      block_.buffer = std::move(buffer);
      check_utf8_ = check_utf8;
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
      const bool check = check_utf8_;
      lock.unlock();
      std::size_t got = 0;
      std::size_t valid_begin = 0, valid_end = 0;
      std::exception_ptr error;
      try {
        got = file_.ReadSome(into, length_);
        if (check) {
          // The first bytes may finish a character begun in the block
          // before; the reader checks those itself.
          const std::string_view bytes(into, got);
          while (valid_begin < std::min<std::size_t>(3, got) &&
                 IsUtf8Continuation(static_cast<unsigned char>(bytes[valid_begin])))
            ++valid_begin;
          valid_end = valid_begin + ValidUtf8Prefix(bytes.substr(valid_begin)).position;
        }
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      block_.size = got;
      block_.valid_begin = valid_begin;
      block_.valid_end = valid_end;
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
  bool check_utf8_ = false;
  Block block_;
  std::exception_ptr error_;
  std::thread thread_;  // last: starts when everything it uses is ready
};

}  // namespace

void SetTextBlockSize(std::size_t bytes, bool always_read_ahead) {
  g_block_size = bytes == 0 ? kDefaultBlock : bytes;
  g_always_read_ahead = always_read_ahead;
}

std::string_view OriginName(CodePageOrigin origin) {
  switch (origin) {
    case CodePageOrigin::kMark: return "mark";
    case CodePageOrigin::kForced: return "forced";
    case CodePageOrigin::kValidity: return "validity";
    case CodePageOrigin::kDetection: return "detection";
  }
  return "";
}

TextSettings TextSettings::FromLocale() {
  TextSettings settings;
  settings.locale = CodePageForCharset(nl_langinfo(CODESET));
  const char* name = std::setlocale(LC_CTYPE, nullptr);
  settings.language = LanguageCodePage(name ? name : "");
  return settings;
}

TextSettings TextSettings::FromEnvironment() {
  TextSettings settings = FromLocale();
  if (std::getenv("KELVRA_CODEPAGE")) settings.forced = WorkingCodePageNumber();
  return settings;
}

std::string CodePageName(int number) {
  switch (number) {
    case CodePage::kUtf8: return "UTF-8";
    case 936: return "GBK";
    case 950: return "Big5";
    case 932: return "Shift_JIS";
    case 949: return "UHC";
    case 54936: return "GB18030";
    case 20932:
    case 51932: return "EUC-JP";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    default: return "windows-" + std::to_string(number);
  }
}

TextSettings TextSettings::Forced(const CodePage& code_page) {
  TextSettings settings;
  settings.forced = code_page.number();
  settings.locale = code_page.number();
  return settings;
}

// ---------------------------------------------------------------------------

class TextReader::Impl {
 public:
  Impl(const std::string& path, const TextSettings& settings)
      : settings_(settings),
        block_(g_block_size.load()),
        read_ahead_(block_ >= kReadAheadFrom || g_always_read_ahead.load()),
        owned_(std::make_unique<InputFile>(path == "-" ? std::string("/dev/stdin")
                                                        : path)),
        file_(owned_.get()),
        file_id_(file_->id()) {
    size_ = file_->is_regular() ? static_cast<std::uint64_t>(file_->size()) : 0;
    Identify();
    // From here on the file is only read front to back (and looked ahead
    // of with pread, which moves nothing), so it may be read ahead.
    may_read_ahead_ = true;
  }

  const TextFormat& format() const { return format_; }
  const CodePage& code_page() const { return *code_page_; }
  std::uint64_t consumed() const { return consumed_; }
  std::uint64_t size() const { return size_; }
  FileId file_id() const { return file_id_; }
  bool provisional() const { return watch_ == Watch::kDetect; }

  std::string_view Next() {
    switch (mode_) {
      case Mode::kIdentity:
        return NextIdentity();
      case Mode::kUtf16:
        return NextUtf16();
      case Mode::kLenient:
        return NextLenient();
    }
    return {};
  }

 private:
  enum class Mode { kIdentity, kUtf16, kLenient };
  // What identity mode keeps an eye on before handing a block out.
  enum class Watch {
    kNone,
    kDetect,     // no mark, nothing forced, pure ASCII so far
    kConvertAt,  // the text is the lenient UTF-8 decoding converted, which
                 // equals the bytes only while they are ASCII (or strictly
                 // valid UTF-8 under 65001)
  };

  // Raw bytes: raw_[pos_, end_) are read but not yet used. The buffer is
  // never zero-filled: every byte of it is read before it is looked at.
  std::size_t Available() const { return end_ - pos_; }
  std::string_view Pending() const {
    return std::string_view(raw_.get() + pos_, end_ - pos_);
  }

  // Reads until at least `want` bytes are pending or the input ends.
  void Fill(std::size_t want) {
    if (eof_ || Available() >= want) return;
    if (ahead_) {
      FillAhead(want);
      return;
    }
    checked_end_ = checked_begin_ = 0;
    const std::size_t need = std::max(want, block_);
    if (capacity_ - pos_ < need) {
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
    while (!eof_ && Available() < want) {
      const std::size_t got = file_->ReadSome(raw_.get() + end_, capacity_ - end_);
      end_ += got;
      read_ += got;
      if (got == 0) eof_ = true;
    }
    // Only pipes could block a read ahead for good, and stop the job from
    // ending; they are read here. So are files read whole already.
    if (read_ahead_ && may_read_ahead_ && !eof_ && file_->is_regular() &&
        read_ < static_cast<std::uint64_t>(file_->size())) {
      ahead_ = std::make_unique<ReadAhead>(*file_, kAheadRoom, block_);
      ahead_->Start(std::unique_ptr<char[]>(new char[kAheadRoom + block_]), CheckAhead());
    }
  }

  // Fill() with a read ahead running: its block becomes the buffer, with
  // what is still pending put in front of it, and the old buffer is given
  // to the next read; a long remainder takes the block in instead.
  void FillAhead(std::size_t want) {
    const std::size_t size = kAheadRoom + block_;
    while (!eof_ && Available() < want) {
      ReadAhead::Block taken;
      try {
        taken = ahead_->Take();
      } catch (...) {
        // A caller that goes on after the error reads for itself.
        ahead_.reset();
        throw;
      }
      std::unique_ptr<char[]> block = std::move(taken.buffer);
      const std::size_t got = taken.size;
      if (got == 0) {
        eof_ = true;
        return;
      }
      const std::size_t pending = Available();
      if (pending <= kAheadRoom) {
        std::memcpy(block.get() + kAheadRoom - pending, raw_.get() + pos_, pending);
        std::swap(raw_, block);
        if (capacity_ != size) block = std::unique_ptr<char[]>(new char[size]);
        capacity_ = size;
        pos_ = kAheadRoom - pending;
        end_ = kAheadRoom + got;
        checked_begin_ = kAheadRoom + taken.valid_begin;
        checked_end_ = kAheadRoom + taken.valid_end;
      } else {
        checked_end_ = checked_begin_ = 0;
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
      }
      ahead_->Start(std::move(block), CheckAhead());
    }
  }

  // Whether blocks read ahead are worth checking as UTF-8 on the way.
  bool CheckAhead() const {
    return watch_ == Watch::kConvertAt && code_page_ && code_page_->is_utf8();
  }

  // ValidUtf8Prefix of the pending bytes, taking what the read ahead has
  // checked already as checked.
  ScanResult ValidPendingPrefix(std::string_view chunk) const {
    if (checked_begin_ >= pos_ && checked_end_ > checked_begin_ && checked_end_ <= end_) {
      const std::size_t begin = checked_begin_ - pos_;
      const std::size_t end = checked_end_ - pos_;
      if (end <= chunk.size()) {
        auto head = ValidUtf8Prefix(chunk.substr(0, begin));
        if (head.error != SequenceError::kNone) return head;
        auto tail = ValidUtf8Prefix(chunk.substr(end));
        return {tail.error, end + tail.position};
      }
    }
    return ValidUtf8Prefix(chunk);
  }

  void Use(std::size_t n) {
    pos_ += n;
    consumed_ += n;
  }

  void OpenCodePage(int number) { code_page_.emplace(number); }

  void Identify() {
    Fill(2);
    const TextKind kind = SniffMark(Pending());
    if (kind == TextKind::kUtf8) Fill(3);
    Use(MarkSize(kind, Available()));
    format_.mark = kind;
    if (kind != TextKind::kPlain) {
      format_.origin = CodePageOrigin::kMark;
      format_.code_page = settings_.forced ? settings_.forced : settings_.locale;
      OpenCodePage(format_.code_page);
      if (kind == TextKind::kUtf16Le) {
        mode_ = Mode::kUtf16;
        return;
      }
      // Content after a UTF-8 mark that does not decode is taken as it
      // is, like unmarked content; whether it decodes is known only at its
      // end, so the whole content is checked before any of it is used.
      SpoolIfStream();
      if (!LenientlyValidFrom(Position())) {
        mode_ = Mode::kIdentity;
        watch_ = Watch::kNone;
        return;
      }
      lenient_valid_ = true;
      StartConvertWatch();
      return;
    }
    if (settings_.forced) {
      format_.origin = CodePageOrigin::kForced;
      format_.code_page = settings_.forced;
      OpenCodePage(format_.code_page);
      SpoolIfStream();
      StartConvertWatch();
      return;
    }
    // Nothing forced: the file's own bytes are its text, in the code page
    // they show. Pure ASCII reads the same in every candidate, so the
    // decision waits for the first byte above 0x7F.
    format_.origin = CodePageOrigin::kValidity;
    format_.code_page = CodePage::kUtf8;
    OpenCodePage(CodePage::kUtf8);
    mode_ = Mode::kIdentity;
    watch_ = Watch::kDetect;
  }

  void StartConvertWatch() {
    mode_ = Mode::kIdentity;
    watch_ = Watch::kConvertAt;
    if (!code_page_->is_ascii_compatible() && !code_page_->is_utf8()) {
      // Not even ASCII is its own bytes here: decide now.
      if (lenient_valid_ || LenientlyValidFrom(Position())) {
        mode_ = Mode::kLenient;
      } else {
        watch_ = Watch::kNone;
      }
    }
  }

  // Inputs that cannot be read twice are copied to an unnamed temporary
  // file before anything needs to look ahead.
  void SpoolIfStream() {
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

  // The file offset of the first pending byte.
  std::int64_t Position() const {
    return static_cast<std::int64_t>(consumed_ - base_);
  }

  // Whether everything from `offset` to the end decodes by the lenient rule.
  // Reads ahead without disturbing what is pending. REQUIRES: offset is at
  // a sequence boundary and the file is regular.
  bool LenientlyValidFrom(std::int64_t offset) {
    std::string buffer(block_ + 4, '\0');
    std::size_t carry = 0;
    bool strict = true;  // strict validation is the fast path
    for (;;) {
      const std::size_t got =
          file_->ReadAt(offset, buffer.data() + carry, buffer.size() - carry);
      const bool end = got == 0;
      const std::size_t n = carry + got;
      const std::string_view bytes(buffer.data(), n);
      std::size_t i = 0;
      if (strict) {
        auto [why, valid] = ValidUtf8Prefix(bytes);
        i = valid;
        // A sequence cut off by the end of the file may still be whole by
        // the lenient rule (F1 A4 80 is three bytes there).
        if (why == SequenceError::kInvalid || (why == SequenceError::kCutOff && end)) strict = false;
      }
      if (!strict) {
        while (i < n) {
          const Sequence sequence = LenientUtf8Sequence(bytes.substr(i), end);
          if (sequence.error == SequenceError::kInvalid) return false;
          if (sequence.error == SequenceError::kCutOff) break;
          i += static_cast<std::size_t>(sequence.length);
        }
      }
      if (end) return i == n;
      std::memmove(buffer.data(), buffer.data() + i, n - i);
      carry = n - i;
      offset += static_cast<std::int64_t>(got);
    }
  }

  std::string_view NextIdentity() {
    std::size_t want = block_;
    for (;;) {
      Fill(want);
      std::size_t n = Available();
      if (n == 0) return {};
      std::string_view chunk = Pending().substr(0, n);
      if (watch_ == Watch::kDetect && !IsAscii(chunk)) {
        Resolve(FirstHighByte(chunk));
        chunk = Pending().substr(0, n);
      } else if (watch_ == Watch::kConvertAt) {
        const bool end = eof_ && n == Available();
        std::size_t safe = n;
        bool cut_off = false;
        if (code_page_->is_utf8()) {
          auto [why, valid] = ValidPendingPrefix(chunk);
          safe = valid;
          cut_off = why == SequenceError::kCutOff && !end;
        } else if (!IsAscii(chunk)) {
          safe = FirstHighByte(chunk);
        }
        if (safe < n && cut_off) {
          // A sequence split by the block's end, not a bad one: hand out
          // what precedes it, or read the rest of it first.
          if (safe == 0) {
            want = n + 4;
            continue;
          }
        } else if (safe < n) {
          const std::int64_t at = Position() + static_cast<std::int64_t>(safe);
          if (lenient_valid_ || LenientlyValidFrom(at)) {
            lenient_valid_ = true;
            watch_ = Watch::kNone;
            mode_ = Mode::kLenient;
            if (safe == 0) return NextLenient();
          } else {
            watch_ = Watch::kNone;  // the bytes are the text, all of them
            safe = n;
          }
        }
        chunk = chunk.substr(0, safe);
      }
      Use(chunk.size());
      return chunk;
    }
  }

  // Decides the code page of an unmarked file at its first byte above 0x7F,
  // `at` bytes into what is pending.
  void Resolve(std::size_t at) {
    Fill(at + kSampleSize);
    const std::string_view sample = Pending().substr(at, kSampleSize);
    auto [why, valid] = ValidUtf8Prefix(sample);
    const bool utf8 = why == SequenceError::kNone ||
                      (why == SequenceError::kCutOff && sample.size() - valid < 4 &&
                       Available() > at + sample.size());
    watch_ = Watch::kNone;
    if (utf8) return;
    format_.code_page = DetectCodePage(sample, settings_.language);
    format_.origin = CodePageOrigin::kDetection;
    OpenCodePage(format_.code_page);
  }

  std::string_view NextLenient() {
    std::size_t want = block_;
    for (;;) {
      Fill(want);
      const std::size_t n = Available();
      if (n == 0) {
        if (!held_) return {};
        units_.clear();
        return EncodeUnits();
      }
      const bool end = eof_ && n == Available();
      units_.resize(n);
      std::size_t count = 0;
      const std::size_t used =
          DecodeLenientUtf8(Pending().substr(0, n), end, units_.data(), count).position;
      units_.resize(count);
      if (used == 0 && !end) {
        want = n + 4;  // a sequence cut off by the block's end
        continue;
      }
      // Nothing used at the end would be a broken sequence, which the
      // validity check has ruled out; skip it rather than loop.
      Use(used == 0 ? n : used);
      return EncodeUnits();
    }
  }

  // Converts units_ (after a unit held back from the last call) and holds
  // back a high surrogate at the end, whose low half may follow.
  std::string_view EncodeUnits() {
    if (held_) {
      units_.insert(units_.begin(), held_unit_);
      held_ = false;
    }
    if (!units_.empty() && IsHighSurrogate(units_.back()) && !AtEnd()) {
      held_unit_ = units_.back();
      held_ = true;
      units_.pop_back();
    }
    out_ = code_page_->FromUtf16(units_);
    if (out_.empty() && !AtEnd()) return Next();
    return out_;
  }

  bool AtEnd() {
    Fill(1);
    return Available() == 0 || utf16_done_;
  }

  std::string_view NextUtf16() {
    if (utf16_done_) {
      if (held_) {
        out_ = code_page_->FromUtf16(std::u16string_view(&held_unit_, 1));
        held_ = false;
        return out_;
      }
      return {};
    }
    Fill(2);
    std::size_t n = Available();
    if (n == 0) {
      utf16_done_ = true;
      return NextUtf16();
    }
    if (n % 2 == 1 && !(eof_ && n == Available())) --n;  // a unit split by the block
    units_.clear();
    utf16_done_ = AppendUtf16LeUnits(Pending().substr(0, n), units_).error ==
                  SequenceError::kEndUnit;
    Use(utf16_done_ ? Available() : n);
    return EncodeUnits();
  }

  TextSettings settings_;
  std::size_t block_;
  const bool read_ahead_;  // blocks this size are worth reading ahead
  std::unique_ptr<InputFile> owned_;
  InputFile* file_;
  FileId file_id_;  // of the input itself, not of a spool
  std::uint64_t size_ = 0;
  std::uint64_t consumed_ = 0;  // input bytes used, mark included
  std::uint64_t base_ = 0;      // consumed_ at the start of file_ (a spool)
  // Room before a block read ahead for what is still pending of the one
  // before: the tail of a character or a marker cut by the block's end.
  static constexpr std::size_t kAheadRoom = 256;
  bool may_read_ahead_ = false;  // the file is only read on from here
  std::uint64_t read_ = 0;       // bytes read from file_ by Fill() itself
  std::unique_ptr<ReadAhead> ahead_;  // after file_: stops before it closes
  std::unique_ptr<char[]> raw_;
  std::size_t capacity_ = 0;
  // raw_[checked_begin_, checked_end_) was found strictly valid UTF-8 by
  // the read ahead (empty when nothing is known).
  std::size_t checked_begin_ = 0;
  std::size_t checked_end_ = 0;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  TextFormat format_;
  std::optional<CodePage> code_page_;
  Mode mode_ = Mode::kIdentity;
  Watch watch_ = Watch::kNone;
  bool lenient_valid_ = false;
  bool utf16_done_ = false;
  std::u16string units_;
  char16_t held_unit_ = 0;
  bool held_ = false;
  std::string out_;

  friend class TextReader;
};

TextReader::TextReader(const std::string& path, const TextSettings& settings)
    : impl_(std::make_unique<Impl>(path, settings)) {}
TextReader::~TextReader() = default;
const TextFormat& TextReader::format() const { return impl_->format(); }
const CodePage& TextReader::code_page() const { return impl_->code_page(); }
std::string_view TextReader::Next() { return impl_->Next(); }
std::uint64_t TextReader::consumed() const { return impl_->consumed(); }
std::uint64_t TextReader::size() const { return impl_->size(); }
FileId TextReader::file_id() const { return impl_->file_id(); }
bool TextReader::provisional() const { return impl_->provisional(); }

std::string TextReader::ReadAll() {
  std::string text;
  if (impl_->size() > 0) text.reserve(static_cast<std::size_t>(impl_->size()));
  for (std::string_view block; !(block = Next()).empty();) text.append(block);
  return text;
}

LoadedText LoadTextAs(const std::string& path, const TextSettings& settings) {
  TextReader reader(path, settings);
  LoadedText loaded;
  loaded.text = reader.ReadAll();
  loaded.format = reader.format();
  return loaded;
}

TextFormat IdentifyFile(const std::string& path, const TextSettings& settings) {
  TextReader reader(path, settings);
  while (reader.provisional() && !reader.Next().empty()) {
  }
  return reader.format();
}

}  // namespace kelvra
