// Text files that carry a byte-order mark, read and written by a program
// that holds its text as 8-bit text of a code page.
#ifndef DORNIS_FILEUTIL_TEXT_FORMAT_H_
#define DORNIS_FILEUTIL_TEXT_FORMAT_H_

#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/env.h"

namespace dornis {

// Why a text file could not be read or written (see platform/reason.h).
inline constexpr char kReasonCannotOpenFile[] = "无法打开文件 \"%1\": %2";
inline constexpr char kReasonCannotCreateFile[] = "无法建立文件 \"%1\": %2";

// The kind of a text file, told by its first two bytes.
enum class TTextFormat {
  tfANSI,              // no mark: 8-bit text of the code page
  tfUnicode,           // FF FE: UTF-16, little-endian
  tfUnicodeBigEndian,  // FE FF: UTF-16, big-endian
  tfUtf8,              // EF BB: the first two bytes of the UTF-8 mark
};

// The UTF-8 mark.
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The kind of a file whose content starts with `head`. Only the first two
// bytes count; fewer than two bytes is tfANSI.
TTextFormat TextFormatOf(std::string_view head);

// The kind of the file `file_name`. Throws Error naming the file when it
// does not exist or cannot be read.
TTextFormat GetTextFormat(const std::string& file_name,
                          Env* env = Env::Default());

// The text of a UTF-8 file in `code_page`. With `skip_mark` the file must
// start with the UTF-8 mark, which is left out; a file that does not is
// read as empty text. The decoding takes characters of one to three bytes
// only: a byte of 0x80 or above is followed by one byte of 0x80-0xBF, or by
// two when its bit 0x20 is set. Any other content (a byte of another code
// page, a sequence cut short, a four-byte character) makes the whole result
// empty. Characters `code_page` cannot hold become '?'.
// A missing file is empty text; throws Error naming the file when an
// existing one cannot be read.
std::string ReadUtf8Text(const std::string& file_name, bool skip_mark,
                         CodePage code_page, Env* env = Env::Default());

// Writes `text` (of `code_page`) to `file_name` as UTF-8, after the mark
// when `with_mark`. Empty text writes nothing: the file is neither created
// nor changed. Throws Error naming the file when it cannot be written.
void WriteUtf8Text(const std::string& file_name, std::string_view text,
                   bool with_mark, CodePage code_page,
                   Env* env = Env::Default());

// The whole content of `file_name`. Throws Error naming the file, with the
// system's reason, when it cannot be opened or read.
std::string LoadFile(const std::string& file_name, Env* env = Env::Default());
// Writes `data` as the whole of `file_name`, in one step (Env::ReplaceFile:
// the old content stays whole until the new one is complete). Throws Error
// naming the file, with the system's reason, when it cannot be written.
void SaveFile(const std::string& file_name, std::string_view data,
              Env* env = Env::Default());

// The text of a list (the domain list, the statements) as the operator's
// editor saved it, in `code_page`: after a UTF-8 mark, UTF-8; after a
// UTF-16 mark (FF FE little-endian, FE FF big-endian), UTF-16; without a
// mark, UTF-8 when all of it is valid UTF-8, otherwise text of `code_page`
// as it stands. The mark is never part of the text. A character
// `code_page` cannot hold becomes '?'. UTF-16 that is not valid (an odd
// count of bytes, a lone surrogate) is taken as it stands, too.
std::string DecodeListText(std::string_view bytes, CodePage code_page);

// UTF-16 bytes (without their mark) as UTF-8. False, with *utf8 unspecified,
// when the bytes are not UTF-16: an odd count or a lone surrogate.
bool Utf16ToUtf8(std::string_view utf16, bool big_endian, std::string* utf8);
// UTF-8 as UTF-16 bytes without a mark. Each invalid byte becomes U+FFFD.
std::string Utf8ToUtf16(std::string_view utf8, bool big_endian);

}  // namespace dornis

#endif  // DORNIS_FILEUTIL_TEXT_FORMAT_H_
