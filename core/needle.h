// A text the user typed, kept in the code page of the text it is looked
// for in. Internal to the core's jobs.
#ifndef KELVRA_CORE_NEEDLE_H_
#define KELVRA_CORE_NEEDLE_H_

#include <string>
#include <string_view>

#include "core/codepage.h"

namespace kelvra {

class Needle {
 public:
  // Bytes given as they are: the same whatever the code page.
  static Needle Bytes(std::string_view bytes) {
    Needle needle;
    needle.bytes_ = bytes;
    needle.fixed_ = true;
    return needle;
  }
  // Typed text (CodePage::EncodeTyped), encoded for each code page asked.
  static Needle Typed(std::u16string_view typed) {
    Needle needle;
    needle.typed_ = typed;
    return needle;
  }

  // The bytes in `code_page`; re-encoded only when the code page changes.
  // Empty when the code page cannot hold the text (encodable() is false).
  const std::string& In(const CodePage& code_page) {
    if (fixed_ || code_page.number() == code_page_) return bytes_;
    code_page_ = code_page.number();
    encodable_ = code_page.EncodeTyped(typed_, bytes_);
    if (!encodable_) bytes_.clear();
    return bytes_;
  }
  bool encodable() const { return encodable_; }
  // True when the text is empty in every code page.
  bool empty() const { return fixed_ ? bytes_.empty() : typed_.empty(); }

 private:
  Needle() = default;
  std::string bytes_;
  std::u16string typed_;
  int code_page_ = 0;
  bool fixed_ = false;
  bool encodable_ = true;
};

}  // namespace kelvra

#endif  // KELVRA_CORE_NEEDLE_H_
