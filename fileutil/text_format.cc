/*
 * Converts text between a code page's 8-bit form, UTF-8 and UTF-16, and moves it to and from
 * files. UTF-8 is the middle form: UTF-16 input is turned into UTF-8 before CodePage sees it.
 * Reads and writes go through LoadFile and SaveFile, which turn the environment's IOError into an
 * Error naming the file. The two readers treat bad input differently: ReadUtf8Text gives empty
 * text, while DecodeListText hands the bytes back unchanged.
 */
#include "fileutil/text_format.h"

#include "platform/error.h"
#include "platform/reason.h"

namespace dornis {

namespace {

// Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and break the
// comparisons and shifts below.
unsigned char ByteAt(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// Picks the shortest form for `ch`: U+20AC goes out as E2 82 AC. Surrogates are not checked here,
// so callers must replace or combine them first.
void AppendUtf8(char32_t ch, std::string* out) {
  if (ch < 0x80) {
    out->push_back(static_cast<char>(ch));
  } else if (ch < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (ch >> 6)));
    out->push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else if (ch < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (ch >> 12)));
    out->push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (ch >> 18)));
    out->push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
}

// The standard UTF-8 character at the start of `s`: its length, with the
// character in *ch, or 0 when no valid sequence starts there.
size_t DecodeUtf8(std::string_view s, char32_t* ch) {
  size_t n = Utf8SequenceLength(s);
  if (n == 0) return 0;
  // Indexed by sequence length: the bits of the lead byte that belong to the character.
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = ByteAt(s, 0) & kLeadBits[n];
  for (size_t i = 1; i < n; ++i) value = (value << 6) | (ByteAt(s, i) & 0x3F);
  *ch = value;
  return n;
}

// The decoding ReadUtf8Text promises: characters of one to three bytes,
// where a byte of 0x80 or above takes one following byte of 0x80-0xBF, or
// two when its bit 0x20 is set. The result is standard UTF-8 with each
// surrogate value made '?'. False when a following byte is missing or out
// of range.
bool DecodeOneToThreeBytes(std::string_view in, std::string* utf8) {
  for (size_t i = 0; i < in.size();) {
    unsigned char c = ByteAt(in, i++);
    if (c < 0x80) {
      utf8->push_back(static_cast<char>(c));
      continue;
    }
    // A four-byte character fails through this rule: F0 9F 98 80 takes F0 with two following
    // bytes, then 80 counts as a new lead whose own following byte is missing.
    int following = (c & 0x20) ? 2 : 1;
    char32_t value = c & (following == 2 ? 0x0F : 0x1F);
    for (int k = 0; k < following; ++k, ++i) {
      if (i >= in.size() || (ByteAt(in, i) & 0xC0) != 0x80) return false;
      value = (value << 6) | (ByteAt(in, i) & 0x3F);
    }
    if (value >= 0xD800 && value <= 0xDFFF) {
      utf8->push_back('?');
    } else {
      AppendUtf8(value, utf8);
    }
  }
  return true;
}

void AppendUtf16Unit(char16_t unit, bool big_endian, std::string* out) {
  char hi = static_cast<char>(unit >> 8);
  char lo = static_cast<char>(unit & 0xFF);
  out->push_back(big_endian ? hi : lo);
  out->push_back(big_endian ? lo : hi);
}

}  // namespace

TTextFormat TextFormatOf(std::string_view head) {
  if (head.size() < 2) return TTextFormat::tfANSI;
  // The two bytes are joined in file order, so FF FE gives 0xFFFE whatever the host's byte order.
  switch (ByteAt(head, 0) << 8 | ByteAt(head, 1)) {
    case 0xFFFE:
      return TTextFormat::tfUnicode;
    case 0xFEFF:
      return TTextFormat::tfUnicodeBigEndian;
    case 0xEFBB:
      return TTextFormat::tfUtf8;
    default:
      return TTextFormat::tfANSI;
  }
}

TTextFormat GetTextFormat(const std::string& file_name, Env* env) {
  return TextFormatOf(LoadFile(file_name, env));
}

