// The two converter pages: character codes (TabSheet1) and case conversion
// (TabSheet2). Each turns its source box into its result box on every
// change of the source.
#ifndef KELVRA_UI_CONVERTER_PAGES_H_
#define KELVRA_UI_CONVERTER_PAGES_H_

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/codepage.h"
#include "ui/page.h"

class QMenu;

namespace kelvra::ui {

class ConverterPage : public Page {
 public:
  ConverterPage(TForm1& form, const CodePage& code_page, TextView* source);

  // Reads a dropped file into the source box.
  void Load(const std::string& path);
  // Reads the file shown again, in code page `number`.
  void Reopen(int number);
  // Rebuilds the result from the source (the source's change handler).
  void Change();
  // The page's entries of the source box's context menu.
  void AddMenuEntries(QMenu* menu);

  // What a conversion gives, for Show: bytes or a laid text.
  using Built = std::shared_ptr<const void>;

  // The code page of the source text: the last file's, or the working code
  // page for typed text and after the box has been emptied.
  const CodePage& code_page() const { return code_page_; }
  bool busy() const { return job_.running || Following(); }

 protected:
  // The conversion of a source text, to run on any thread: it holds
  // copies of everything it needs.
  virtual std::function<Built(const QString&)> Conversion() const = 0;
  // Puts a conversion's result into the result box.
  virtual void Show(const Built& built) = 0;
  // Where the result box can show the source live, it is made to and this
  // says yes: no conversion runs.
  virtual bool ShowLive() { return false; }
  // The live result box is still wrapping a new text.
  virtual bool Following() const { return false; }

 private:
  // A result follows its source: the conversion of a large text runs on a
  // worker, at most one at a time; changes while it runs are folded into
  // one more run with the latest text. Only the final text of a result
  // matters, so a stale result is never shown.
  struct ResultJob {
    std::uint64_t generation = 0;
    bool running = false;
    bool pending = false;
    std::function<Built(const QString&)> convert;
  };
  void StartJob();
  void Read(const std::string& path, const TextSettings& settings, bool again);
  void ShowCodePage();

  TextView* source_;
  CodePage code_page_;
  std::optional<ShownFile> file_;
  std::uint64_t loads_ = 0;
  ResultJob job_;
};

// TabSheet1: the byte values of the source (FormatByteValues). The result
// box holds the source's bytes and formats the rows it shows. Each
// character's bytes are its own in every code page here, so an edit of the
// source changes only the bytes of what it changed, in place, where the
// characters it measures map exactly; a whole new text, and an edit near
// characters without an exact mapping, is converted whole.
class CodesPage : public ConverterPage {
 public:
  CodesPage(TForm1& form, const CodePage& code_page);

 protected:
  std::function<Built(const QString&)> Conversion() const override;
  void Show(const Built& built) override;
  bool ShowLive() override { return live_; }

 private:
  void SourceEdited(qsizetype from, const QString& removed, qsizetype inserted);

  // The result box holds the bytes of the source's text as it is.
  bool live_ = false;
  // Where the last edit's bytes began: unit `cache_unit_` of the text
  // starts at byte `cache_byte_`. The next edit, usually close by, counts
  // from there instead of from the start.
  qsizetype cache_unit_ = 0;
  std::int64_t cache_byte_ = 0;
};

// TabSheet2: the source with its ASCII letters in upper or lower case, as
// m_d and m_x select. Where every unit below 0x80 is a character of its own
// (UTF-8, and any ASCII-based code page that holds the whole text exactly),
// the result box is a mirror of the source box that maps the letters as it
// shows them; otherwise the result is converted.
class CasePage : public ConverterPage {
 public:
  CasePage(TForm1& form, const CodePage& code_page);

 protected:
  std::function<Built(const QString&)> Conversion() const override;
  void Show(const Built& built) override;
  bool ShowLive() override;
  bool Following() const override;

 private:
  // Characters that CodePage::MeasureText counts as inexact or as escapes.
  std::int64_t Foreign(std::u16string_view text) const;
  // True when the source holds no such character (counted whole once per
  // text and code page, then followed edit by edit).
  bool HeldExactly();

  std::int64_t foreign_ = -1;  // unknown
  int foreign_page_ = 0;
};

}  // namespace kelvra::ui

#endif  // KELVRA_UI_CONVERTER_PAGES_H_
