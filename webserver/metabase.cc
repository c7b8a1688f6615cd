/*
 * Keeps the metabase's keys in memory and records each change by appending a block of lines to the
 * file. Refresh brings the memory up to date, from the added bytes alone or through LoadWhole, and
 * either way Apply parses the text. Commit and Drop change the memory first and then write, as an
 * appended block or as a whole new file by Rewrite. Indexes of site numbers, unfinished sites and
 * comment hashes stand beside the table of keys and must change with it. Commit and Drop do not
 * look for other processes' changes, so the caller must hold the lock and call Refresh before
 * them.
 */
#include "webserver/metabase.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/path.h"
#include "platform/reason.h"
#include "webserver/reasons.h"

namespace dornis {

namespace {

// How many of the file's last bytes are kept in tail_. Refresh compares them with the file to tell
// one that was extended from one that was replaced.
constexpr size_t kTailBytes = 64;
// Repeated sections are dropped by a rewrite once they make up more than
// half of the file and at least this much.
constexpr uint64_t kMinDeadBytes = 64 * 1024;

const char kHeader[] =
    "# Web sites registered by Dornis: one [section] per key, each line\n"
    "# Name=type:value with type text, bool or array.\n";

// Makes the form under which keys_ holds a path: "W3SVC/1/Root" becomes "w3svc/1/root". ASCII
// letters alone change, so other bytes must match exactly.
std::string Folded(std::string_view path) {
  std::string folded(path);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Keeps a value on one line of the file, since readers split at LF before they undo escapes.
// ReadEscaped is the inverse.
void AppendEscaped(std::string* out, std::string_view text, bool quoted) {
  for (char c : text) {
    switch (c) {
      case '\\': *out += "\\\\"; break;
      case '\r': *out += "\\r"; break;
      case '\n': *out += "\\n"; break;
      // A quote ends an element of an array but means nothing in a plain text, so a"b is written
      // a\"b in an array and unchanged after "text:".
      case '"':
        *out += quoted ? "\\\"" : "\"";
        break;
      default: *out += c;
    }
  }
}

// Reads an escaped text from `*in` up to the end, or when `quoted` up to
// the closing quote (not consumed), into `*out` (null: only read over it).
// False on a bad escape.
bool ReadEscaped(std::string_view* in, bool quoted, std::string* out) {
  // The run of characters before the first escape, taken whole.
  size_t plain = 0;
  while (plain < in->size() && (*in)[plain] != '\\' && !(quoted && (*in)[plain] == '"')) {
    ++plain;
  }
  if (out != nullptr) out->append(in->data(), plain);
  in->remove_prefix(plain);
  while (!in->empty() && !(quoted && in->front() == '"')) {
    char c = in->front();
    in->remove_prefix(1);
    if (c != '\\') {
      if (out != nullptr) *out += c;
      continue;
    }
    // A backslash with nothing after it is a bad escape, as is one before a letter not listed
    // below.
    if (in->empty()) return false;
    char e = in->front();
    in->remove_prefix(1);
    switch (e) {
      case '\\': c = '\\'; break;
      case '"': c = '"'; break;
      case 'r': c = '\r'; break;
      case 'n': c = '\n'; break;
      default: return false;
    }
    if (out != nullptr) *out += c;
  }
  return true;
}

// "type:value" as FormatValue writes it, into `*value` (null: only checked).
// False when it is not one.
bool ParseValue(std::string_view in, Variant* value) {
  // An unescaped text may hold '=', quotes or commas, because everything after the prefix belongs
  // to it.
  if (in.substr(0, 5) == "text:") {
    in.remove_prefix(5);
    if (in.find('\\') == std::string_view::npos) {
      // Most texts hold nothing escaped: taken whole.
      if (value != nullptr) *value = Variant::Text(std::string(in));
      return true;
    }
    std::string text;
    if (!ReadEscaped(&in, /*quoted=*/false, value != nullptr ? &text : nullptr) ||
        !in.empty()) {
      return false;
    }
    if (value != nullptr) *value = Variant::Text(std::move(text));
    return true;
  }
  if (in == "bool:true" || in == "bool:false") {
    if (value != nullptr) *value = Variant::Bool(in == "bool:true");
    return true;
  }
  if (in.substr(0, 6) != "array:") return false;
  in.remove_prefix(6);
  std::vector<Variant> elements;
  bool first = true;
  // Reads array:"a","b" element by element. "array:" alone is an empty array, while a comma at the
  // end fails, because an opening quote must follow it.
  while (!in.empty()) {
    if (!first) {
      if (in.front() != ',') return false;
      in.remove_prefix(1);
    }
    first = false;
    if (in.empty() || in.front() != '"') return false;
    in.remove_prefix(1);
    std::string text;
    // Running out of input here means that the closing quote is missing.
    if (!ReadEscaped(&in, /*quoted=*/true, value != nullptr ? &text : nullptr) || in.empty()) {
      return false;
    }
    in.remove_prefix(1);
    if (value != nullptr) elements.push_back(Variant::Text(std::move(text)));
  }
  if (value != nullptr) *value = Variant::Array(std::move(elements));
  return true;
}

// Expects a value that IsStorable accepts: what is neither bool nor text is written as an array,
// and its elements as texts.
std::string FormatValue(const Variant& value) {
  if (value.is_bool()) return value.AsBool() ? "bool:true" : "bool:false";
  std::string out;
  if (value.is_text()) {
    out = "text:";
    AppendEscaped(&out, value.AsText(), /*quoted=*/false);
    return out;
  }
  out = "array:";
  for (size_t i = 0; i < value.AsArray().size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    AppendEscaped(&out, value.AsArray()[i].AsText(), /*quoted=*/true);
    out += '"';
  }
  return out;
}

// Calls `fn(name, line_start, line_end)` for each line of `body`.
template <typename Fn>
void ForEachLine(std::string_view body, Fn fn) {
  // The range given to `fn` leaves out the LF. A line without '=' is passed with the whole line as
  // its name.
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    fn(line.substr(0, line.find('=')), start, end);
    start = end + 1;
  }
}

// Sets the line of property `name` in `*body` to `line` (given without its
// LF), changing the body where it is.
void PutLineInPlace(std::string* body, std::string_view name, std::string_view line) {
  size_t start = 0;
  while (start < body->size()) {
    size_t end = body->find('\n', start);
    const bool last_without_break = end == std::string::npos;
    if (last_without_break) end = body->size();
    std::string_view held(body->data() + start, end - start);
    // The part before '=' is compared as a whole, so "Server" does not match a line
    // "ServerComment=text:x".
    if (NamesEqual(held.substr(0, held.find('=')), name)) {
      body->replace(start, end - start, line);
      if (last_without_break) *body += '\n';
      return;
    }
    start = end + 1;
  }
  body->append(line);
  *body += '\n';
}

// PutLineInPlace into a new text that takes no more memory than it needs:
// the metabase keeps one for every key.
void PutLine(std::string* body, std::string_view name, std::string_view line) {
  std::string out;
  out.reserve(body->size() + line.size() + 1);
  out.append(*body);
  PutLineInPlace(&out, name, line);
  *body = std::move(out);
}

// n for a path "W3SVC/<n>" (any case, n a site number), else 0.
size_t SiteNumber(std::string_view path) {
  // Six characters and one to nine digits, so the number is at most 999999999 and cannot overflow.
  // Refusing a leading 0 gives each site one spelling: "W3SVC/01" is not site 1, and 0 stays free
  // to mean "not a site".
  if (path.size() < 7 || path.size() > 15 ||
      !(path.compare(0, 6, "W3SVC/") == 0 || NamesEqual(path.substr(0, 6), "w3svc/")) ||
      path[6] == '0') {
    return 0;
  }
  size_t n = 0;
  for (char c : path.substr(6)) {
    // The '/' in "W3SVC/1/Root" ends up here, so keys below a site have no number.
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

uint64_t CountLines(std::string_view text) {
  return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// Returns an empty Variant when the name is missing or its value does not parse.
Variant GetPropertyLine(std::string_view body, std::string_view name) {
  // A body holds each name once (PutLine keeps it so).
  Variant value;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    // The length and the '=' are checked first, so names are compared just on lines whose name is
    // as long as the one sought.
    if (line.size() > name.size() && line[name.size()] == '=' &&
        SameName(line.substr(0, name.size()), name)) {
      ParseValue(line.substr(name.size() + 1), &value);
      break;
    }
    start = end + 1;
  }
  return value;
}

// Replaces the property's line or appends one. The value is not checked here, so ask IsStorable
// before.
void SetPropertyLine(std::string* body, std::string_view name, const Variant& value) {
  std::string line(name);
  line += '=';
  line += FormatValue(value);
  PutLine(body, name, line);
}

// Lines of `lines` win over those of the same name in `body`, and the other properties of `body`
// stay.
void MergePropertyLines(std::string* body, std::string_view lines) {
  ForEachLine(lines, [&](std::string_view name, size_t start, size_t end) {
    PutLine(body, name, lines.substr(start, end - start));
  });
}

// Arrays may hold texts only, not bools or further arrays, because FormatValue writes each element
// as a quoted text. An empty array is storable.
bool IsStorable(const Variant& value) {
  if (value.is_text() || value.is_bool()) return true;
  if (!value.is_array()) return false;
  for (const Variant& element : value.AsArray()) {
    if (!element.is_text()) return false;
  }
  return true;
}

// Reads nothing yet. The file is first opened by Refresh.
Metabase::Metabase(std::string file, SharedFile* files)
    : file_(std::move(file)), files_(files) {}

// `folded` must come from Folded. A key added here still has an empty path, which the caller fills
// in, and Apply recognises a new key by that.
MetabaseKey* Metabase::Lookup(const std::string& folded, bool add) {
  auto it = keys_.find(folded);
  if (it != keys_.end()) return &it->second;
  if (!add) return nullptr;
  it = keys_.try_emplace(folded).first;
  MetabaseKey& key = it->second;
  key.order = next_order_++;
  key.body = std::make_shared<const std::string>();
  key.number = SiteNumber(folded);
  if (key.number != 0) {
    // sites_ points at the entry inside keys_, so an entry must leave through Erase, which takes
    // it out of the indexes first.
    sites_[key.number] = &key;
    AddNumber(key.number);
  }
  return &key;
}

// runs_ maps the first number of each unbroken run of sites to its last, with neighbouring runs
// joined. With 1-3 and 5-6 held, adding 4 extends the left run to 6 and erases the right one,
// leaving 1-6.
void Metabase::AddNumber(size_t number) {
  auto next = runs_.upper_bound(number);
  const bool joins_left = next != runs_.begin() && std::prev(next)->second + 1 >= number;
  if (joins_left && std::prev(next)->second >= number) return;  // (there already)
  const bool joins_right = next != runs_.end() && next->first == number + 1;
  if (joins_left) {
    auto left = std::prev(next);
    left->second = joins_right ? next->second : number;
    if (joins_right) runs_.erase(next);
  } else if (joins_right) {
    // The run now starts one lower, and a map's key cannot be changed in place, so the run is
    // taken out and put in again.
    const size_t last = next->second;
    runs_.erase(next);
    runs_.emplace(number, last);
  } else {
    runs_.emplace(number, number);
  }
}

// Splits the run that holds the number: taking 4 out of 1-6 leaves 1-3 and 5-6. At either end of a
// run just one part remains, and a number not held changes nothing.
void Metabase::RemoveNumber(size_t number) {
  auto next = runs_.upper_bound(number);
  if (next == runs_.begin()) return;
  auto run = std::prev(next);
  if (run->second < number) return;
  const size_t first = run->first, last = run->second;
  runs_.erase(run);
  if (first < number) runs_.emplace(first, number - 1);
  if (number < last) runs_.emplace(number + 1, last);
}

// Keeps the key's flag and the set of unfinished numbers in step. Keys that are not sites have the
// flag alone.
void Metabase::SetUnfinished(MetabaseKey* key, bool unfinished) {
  key->unfinished = unfinished;
  if (key->number == 0) return;
  if (unfinished) {
    unfinished_.insert(key->number);
  } else {
    unfinished_.erase(key->number);
  }
}

// Call this after the key's body has changed. Unlist goes first because it finds the old entry by
// the old hash, which is overwritten below. A site without a text comment stays unlisted.
void Metabase::SummarizeComment(MetabaseKey* key) {
  if (key->number == 0) return;
  Unlist(key);
  Variant comment = GetPropertyLine(*key->body, "ServerComment");
  if (!comment.is_text()) return;
  key->comment_hash = std::hash<std::string_view>()(comment.AsText());
  key->listed = true;
  comment_sites_.emplace(key->comment_hash, key->number);
}

void Metabase::Unlist(MetabaseKey* key) {
  if (!key->listed) return;
  // Several sites may share a hash, so the entry to erase is picked by the site's number.
  auto [begin, end] = comment_sites_.equal_range(key->comment_hash);
  for (auto it = begin; it != end; ++it) {
    if (it->second == key->number) {
      comment_sites_.erase(it);
      break;
    }
  }
  key->listed = false;
}

// Prefers the lowest abandoned site below the first gap. With sites 1-4 and 2 unfinished, the
// result is 2 if `abandoned` says so, else 5.
size_t Metabase::FirstOpenSite(const std::function<bool(size_t)>& abandoned) const {
  const size_t gap = FirstGap();
  for (size_t n : unfinished_) {
    // The numbers come in ascending order, so from here on the gap is the lower choice.
    if (n >= gap) break;
    if (abandoned(n)) return n;
  }
  return gap;
}

size_t Metabase::FindSiteByComment(std::string_view comment,
                                   const std::function<bool(size_t)>& abandoned) const {
  // The sites whose comment has the same hash, below the first number
  // without a site: the lowest that carries the comment.
  const size_t gap = FirstGap();
  size_t found = 0;
  auto [begin, end] = comment_sites_.equal_range(std::hash<std::string_view>()(comment));
  for (auto it = begin; it != end; ++it) {
    const size_t n = it->second;
    // A walk from 1 stops at the gap: with sites 1, 2 and 4, a comment held by 4 alone is not
    // found.
    if (n >= gap || (found != 0 && n > found)) continue;
    if (SiteUnfinished(n) && abandoned(n)) continue;
    // Different comments can have the same hash, so the text itself decides.
    Variant text = GetPropertyLine(*FindSite(n)->body, "ServerComment");
    if (text.is_text() && text.AsText() == comment) found = n;
  }
  return found;
}

void Metabase::RootAdded(std::string_view path) {
  // "W3SVC/<n>/Root": site n is complete.
  if (path.size() < 5 || !NamesEqual(path.substr(path.size() - 5), "/root")) return;
  // "W3SVC/3/Root" without its last five characters is "W3SVC/3", which gives 3.
  size_t n = SiteNumber(path.substr(0, path.size() - 5));
  if (n == 0) return;
  if (MetabaseKey* site = const_cast<MetabaseKey*>(FindSite(n))) SetUnfinished(site, false);
}

void Metabase::Erase(const std::string& folded) {
  auto it = keys_.find(folded);
  if (it == keys_.end()) return;
  MetabaseKey* key = &it->second;
  // current_ must not point at an entry that is about to go.
  if (current_ == key) current_ = nullptr;
  if (key->number != 0) {
    Unlist(key);
    unfinished_.erase(key->number);
    sites_.erase(key->number);
    RemoveNumber(key->number);
  }
  keys_.erase(it);
}

const MetabaseKey* Metabase::Find(std::string_view path) const {
  // A site is found by its number, without making a folded copy of the path.
  if (size_t n = SiteNumber(path); n != 0) return FindSite(n);
  auto it = keys_.find(Folded(path));
  if (it != keys_.end()) return &it->second;
  // Stands in for the web service's key when the file has no section for it, so the service exists
  // even in an empty metabase.
  static const MetabaseKey kService{"W3SVC", std::make_shared<const std::string>(), 0,
                                    false};
  return NamesEqual(path, "W3SVC") ? &kService : nullptr;
}

void Metabase::Clear() {
  keys_.clear();
  sites_.clear();
  runs_.clear();
  unfinished_.clear();
  comment_sites_.clear();
  // Counts on instead of starting again, so a generation noted before the clear does not come
  // back.
  ++generation_;
  next_order_ = 0;
  current_ = nullptr;
  lines_ = live_bytes_ = dead_bytes_ = 0;
  valid_ = false;
  version_ = FileVersion();
  tail_.clear();
  ends_in_newline_ = true;
}

// Throws in every case, so callers need no return after it.
void Metabase::FailIO(const char* pattern, const IOError& e) {
  throw AutomationError(
      e.code() == 5 ? AutomationError::kAccessDenied : AutomationError::kFail,
      Compose(pattern, {file_, e.what()}));
}

void Metabase::Refresh() {
  // After a last line without LF, added bytes could continue a line that was already parsed, so
  // such a file is read whole.
  if (valid_ && version_.exists && ends_in_newline_) {
    // Read from a little before where the last read ended: when those bytes
    // are as they were, the file was only extended.
    FileVersion now;
    std::string data;
    try {
      // For a file last seen at 1000 bytes with a tail of 64, this reads from byte 936. If it has
      // grown to 1200, `data` holds 264 bytes, of which the last 200 are new.
      data = files_->ReadFrom(file_, version_.size - tail_.size(), &now);
    } catch (const IOError& e) {
      Clear();
      FailIO(kReasonCannotReadMetabase, e);
    }
    if (now.exists && now.identity == version_.identity &&
        now.size >= version_.size && data.compare(0, tail_.size(), tail_) == 0) {
      // The same size with another time may hide an edit further up, so that case goes on to
      // LoadWhole.
      if (now.size == version_.size && now.mtime_ns == version_.mtime_ns) return;
      if (now.size > version_.size) {
        uint64_t bad_line = 0;
        if (!Apply(std::string_view(data).substr(tail_.size()), &bad_line)) {
          // Apply may have taken in part of the text before the bad line, so nothing of it is
          // kept.
          Clear();
          throw AutomationError(AutomationError::kFail,
                                Compose(kReasonMetabaseDamaged, {file_, std::to_string(bad_line)}));
        }
        version_ = now;
        // `data` still begins with the old tail, so a short addition does not shorten the tail
        // that is kept.
        tail_ = data.substr(data.size() - std::min(data.size(), kTailBytes));
        return;
      }
    }
  }
  LoadWhole();
}

void Metabase::LoadWhole() {
  Clear();
  RemoveStaleTemporaries();
  FileVersion now;
  std::string data;
  try {
    data = files_->ReadFrom(file_, 0, &now);
  } catch (const IOError& e) {
    FailIO(kReasonCannotReadMetabase, e);
  }
  // (A key's section takes two to three hundred bytes: the table of keys
  // is made its size at once.)
  keys_.reserve(data.size() / 200);
  uint64_t bad_line = 0;
  if (!Apply(data, &bad_line)) {
    Clear();
    throw AutomationError(AutomationError::kFail,
                          Compose(kReasonMetabaseDamaged, {file_, std::to_string(bad_line)}));
  }
  version_ = now;
  tail_ = data.substr(data.size() - std::min(data.size(), kTailBytes));
  // Set last, so that a failure on the way leaves the next Refresh to read the whole file again.
  valid_ = true;
}

// Takes text that starts at the beginning of a line. lines_ and current_ carry over between calls,
// so `bad_line` counts from the top of the file even when just an addition is parsed.
bool Metabase::Apply(std::string_view text, uint64_t* bad_line) {
  ++generation_;
  // The lines of the section being read are gathered in `body` and given
  // to its key when the section ends: one text a section.
  std::string body;
  bool gathering = false, comment = false;
  auto finish_section = [&] {
    if (!gathering) return;
    live_bytes_ += body.size() - std::min(current_->body->size(), body.size());
    current_->body = std::make_shared<const std::string>(body);
    if (comment) SummarizeComment(current_);
    gathering = comment = false;
  };
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lines_;
    ends_in_newline_ = end != std::string_view::npos;
    // Accepts lines that end in CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // The markers begin with '#' as well. Any other such line is a remark and is skipped.
    if (line.front() == '#') {
      if (current_ == nullptr) continue;
      if (line == kUnfinishedMarker) {
        SetUnfinished(current_, true);
      } else if (line == kFreshMarker) {
        // What the key held goes, and so does its root directory's key.
        dead_bytes_ += current_->body->size();
        body.clear();
        // Set even if no property follows, so that finish_section replaces the old body and the
        // old comment leaves the index.
        gathering = comment = true;
        Erase(Folded(current_->path) + "/root");
      } else if (line == kDroppedMarker) {
        // Nothing may be left to gather: the key goes below and current_ becomes null, which
        // finish_section would otherwise follow.
        gathering = comment = false;
        dead_bytes_ += current_->body->size() + current_->path.size() + 3;
        const std::string folded = Folded(current_->path);
        Erase(folded + "/root");
        Erase(folded);
      }
      continue;
    }
    if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
      // Must come before current_ moves on, because the gathered lines belong to the previous key.
      finish_section();
      std::string path(line.substr(1, line.size() - 2));
      MetabaseKey* key = Lookup(Folded(path), /*add=*/true);
      if (key->path.empty()) {
        key->path = std::move(path);
      } else {
        dead_bytes_ += key->body->size() + line.size() + 1;
      }
      // The latest section decides: the key counts as finished unless the marker follows within
      // this section.
      SetUnfinished(key, false);
      live_bytes_ += line.size() + 1;
      current_ = key;
      RootAdded(key->path);
      continue;
    }
    size_t eq = line.find('=');
    // A property needs a section above it, a name and a value that parses. After a dropped key
    // there is no current section until the next header.
    if (current_ == nullptr || eq == 0 || eq == std::string_view::npos ||
        !ParseValue(line.substr(eq + 1), nullptr)) {
      finish_section();
      *bad_line = lines_;
      return false;
    }
    if (!gathering) {
      // Starts from what the key already holds, so a repeated section changes the properties it
      // names and keeps the rest, unless the fresh marker clears them.
      body = *current_->body;
      gathering = true;
    }
    const std::string_view name = line.substr(0, eq);
    PutLineInPlace(&body, name, line);
    comment = comment || NamesEqual(name, "ServerComment");
  }
  finish_section();
  return true;
}

// `body` holds complete property lines, each with its LF. `fresh` makes the key anew: its old
// properties and its root directory's key go.
void Metabase::Commit(const std::string& path, KeyBody body, bool fresh,
                      bool unfinished) {
  const std::string folded = Folded(path);
  const std::string root = folded + "/root";
  const bool exists = Lookup(folded, /*add=*/false) != nullptr;
  const bool drop_root = fresh && Lookup(root, /*add=*/false) != nullptr;
  // The fresh marker is needed just where there is something older for a reader to discard.
  const bool renew = fresh && (exists || drop_root);
  // A root directory's key without its site's is left over from an edit by
  // hand: the file is rewritten without it.
  const bool leftover = drop_root && !exists;
  unfinished = unfinished && fresh;

  // What is kept changes first; when the file refuses the change, it is
  // read again whole at the next Refresh.
  MetabaseKey* key = Lookup(folded, /*add=*/true);
  if (!exists) {
    key->path = path;
  } else {
    dead_bytes_ += key->body->size() + path.size() + 3;
  }
  live_bytes_ += body->size() + path.size() + 3;
  key->body = std::move(body);
  SetUnfinished(key, unfinished);
  // Reads the comment from the body set above, so it has to follow it.
  SummarizeComment(key);
  if (drop_root) Erase(root);
  current_ = key;
  // Committing "W3SVC/3/Root" marks site 3 as finished.
  RootAdded(path);

  std::string block = "[" + path + "]\n";
  // Stands before the properties, because Apply empties the gathered body when it meets this
  // marker.
  if (renew) block += std::string(kFreshMarker) + "\n";
  block += *key->body;
  if (unfinished) block += std::string(kUnfinishedMarker) + "\n";
  if (leftover) {
    Rewrite();
  } else {
    Write(block);
  }
}

// Removes the key and its root directory's key. If neither exists, the file is not touched.
void Metabase::Drop(const std::string& path) {
  const std::string folded = Folded(path);
  const MetabaseKey* key = Lookup(folded, /*add=*/false);
  if (key == nullptr && Lookup(folded + "/root", /*add=*/false) == nullptr) return;
  // Copied now, since the key is gone by the time the block is written.
  const std::string written = key != nullptr ? key->path : path;
  if (key != nullptr) dead_bytes_ += key->body->size() + key->path.size() + 3;
  Erase(folded + "/root");
  Erase(folded);
  current_ = nullptr;
  // One marker covers both keys: on reading it, Apply erases the root directory's key along with
  // the one named.
  Write("[" + written + "]\n" + kDroppedMarker + "\n");
}

void Metabase::Write(const std::string& block) {
  // A missing file has no header yet, and after a last line without LF the block's first line
  // would run into it. The block is not passed on, because the memory that Rewrite writes out
  // already holds the change.
  if (!version_.exists || !ends_in_newline_ ||
      (dead_bytes_ > kMinDeadBytes && dead_bytes_ > live_bytes_)) {
    Rewrite();
    return;
  }
  try {
    // Taking over the version after the append keeps the next Refresh from reading this block back
    // as someone else's change.
    version_ = files_->Append(file_, block);
  } catch (const IOError& e) {
    // The memory already holds a change that the file refused, so it may not be used again until
    // it has been reloaded.
    valid_ = false;
    FailIO(kReasonCannotCommitMetabase, e);
  }
  lines_ += CountLines(block);
  tail_ += block;
  tail_.erase(0, tail_.size() - std::min(tail_.size(), kTailBytes));
}

void Metabase::RemoveStaleTemporaries() {
  // A rewrite's temporary file is only there while its writer holds the
  // lock, which the caller holds now: any left is from a writer that died.
  const size_t slash = FindLastSeparator(file_);
  const std::string dir = slash == std::string::npos ? "." : file_.substr(0, slash + 1);
  // Names must start with this file's own name, so the temporary files of another metabase in the
  // directory are left alone.
  const std::string prefix =
      (slash == std::string::npos ? file_ : file_.substr(slash + 1)) + ".dornis-tmp-";
  try {
    for (const std::string& name : files_->List(dir)) {
      if (name.compare(0, prefix.size(), prefix) == 0) files_->Remove(JoinPath(dir, name));
    }
  } catch (const IOError&) {
    // Left for a later start; they are never read.
  }
}

void Metabase::Rewrite() {
  std::vector<const MetabaseKey*> order;
  order.reserve(keys_.size());
  for (const auto& [folded, key] : keys_) order.push_back(&key);
  // Sections keep the order in which their keys were first added, whatever order keys_ gives them
  // in.
  std::sort(order.begin(), order.end(),
            [](const MetabaseKey* a, const MetabaseKey* b) { return a->order < b->order; });
  std::string out = kHeader;
  for (const MetabaseKey* key : order) {
    out += '[' + key->path + "]\n";
    out += *key->body;
    // Without the marker, a reader would take the site for a finished one after the rewrite.
    if (key->unfinished) out += std::string(kUnfinishedMarker) + "\n";
  }
  try {
    // Each key is now written once with its present properties, so fresh and dropped markers are
    // not needed in the new file.
    version_ = files_->Replace(file_, out);
  } catch (const IOError& e) {
    valid_ = false;
    FailIO(kReasonCannotCommitMetabase, e);
  }
  lines_ = CountLines(out);
  live_bytes_ = out.size();
  dead_bytes_ = 0;
  ends_in_newline_ = true;
  tail_ = out.substr(out.size() - std::min(out.size(), kTailBytes));
  valid_ = true;
}

}  // namespace dornis
