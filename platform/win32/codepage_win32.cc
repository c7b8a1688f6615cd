// Code pages through the system's own conversions (MultiByteToWideChar and
// WideCharToMultiByte), with the same results as the POSIX build where the
// system's defaults differ: a byte that is no character becomes U+FFFD, a
// character the code page lacks becomes '?', never a look-alike.

#include <string>

#include "platform/codepage.h"
#include "platform/win32/win32_util.h"

namespace dornis {

namespace {

using win32::FromWide;
using win32::ToWide;

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

}  // namespace

CodePage CodePage::System() { return CodePage(::GetACP()); }

bool CodePage::IsLeadByte(unsigned char b) const {
  if (id_ == kUtf8) return false;
  return ::IsDBCSLeadByteEx(id_, b) != 0;
}

std::string CodePage::ToUtf8(std::string_view text) const {
  if (id_ == kUtf8) return std::string(text);
  std::wstring wide;
  if (ToWide(text, &wide, id_)) return FromWide(wide, CP_UTF8);
  // Character by character: a two-byte character that does not convert is
  // one U+FFFD, as is every other byte that does not.
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (size_t i = 0; i < text.size();) {
    size_t n = IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
    if (ToWide(text.substr(i, n), &wide, id_)) {
      out += FromWide(wide, CP_UTF8);
    } else {
      out += kReplacement;
    }
    i += n;
  }
  return out;
}

std::string CodePage::FromUtf8(std::string_view utf8) const {
  std::string out;
  std::wstring wide;
  if (IsValidUtf8(utf8)) {
    if (id_ == kUtf8) return std::string(utf8);
    bool lossless;
    if (ToWide(utf8, &wide, CP_UTF8)) {
      out = FromWide(wide, id_, &lossless);
      if (lossless) return out;
      out.clear();
    }
  }
  // Sequence by sequence, so that each character the code page lacks and
  // each byte of an invalid sequence is one '?'.
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    size_t n = Utf8SequenceLength(utf8);
    bool lossless = false;
    std::string c;
    if (n == 0) {
      n = 1;
    } else if (id_ == kUtf8) {
      c = std::string(utf8.substr(0, n));
      lossless = true;
    } else if (ToWide(utf8.substr(0, n), &wide, CP_UTF8)) {
      c = FromWide(wide, id_, &lossless);
    }
    out += lossless && !c.empty() ? c : "?";
    utf8.remove_prefix(n);
  }
  return out;
}

bool CodePage::CanHold(std::string_view utf8) const {
  if (!IsValidUtf8(utf8)) return false;
  if (id_ == kUtf8 || utf8.empty()) return true;
  std::wstring wide;
  bool lossless = false;
  if (!ToWide(utf8, &wide, CP_UTF8)) return false;
  FromWide(wide, id_, &lossless);
  return lossless;
}

}  // namespace dornis
