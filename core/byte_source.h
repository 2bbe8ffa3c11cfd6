// The bytes under a TextReader: buffering, reading ahead, and spooling of
// inputs that cannot be read twice.
//
// A TextReader decides what its bytes mean; a ByteSource only fetches
// them. Tests put a source of their own under a reader (one that fails on
// cue, say) to see what every job does with a read that goes wrong.
//
// File-system failures throw FileError.
#ifndef KELVRA_CORE_BYTE_SOURCE_H_
#define KELVRA_CORE_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/file_io.h"

namespace kelvra {

class ByteSource;

// How a reader reads. Every job takes these with its TextSettings.
struct ReaderOptions {
  static constexpr std::size_t kDefaultBlock = std::size_t{512} << 10;
  // The most bytes a block is read in; the text handed out comes in blocks
  // of about this size. Tests use tiny blocks to put every edge of a text
  // at a block boundary.
  std::size_t block_size = kDefaultBlock;
  // A regular file larger than a block is read one block ahead on a second
  // thread when blocks are large enough for a read to cost more than
  // handing a block over (64 KiB and more), or always with this set, so
  // that tests put the hand-over at every edge too.
  bool always_read_ahead = false;
  // Where the bytes of a named input come from (none: the file itself).
  // Tests put sources here that fail, or find the input changed, on cue.
  std::function<std::unique_ptr<ByteSource>(const std::string& path)> open;
};

// What a check run beside a read ahead found in a block: [begin, end) of
// it passed.
struct CheckedRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};
// Run on the reading thread over each block read ahead, while the block is
// in that core's cache.
using BlockCheck = std::function<CheckedRange(std::string_view block)>;

// Bytes read front to back. Pending() are read and not yet used; Use()
// gives them up.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads until at least `want` bytes are pending or the input ends.
  virtual void Fill(std::size_t want) = 0;
  // The pending bytes; valid until the next Fill() or Spool().
  virtual std::string_view Pending() const = 0;
  virtual void Use(std::size_t n) = 0;
  // True once the input has ended: nothing follows what is pending.
  virtual bool ended() const = 0;

  // Makes the rest of the input readable at any offset (ReadAt); pending
  // bytes stay pending. Inputs that cannot be read twice are copied to an
  // unnamed temporary file here, to their end.
  virtual void Spool() = 0;
  // Reads up to `n` bytes at `offset` of the (spooled) input without
  // disturbing what is pending. Returns 0 only at the end. REQUIRES:
  // Spool() has run.
  virtual std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t n) = 0;
  // Where the first pending byte lies, as an offset for ReadAt().
  virtual std::uint64_t position() const = 0;

  // From here on the input is only read on: it may be read ahead, with
  // `check` run over each block so read (none: no check). May be called
  // again to change the check.
  virtual void ReadOn(BlockCheck check) = 0;
  // The part of Pending() that the check has passed (empty when none).
  virtual CheckedRange checked() const = 0;

  // Input bytes used so far, and the input's size (0 when unknown).
  virtual std::uint64_t consumed() const = 0;
  virtual std::uint64_t size() const = 0;
  // The identity of the input itself (not of a spool).
  virtual FileId id() const = 0;
  // Throws "Stream read error" when the input is no longer what was read:
  // its size, modification time or the file its name leads to changed
  // since it was opened.
  virtual void CheckUnchanged() const = 0;
};

// The input `path` names ("-" is standard input). Throws the open error.
std::unique_ptr<ByteSource> OpenByteSource(const std::string& path, const ReaderOptions& options);

}  // namespace kelvra

#endif  // KELVRA_CORE_BYTE_SOURCE_H_