std::string ReadUtf8Text(const std::string& file_name, bool skip_mark,
                         CodePage code_page, Env* env) {
  // Tested first because LoadFile would throw for a missing file, which here counts as empty text.
  if (!env->FileExists(file_name)) return std::string();
  std::string data = LoadFile(file_name, env);
  std::string_view content = data;
  if (skip_mark) {
    if (!content.starts_with(kUtf8Mark)) return std::string();
    content.remove_prefix(kUtf8Mark.size());
  }
  std::string utf8;
  // On failure `utf8` may already hold the characters before the bad byte; they are dropped, so no
  // partial text gets out.
  if (!DecodeOneToThreeBytes(content, &utf8)) return std::string();
  return code_page.FromUtf8(utf8);
}

void WriteUtf8Text(const std::string& file_name, std::string_view text,
                   bool with_mark, CodePage code_page, Env* env) {
  if (text.empty()) return;
  std::string data = with_mark ? std::string(kUtf8Mark) : std::string();
  data += code_page.ToUtf8(text);
  SaveFile(file_name, data, env);
}

std::string LoadFile(const std::string& file_name, Env* env) {
  try {
    return env->ReadFile(file_name);
  } catch (const IOError& e) {
    throw Error(Compose(kReasonCannotOpenFile, {file_name, e.system_text()}));
  }
}

void SaveFile(const std::string& file_name, std::string_view data, Env* env) {
  try {
    env->ReplaceFile(file_name, data);
  } catch (const IOError& e) {
    throw Error(Compose(kReasonCannotCreateFile, {file_name, e.system_text()}));
  }
}

std::string DecodeListText(std::string_view bytes, CodePage code_page) {
  // The whole three-byte mark is tested before TextFormatOf, which answers tfUtf8 on EF BB alone.
  // Bytes with only those two go on to the validity test below.
  if (bytes.starts_with(kUtf8Mark)) {
    bytes.remove_prefix(kUtf8Mark.size());
    return code_page.FromUtf8(bytes);
  }
  const TTextFormat format = TextFormatOf(bytes);
  if (format == TTextFormat::tfUnicode || format == TTextFormat::tfUnicodeBigEndian) {
    std::string utf8;
    if (Utf16ToUtf8(bytes.substr(2), format == TTextFormat::tfUnicodeBigEndian, &utf8)) {
      return code_page.FromUtf8(utf8);
    }
    return std::string(bytes);
  }
  if (IsValidUtf8(bytes)) return code_page.FromUtf8(bytes);
  return std::string(bytes);
}

bool Utf16ToUtf8(std::string_view utf16, bool big_endian, std::string* utf8) {
  if (utf16.size() % 2 != 0) return false;
  auto unit = [&](size_t i) -> char16_t {
    unsigned char a = ByteAt(utf16, 2 * i);
    unsigned char b = ByteAt(utf16, 2 * i + 1);
    return static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  };
  size_t count = utf16.size() / 2;
  utf8->clear();
  utf8->reserve(utf16.size());
  for (size_t i = 0; i < count; ++i) {
    char32_t ch = unit(i);
    // A low surrogate met here has no high one before it, since a proper pair is consumed whole
    // below.
    if (ch >= 0xDC00 && ch <= 0xDFFF) return false;
    if (ch >= 0xD800 && ch <= 0xDBFF) {
      if (i + 1 >= count) return false;
      char32_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      ch = 0x10000 + ((ch - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    AppendUtf8(ch, utf8);
  }
  return true;
}

std::string Utf8ToUtf16(std::string_view utf8, bool big_endian) {
  std::string out;
  // Enough for any input: one byte yields at most two, and a four-byte character yields four.
  out.reserve(utf8.size() * 2);
  while (!utf8.empty()) {
    char32_t ch;
    size_t n = DecodeUtf8(utf8, &ch);
    if (n == 0) {
      // Skipping just one byte keeps the loop moving and lets a valid character right after the
      // bad byte still be decoded.
      ch = 0xFFFD;
      n = 1;
    }
    utf8.remove_prefix(n);
    // The reverse of the pairing in Utf16ToUtf8: U+1F600 less 0x10000 is 0xF600, which splits into
    // D83D and DE00.
    if (ch >= 0x10000) {
      AppendUtf16Unit(static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10)),
                      big_endian, &out);
      AppendUtf16Unit(static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF)),
                      big_endian, &out);
    } else {
      AppendUtf16Unit(static_cast<char16_t>(ch), big_endian, &out);
    }
  }
  return out;
}

}  // namespace dornis
