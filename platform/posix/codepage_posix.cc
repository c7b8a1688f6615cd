// Code pages through glibc's iconv.

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/codepage.h"

namespace dornis {

namespace {

// The iconv name of a Windows code page.
std::string IconvName(unsigned id) {
  switch (id) {
    case CodePage::kUtf8:
      return "UTF-8";
    case 20127:
      return "ASCII";
    case 28591:
      return "ISO-8859-1";
    default:
      return "CP" + std::to_string(id);
  }
}

// Owns one iconv descriptor.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(::iconv_open(to.c_str(), from.c_str())) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `in`; at each input that does not convert, `on_bad` is told how
  // many bytes are left and returns how many to skip after appending its
  // replacement to `out`.
  template <typename OnBad>
  void Run(std::string_view in, std::string* out, OnBad on_bad) {
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[4096];
    while (left > 0) {
      char* dst = buf;
      size_t room = sizeof buf;
      // iconv moves `src` and `left` forward itself. E2BIG only says that `buf` is full, so the
      // loop empties it and goes on; other errors mean input that does not convert.
      size_t r = ::iconv(cd_, &src, &left, &dst, &room);
      out->append(buf, static_cast<size_t>(dst - buf));
      if (r == static_cast<size_t>(-1) && errno != E2BIG) {
        // `on_bad` must return at least 1 and at most the size it was given: 0 would repeat the
        // same failure for ever, and more would wrap `left` round.
        size_t skip = on_bad(std::string_view(src, left), out);
        src += skip;
        left -= skip;
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
  }

 private:
  iconv_t cd_;
};

}  // namespace

CodePage CodePage::System() {
  // The empty name selects the locale of the environment. A locale object of its own is used, so
  // the process's global locale stays as it is; one that cannot be loaded counts as UTF-8.
  locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return CodePage(kUtf8);
  // Copied before freelocale, since the text may belong to the locale object.
  std::string cs = ::nl_langinfo_l(CODESET, loc);
  ::freelocale(loc);
  auto is = [&](const char* name) { return ::strcasecmp(cs.c_str(), name) == 0; };
  if (is("GBK") || is("GB2312") || is("EUC-CN") || is("CP936")) {
    return CodePage(kGbk);
  }
  if (is("BIG5")) return CodePage(950);
  if (is("SHIFT_JIS") || is("SJIS")) return CodePage(932);
  if (is("EUC-KR")) return CodePage(949);
  if (is("ISO-8859-1")) return CodePage(28591);
  if (cs.size() > 2 && ::strncasecmp(cs.c_str(), "CP", 2) == 0) {
    // "CP1251" gives 1251. Without digits after "CP" strtoul gives 0, and the name falls through
    // to UTF-8.
    unsigned id = static_cast<unsigned>(std::strtoul(cs.c_str() + 2, nullptr, 10));
    if (id != 0) return CodePage(id);
  }
  // UTF-8, and ASCII of the plain C locale, which UTF-8 contains.
  return CodePage(kUtf8);
}

bool CodePage::IsLeadByte(unsigned char b) const {
  switch (id_) {
    case 936:
    case 949:
    case 950:
      return b >= 0x81 && b <= 0xFE;
    case 932:
      // In 932 the bytes A0 to DF between the two ranges stand alone (half-width katakana among
      // them), so B1 is a whole character here but leads a pair in 936.
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    default:
      return false;
  }
}

std::string CodePage::ToUtf8(std::string_view text) const {
  if (id_ == kUtf8) return std::string(text);
  std::string out;
  // Two-byte characters mostly become three bytes in UTF-8: 100 bytes of Chinese text need about
  // 150.
  out.reserve(text.size() * 3 / 2);
  Converter conv("UTF-8", IconvName(id_));
  // When iconv does not know the code page, the bytes come back unchanged.
  if (!conv.ok()) return std::string(text);
  conv.Run(text, &out, [this](std::string_view rest, std::string* o) {
    o->append("\xEF\xBF\xBD");
    // A bad pair is skipped as a whole and gives one U+FFFD, so its second byte is not then read
    // as a character of its own.
    return IsLeadByte(static_cast<unsigned char>(rest[0])) && rest.size() > 1
               ? size_t{2}
               : size_t{1};
  });
  return out;
}

std::string CodePage::FromUtf8(std::string_view utf8) const {
  if (id_ == kUtf8) {
    // Even without a change of encoding the result is made valid UTF-8: each byte that starts no
    // valid sequence becomes '?', so the bytes 61 FF 62 give "a?b".
    if (IsValidUtf8(utf8)) return std::string(utf8);
    std::string out;
    while (!utf8.empty()) {
      size_t n = Utf8SequenceLength(utf8);
      if (n == 0) {
        out += '?';
        n = 1;
      } else {
        out.append(utf8.substr(0, n));
      }
      utf8.remove_prefix(n);
    }
    return out;
  }
  std::string out;
  out.reserve(utf8.size());
  Converter conv(IconvName(id_), "UTF-8");
  if (!conv.ok()) return std::string(utf8);
  conv.Run(utf8, &out, [](std::string_view rest, std::string* o) {
    o->push_back('?');
    size_t n = Utf8SequenceLength(rest);
    return n == 0 ? size_t{1} : n;
  });
  return out;
}

bool CodePage::CanHold(std::string_view utf8) const {
  if (!IsValidUtf8(utf8)) return false;
  if (id_ == kUtf8) return true;
  Converter conv(IconvName(id_), "UTF-8");
  if (!conv.ok()) return false;
  bool ok = true;
  std::string out;
  conv.Run(utf8, &out, [&ok](std::string_view rest, std::string*) {
    ok = false;
    // Skipping all that is left ends Run at the first failure, as the answer is then known.
    return rest.size();
  });
  return ok;
}

}  // namespace dornis
