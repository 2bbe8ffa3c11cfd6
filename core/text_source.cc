#include "core/text_source.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "core/detect.h"
#include "core/file_io.h"
#include "core/utf8.h"

namespace kelvra {
namespace {

constexpr std::size_t kSampleSize = kDetectionSampleSize;
std::size_t FirstHighByte(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return i;
  return bytes.size();
}

// The check run beside a read ahead under a forced UTF-8: which part of a
// block is strictly valid, from a sequence's start to one's end. The first
// bytes may finish a character begun in the block before; the reader
// checks those itself.
CheckedRange CheckUtf8(std::string_view bytes) {
  std::size_t begin = 0;
  while (begin < std::min<std::size_t>(3, bytes.size()) &&
         IsUtf8Continuation(static_cast<unsigned char>(bytes[begin])))
    ++begin;
  return {begin, begin + ValidUtf8Prefix(bytes.substr(begin)).position};
}

}  // namespace

std::string_view OriginName(CodePageOrigin origin) {
  switch (origin) {
    case CodePageOrigin::kMark:
      return "mark";
    case CodePageOrigin::kForced:
      return "forced";
    case CodePageOrigin::kValidity:
      return "validity";
    case CodePageOrigin::kDetection:
      return "detection";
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
  if (const char* value = std::getenv("KELVRA_CODEPAGE")) settings.forced = CodePageSetting(value);
  if (const char* pages = std::getenv("KELVRA_CANDIDATES"))
    settings.candidates = ParseCodePageList(pages);
  return settings;
}

std::string CodePageName(int number) {
  switch (number) {
    case CodePage::kUtf8:
      return "UTF-8";
    case 936:
      return "GBK";
    case 950:
      return "Big5";
    case 932:
      return "Shift_JIS";
    case 949:
      return "UHC";
    case 54936:
      return "GB18030";
    case 20932:
    case 51932:
      return "EUC-JP";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    default:
      return "windows-" + std::to_string(number);
  }
}

TextSettings TextSettings::Forced(const CodePage& code_page, const ReaderOptions& reading) {
  TextSettings settings;
  settings.reading = reading;
  settings.forced = code_page.number();
  settings.locale = code_page.number();
  return settings;
}

// ---------------------------------------------------------------------------

// Decodes what a ByteSource gives into working text.
class TextReader::Impl {
 public:
  Impl(std::unique_ptr<ByteSource> source, const TextSettings& settings)
      : settings_(settings),
        block_(settings.reading.block_size == 0 ? ReaderOptions::kDefaultBlock
                                                : settings.reading.block_size),
        source_(std::move(source)) {
    Identify();
    // From here on the input is only read front to back (and looked ahead
    // of with pread, which moves nothing), so it may be read ahead.
    source_->ReadOn(CheckFor(mode_));
  }

  const TextFormat& format() const { return format_; }
  const CodePage& code_page() const { return *code_page_; }
  ByteSource& source() { return *source_; }
  const ByteSource& source() const { return *source_; }
  bool provisional() const { return mode_ == Mode::kDetect; }

  TextBlock Next() {
    const std::string_view text = mode_ == Mode::kUtf16     ? NextUtf16()
                                  : mode_ == Mode::kLenient ? NextLenient()
                                                            : NextBytes();
    if (text.empty() && !checked_end_) {
      source_->CheckUnchanged();
      checked_end_ = true;
    }
    return {text, &*code_page_};
  }

 private:
  // How the working text comes from the bytes.
  enum class Mode {
    kBytes,      // the bytes are the text
    kDetect,     // the bytes, while pure ASCII: no mark, nothing forced,
                 // and the code page not decided yet
    kConvertAt,  // the lenient UTF-8 decoding converted, handed out as the
                 // bytes while they are ASCII (or strictly valid UTF-8
                 // under 65001): there both are the same
    kLenient,    // the lenient UTF-8 decoding, converted
    kUtf16,      // UTF-16LE units after a mark, converted
  };

  // Blocks read ahead are worth checking on the way only where strictly
  // valid UTF-8 is what stays the same.
  BlockCheck CheckFor(Mode mode) const {
    return mode == Mode::kConvertAt && code_page_->is_utf8() ? CheckUtf8 : nullptr;
  }

  void Switch(Mode mode) {
    if (mode_ == Mode::kConvertAt && mode != mode_) source_->ReadOn(nullptr);
    mode_ = mode;
  }

  // Raw bytes pending in the source.
  std::size_t Available() const { return source_->Pending().size(); }

  void OpenCodePage(int number) { code_page_.emplace(number); }

  // What the file starts with, and so how it is to be read.
  void Identify() {
    const TextKind kind = TakeMark();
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
      source_->Spool();
      if (!LenientlyValidFrom(source_->position())) {
        mode_ = Mode::kBytes;
        return;
      }
      lenient_valid_ = true;
      StartConvertAt();
      return;
    }
    if (settings_.forced) {
      format_.origin = CodePageOrigin::kForced;
      format_.code_page = settings_.forced;
      OpenCodePage(format_.code_page);
      StartConvertAt();
      return;
    }
    // Nothing forced: the file's own bytes are its text, in the code page
    // they show. Pure ASCII reads the same in every candidate, so the
    // decision waits for the first byte above 0x7F.
    format_.origin = CodePageOrigin::kValidity;
    format_.code_page = CodePage::kUtf8;
    OpenCodePage(CodePage::kUtf8);
    mode_ = Mode::kDetect;
  }

  // Reads and uses a byte-order mark.
  TextKind TakeMark() {
    source_->Fill(2);
    const TextKind kind = SniffMark(source_->Pending());
    if (kind == TextKind::kUtf8) source_->Fill(3);
    source_->Use(MarkSize(kind, Available()));
    return kind;
  }

  void StartConvertAt() {
    mode_ = Mode::kConvertAt;
    if (!code_page_->is_ascii_compatible() && !code_page_->is_utf8()) {
      // Not even ASCII is its own bytes here: decide now.
      source_->Spool();
      if (lenient_valid_ || LenientlyValidFrom(source_->position())) {
        mode_ = Mode::kLenient;
      } else {
        mode_ = Mode::kBytes;
      }
    }
  }

  // Whether everything from `offset` to the end decodes by the lenient rule.
  // Reads ahead without disturbing what is pending. REQUIRES: offset is at
  // a sequence boundary and the source is spooled.
  bool LenientlyValidFrom(std::uint64_t offset) {
    std::string buffer(block_ + 4, '\0');
    std::size_t carry = 0;
    bool strict = true;  // strict validation is the fast path
    for (;;) {
      const std::size_t got = source_->ReadAt(offset, buffer.data() + carry, buffer.size() - carry);
      const bool end = got == 0;
      const std::size_t n = carry + got;
      const std::string_view bytes(buffer.data(), n);
      std::size_t i = 0;
      if (strict) {
        auto [why, valid] = ValidUtf8Prefix(bytes);
        i = valid;
        // A sequence cut off by the end of the file may still be whole by
        // the lenient rule (F1 A4 80 is three bytes there).
        if (why == SequenceError::kInvalid || (why == SequenceError::kCutOff && end))
          strict = false;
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
      offset += got;
    }
  }

  // The text of modes kBytes, kDetect and kConvertAt: the bytes, up to
  // where the mode must change.
  std::string_view NextBytes() {
    std::size_t want = block_;
    for (;;) {
      source_->Fill(want);
      const std::size_t n = Available();
      if (n == 0) return {};
      std::string_view chunk = source_->Pending();
      if (mode_ == Mode::kDetect && !IsAscii(chunk)) {
        Resolve(FirstHighByte(chunk));
        chunk = source_->Pending().substr(0, n);
      } else if (mode_ == Mode::kConvertAt) {
        const std::optional<std::size_t> safe = SameAsBytes(chunk, want);
        if (!safe) continue;
        if (*safe == 0 && mode_ == Mode::kLenient) return NextLenient();
        chunk = chunk.substr(0, *safe);
      }
      if (mode_ == Mode::kDetect) KeepLookBack(chunk);
      source_->Use(chunk.size());
      return chunk;
    }
  }

  // The end of the ASCII handed out before the code page is decided: the
  // line that holds the first byte above 0x7F may have begun there.
  void KeepLookBack(std::string_view ascii) {
    if (ascii.size() >= kDetectionLookBack) {
      look_back_.assign(ascii.substr(ascii.size() - kDetectionLookBack));
      return;
    }
    look_back_.append(ascii);
    if (look_back_.size() > kDetectionLookBack)
      look_back_.erase(0, look_back_.size() - kDetectionLookBack);
  }

  // In mode kConvertAt: how much of `chunk` (all that is pending) is its
  // own converted text. Changes the mode where that ends; nothing when
  // more must be read first (`want` then says how much).
  std::optional<std::size_t> SameAsBytes(std::string_view chunk, std::size_t& want) {
    const std::size_t n = chunk.size();
    std::size_t safe = n;
    bool cut_off = false;
    if (code_page_->is_utf8()) {
      auto [why, valid] = ValidPendingPrefix(chunk);
      safe = valid;
      cut_off = why == SequenceError::kCutOff && !source_->ended();
    } else if (!IsAscii(chunk)) {
      safe = FirstHighByte(chunk);
    }
    if (safe == n) return safe;
    if (cut_off) {
      // A sequence split by the block's end, not a bad one: hand out what
      // precedes it, or read the rest of it first.
      if (safe > 0) return safe;
      want = n + 4;
      return std::nullopt;
    }
    if (!lenient_valid_) {
      // Looking ahead needs the rest of the input; a stream is kept from
      // here on only, and only now that it is needed.
      const char* before = chunk.data();
      source_->Spool();
      source_->Fill(n);
      if (source_->Pending().data() != before) return std::nullopt;
      lenient_valid_ = LenientlyValidFrom(source_->position() + safe);
    }
    if (lenient_valid_) {
      Switch(Mode::kLenient);
      return safe;
    }
    Switch(Mode::kBytes);  // the bytes are the text, all of them
    return n;
  }

  // ValidUtf8Prefix of the pending bytes, taking what the read ahead has
  // checked already as checked.
  ScanResult ValidPendingPrefix(std::string_view chunk) const {
    const CheckedRange checked = source_->checked();
    if (checked.end > checked.begin && checked.end <= chunk.size()) {
      auto head = ValidUtf8Prefix(chunk.substr(0, checked.begin));
      if (head.error != SequenceError::kNone) return head;
      auto tail = ValidUtf8Prefix(chunk.substr(checked.end));
      return {tail.error, checked.end + tail.position};
    }
    return ValidUtf8Prefix(chunk);
  }

  // Decides the code page of an unmarked file at its first byte above 0x7F,
  // `at` bytes into what is pending.
  void Resolve(std::size_t at) {
    // One byte past the sample tells whether a sequence its end cuts is
    // unfinished (more follows) or cut off by the end of the file.
    source_->Fill(at + kSampleSize + 1);
    const std::string_view sample = source_->Pending().substr(at, kSampleSize);
    auto [why, valid] = ValidUtf8Prefix(sample);
    const bool utf8 = why == SequenceError::kNone ||
                      (why == SequenceError::kCutOff && sample.size() - valid < 4 &&
                       Available() > at + sample.size());
    mode_ = Mode::kBytes;
    if (utf8) return;
    // Detection looks back from the byte to a line start, as it does
    // wherever it runs (DetectionSample); that line may have begun in a
    // block already handed out.
    const std::size_t from = at > kDetectionLookBack ? at - kDetectionLookBack : 0;
    std::string_view text = source_->Pending().substr(from, at - from + kSampleSize);
    std::string joined;
    if (at < kDetectionLookBack && !look_back_.empty()) {
      joined = look_back_;
      joined.append(text);
      text = joined;
    }
    format_.code_page =
        DetectCodePage(DetectionSample(text), {settings_.language, settings_.candidates});
    format_.origin = CodePageOrigin::kDetection;
    OpenCodePage(format_.code_page);
  }

  std::string_view NextLenient() {
    std::size_t want = block_;
    for (;;) {
      source_->Fill(want);
      const std::size_t n = Available();
      if (n == 0) return Flush();
      const bool end = source_->ended();
      units_.resize(n);
      std::size_t count = 0;
      const std::size_t used =
          DecodeLenientUtf8(source_->Pending(), end, units_.data(), count).position;
      units_.resize(count);
      if (used == 0 && !end) {
        want = n + 4;  // a sequence cut off by the block's end
        continue;
      }
      // Nothing used at the end would be a broken sequence, which the
      // validity check has ruled out; skip it rather than loop.
      source_->Use(used == 0 ? n : used);
      const std::string_view out = EncodeUnits();
      if (!out.empty()) return out;
    }
  }

  // UTF-16LE units, U+0000 included: a NUL is text like any other.
  std::string_view NextUtf16() {
    for (;;) {
      source_->Fill(2);
      const std::string_view pending = source_->Pending();
      std::size_t n = pending.size();
      if (n == 0) return Flush();
      if (n % 2 == 1 && !source_->ended()) --n;  // a unit split by the block
      units_.clear();
      AppendUtf16LeUnits(pending.substr(0, n), units_);
      source_->Use(n);
      const std::string_view out = EncodeUnits();
      if (!out.empty()) return out;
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
    return out_;
  }

  // The unit held back, at the end of the input.
  std::string_view Flush() {
    if (!held_) return {};
    units_.clear();
    return EncodeUnits();
  }

  bool AtEnd() {
    source_->Fill(1);
    return Available() == 0;
  }

  TextSettings settings_;
  const std::size_t block_;
  std::unique_ptr<ByteSource> source_;
  TextFormat format_;
  std::optional<CodePage> code_page_;
  Mode mode_ = Mode::kBytes;
  bool lenient_valid_ = false;  // the rest of the input decodes
  bool checked_end_ = false;    // the input was found unchanged at its end
  std::string look_back_;       // KeepLookBack
  std::u16string units_;
  char16_t held_unit_ = 0;
  bool held_ = false;
  std::string out_;
};

TextReader::TextReader(const std::string& path, const TextSettings& settings)
    : TextReader(settings.reading.open ? settings.reading.open(path)
                                       : OpenByteSource(path, settings.reading),
                 settings) {}
TextReader::TextReader(std::unique_ptr<ByteSource> source, const TextSettings& settings)
    : impl_(std::make_unique<Impl>(std::move(source), settings)) {}
TextReader::~TextReader() = default;
const TextFormat& TextReader::format() const { return impl_->format(); }
const CodePage& TextReader::code_page() const { return impl_->code_page(); }
TextBlock TextReader::Next() { return impl_->Next(); }
std::uint64_t TextReader::consumed() const { return impl_->source().consumed(); }
std::uint64_t TextReader::size() const { return impl_->source().size(); }
FileId TextReader::file_id() const { return impl_->source().id(); }
void TextReader::CheckUnchanged() const { impl_->source().CheckUnchanged(); }
bool TextReader::provisional() const { return impl_->provisional(); }

std::string TextReader::ReadAll() {
  std::string text;
  if (size() > 0) text.reserve(static_cast<std::size_t>(size()));
  for (TextBlock block; !(block = Next()).empty();) text.append(block.text);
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
