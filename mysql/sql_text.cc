/*
 * Builds and rewrites SQL text one byte at a time, with no state kept between calls. The quoting
 * functions wrap a value in its delimiters and double or encode certain bytes inside.
 * ReplaceSchemaReferences is a small scanner: each turn takes one token (literal, comment, quoted
 * name, bare run or single byte) and copies it unchanged, unless it is the wanted database name
 * before a dot, which is written through QuoteIdentifier. LiteralEnd and CommentEnd tell it where
 * the longer tokens stop.
 */
#include "mysql/sql_text.h"

namespace dornis {

unsigned CodePageOfCharacterSet(std::string_view charset) {
  static constexpr struct {
    std::string_view name;
    unsigned code_page;
  } kSets[] = {
      {"utf8mb4", 65001}, {"utf8mb3", 65001}, {"utf8", 65001},
      {"gbk", 936},       {"gb2312", 936},    {"big5", 950},
      {"sjis", 932},      {"cp932", 932},     {"euckr", 949},
      {"latin1", 1252},   {"ascii", 20127},   {"cp1250", 1250},
      {"cp1251", 1251},   {"cp1256", 1256},   {"cp1257", 1257},
  };
  // The match is byte for byte, so "UTF8MB4" in capitals finds nothing and gives 0.
  for (const auto& set : kSets) {
    if (set.name == charset) return set.code_page;
  }
  return 0;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string quoted = "`";
  for (char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  return quoted + "`";
}

std::string QuoteString(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') quoted += c;
    quoted += c;
  }
  return quoted + "'";
}

std::string HexLiteral(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string literal = "X'";
  for (char c : bytes) {
    // A plain char may be signed, and a byte from 0x80 up would then give a negative index. As
    // unsigned, 0xE4 gives 'E' and then '4'.
    const auto b = static_cast<unsigned char>(c);
    literal += kDigits[b >> 4];
    literal += kDigits[b & 15];
  }
  return literal + "'";
}

namespace {

bool IsIdentifierByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '$' || c >= 0x80;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' ||
         c == '\v';
}

// The end of the string literal that starts at `begin` (its quote).
size_t LiteralEnd(std::string_view sql, size_t begin) {
  const char quote = sql[begin];
  size_t i = begin + 1;
  while (i < sql.size()) {
    if (sql[i] == '\\') {
      // This may step past the end when a backslash is the last byte. The loop then stops, and the
      // size is returned instead of `i`, as for any unclosed literal.
      i += 2;
    } else if (sql[i] == quote) {
      if (i + 1 < sql.size() && sql[i + 1] == quote) {
        i += 2;
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  return sql.size();
}

// The end of the comment that starts at `begin`, or `begin` when none does.
// A versioned comment (/*! ... */, /*M! ... */) holds SQL and is no comment.
size_t CommentEnd(std::string_view sql, size_t begin) {
  std::string_view rest = sql.substr(begin);
  if (rest.starts_with("/*") && !rest.starts_with("/*!") &&
      !rest.starts_with("/*M!")) {
    size_t close = sql.find("*/", begin + 2);
    return close == std::string_view::npos ? sql.size() : close + 2;
  }
  // Two dashes need a blank, a control byte or the end of the text after them: "5--3" is
  // arithmetic and stays code.
  bool line = rest.starts_with("#") ||
              (rest.starts_with("--") &&
               (rest.size() == 2 || IsBlank(rest[2]) ||
                static_cast<unsigned char>(rest[2]) < 0x20));
  if (!line) return begin;
  size_t newline = sql.find('\n', begin);
  return newline == std::string_view::npos ? sql.size() : newline + 1;
}

}  // namespace

std::string ReplaceSchemaReferences(std::string_view sql, std::string_view from,
                                    std::string_view to) {
  std::string out;
  out.reserve(sql.size());
  // Whether the last token was a dot: a name right after one is a table's
  // or a column's, never a database's.
  bool after_dot = false;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    size_t end = i;
    std::string name;
    bool is_name = false;
    if (c == '\'' || c == '"') {
      end = LiteralEnd(sql, i);
    } else if ((end = CommentEnd(sql, i)) != i) {
      out.append(sql.substr(i, end - i));
      i = end;
      continue;  // a comment changes nothing about the dot before it
    } else if (c == '`') {
      end = i + 1;
      while (end < sql.size()) {
        if (sql[end] == '`') {
          if (end + 1 < sql.size() && sql[end + 1] == '`') {
            // A doubled backquote is kept as one, so `name` holds the real name for the
            // comparison, while the copy below still takes the original bytes.
            name += '`';
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        name += sql[end++];
      }
      is_name = true;
    } else if (IsIdentifierByte(static_cast<unsigned char>(c))) {
      while (end < sql.size() &&
             IsIdentifierByte(static_cast<unsigned char>(sql[end]))) {
        ++end;
      }
      name = std::string(sql.substr(i, end - i));
      // A bare run of digits is a number, such as the 1 in "1.5", and cannot be a database. In
      // backquotes the same digits are a name.
      is_name = name.find_first_not_of("0123456789") != std::string::npos;
    } else {
      end = i + 1;
    }

    // With `from` "shop" and `to` "test", "shop.shop.id" becomes "`test`.shop.id": the second
    // "shop" follows a dot and stays.
    if (is_name && !after_dot && name == from) {
      size_t next = end;
      while (next < sql.size() && IsBlank(sql[next])) ++next;
      if (next < sql.size() && sql[next] == '.') {
        out += QuoteIdentifier(to);
        // Resumes at the end of the name, not at `next`, so the blanks and the dot are copied by
        // the following turns.
        i = end;
        after_dot = false;
        continue;
      }
    }
    out.append(sql.substr(i, end - i));
    // Blanks leave the flag alone, so in "a . b" the name b still counts as following the dot.
    if (!IsBlank(c)) after_dot = c == '.' && end == i + 1;
    i = end;
  }
  return out;
}

}  // namespace dornis
