// Pieces of SQL text built from names and values: quoted identifiers and
// literals, and the moving of a definition from one database to another.
// Text is 8-bit, in the connection's character set.
#ifndef DORNIS_MYSQL_SQL_TEXT_H_
#define DORNIS_MYSQL_SQL_TEXT_H_

#include <string>
#include <string_view>

namespace dornis {

// The Windows code page number of the server's character set `charset`
// ("utf8mb4" is 65001, "gbk" 936), 0 for one without a counterpart here.
unsigned CodePageOfCharacterSet(std::string_view charset);

// `name` as an identifier: in backquotes, a backquote inside doubled.
std::string QuoteIdentifier(std::string_view name);

// `text` as a string literal, quotes and backslashes doubled: for a session
// whose SQL mode lacks NO_BACKSLASH_ESCAPES (in that mode a backslash stands
// for itself, and the literal would hold two of each; it could still not
// end early).
std::string QuoteString(std::string_view text);

// `bytes` as a hexadecimal literal (X'..'), a binary string that no
// character set conversion touches. Empty bytes give X''.
std::string HexLiteral(std::string_view bytes);

// The definition `sql` (of a view, routine, trigger or event, as the server
// shows it) with every reference to database `from` made a reference to
// `to`: a name, quoted or not, equal to `from` and followed by a dot (blanks
// may come between) that is not itself part of a longer qualified name.
// String literals and comments are left as they are.
std::string ReplaceSchemaReferences(std::string_view sql, std::string_view from,
                                    std::string_view to);

}  // namespace dornis

#endif  // DORNIS_MYSQL_SQL_TEXT_H_
