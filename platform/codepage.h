// 8-bit text in a code page, as the program holds all its text. Code that
// depends on the code page takes it as a value, so that tests can pin one
// (936, Simplified Chinese) whatever the machine's locale is.
#ifndef DORNIS_PLATFORM_CODEPAGE_H_
#define DORNIS_PLATFORM_CODEPAGE_H_

#include <string>
#include <string_view>

namespace dornis {

class CodePage {
 public:
  static constexpr unsigned kUtf8 = 65001;
  static constexpr unsigned kGbk = 936;

  explicit constexpr CodePage(unsigned id) : id_(id) {}

  // The system code page. On Linux it is the locale's charset: 65001 for
  // UTF-8 (and for the plain C locale, whose ASCII is a subset of it), 936
  // for GBK and GB2312, otherwise the number of a "CPnnnn" or "ISO-8859-n"
  // charset's Windows counterpart where there is one.
  static CodePage System();

  unsigned id() const { return id_; }

  // True when `b` starts a two-byte character (936: 0x81 to 0xFE). UTF-8
  // and single-byte code pages have none.
  bool IsLeadByte(unsigned char b) const;

  // Text of this code page as UTF-8. A byte that does not convert (a lone
  // lead byte at the end, say) becomes U+FFFD.
  std::string ToUtf8(std::string_view text) const;
  // UTF-8 as text of this code page. Characters the code page cannot hold
  // become its default character '?'; so does each byte of an invalid
  // sequence.
  std::string FromUtf8(std::string_view utf8) const;
  // True when every character of `utf8` exists in this code page (and the
  // text is valid UTF-8).
  bool CanHold(std::string_view utf8) const;

  friend bool operator==(CodePage a, CodePage b) { return a.id_ == b.id_; }

 private:
  unsigned id_;
};

// The length of the standard UTF-8 sequence at the start of `s` (one to four
// bytes; no overlong form, surrogate or value beyond U+10FFFF), 0 when `s`
// does not start with one.
size_t Utf8SequenceLength(std::string_view s);

// True when all of `text` is standard UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace dornis

#endif  // DORNIS_PLATFORM_CODEPAGE_H_
