/*
 * Scans text in a code page from left to right and builds the result in a separate string, so
 * inserted values are never scanned. A match appends its value and jumps past the matched text;
 * anything else is copied one whole character at a time, which keeps the scan on character
 * boundaries. The functions share no state, and counters are added to, not reset.
 */
#include "provisioning/text_replace.h"

namespace dornis {

std::string ReplaceAll(std::string_view text, std::string_view pattern,
                       std::string_view value, CodePage code_page,
                       size_t* count) {
  // An empty pattern would match everywhere and advance i by 0, so the loop would never end.
  if (pattern.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, pattern.size(), pattern) == 0) {
      out += value;
      i += pattern.size();
      if (count != nullptr) ++*count;
      continue;
    }
    // A lead byte takes the byte after it along, so a match can never start
    // inside a two-byte character.
    size_t step = code_page.IsLeadByte(static_cast<unsigned char>(text[i])) &&
                          i + 1 < text.size()
                      ? 2
                      : 1;
    out.append(text, i, step);
    i += step;
  }
  return out;
}

namespace {

// The length of the character at text[i]: 2 for a lead byte with a byte
// after it, else 1.
size_t CharSize(std::string_view text, size_t i, CodePage code_page) {
  // A lead byte that ends the text counts as 1, so i plus the size never passes the end.
  return code_page.IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()
             ? 2
             : 1;
}

}  // namespace

std::string ReplaceEach(std::string_view text, std::initializer_list<TReplacement> patterns,
                        CodePage code_page) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const TReplacement* best = nullptr;
    for (const TReplacement& r : patterns) {
      // With "ab" and "abc" at "abcd", "abc" wins; of equal patterns the first listed wins.
      if (!r.pattern.empty() && text.compare(i, r.pattern.size(), r.pattern) == 0 &&
          (best == nullptr || r.pattern.size() > best->pattern.size())) {
        best = &r;
      }
    }
    if (best != nullptr) {
      out += best->value;
      i += best->pattern.size();
      if (best->count != nullptr) ++*best->count;
      continue;
    }
    const size_t step = CharSize(text, i, code_page);
    out.append(text, i, step);
    i += step;
  }
  return out;
}

std::string ReplaceBetween(std::string_view text, std::string_view before,
                           std::string_view after, std::string_view value,
                           CodePage code_page, size_t* count) {
  // With both marks empty, i would never advance.
  if (before.empty() || after.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, before.size(), before) == 0) {
      // The first `after` behind it, on its line.
      size_t j = i + before.size();
      while (j < text.size() && text[j] != '\r' && text[j] != '\n' &&
             text.compare(j, after.size(), after) != 0) {
        j += CharSize(text, j, code_page);
      }
      // The search also stops at a line break or the end, so the mark is checked again.
      if (j < text.size() && text.compare(j, after.size(), after) == 0) {
        out.append(before);
        out.append(value);
        out.append(after);
        // A closing mark cannot open the next match: with "|" as both marks and value "X", "|a|b|"
        // becomes "|X|b|".
        i = j + after.size();
        if (count != nullptr) ++*count;
        continue;
      }
    }
    // An unclosed `before` passes only its first character here, so the next position is still
    // tried.
    const size_t step = CharSize(text, i, code_page);
    out.append(text, i, step);
    i += step;
  }
  return out;
}

}  // namespace dornis
