// The metabase: the file in which Dornis's IIS provider keeps the registered
// web sites, and what was read from it.
//
// The file is a journal of sections:
//
//   [W3SVC/1]
//   ServerComment=text:a.com
//   ServerBindings=array:":80:a.com",":80:www.a.com"
//   [W3SVC/1/root]
//   AccessRead=bool:true
//
// Each line is Name=type:value (text, bool or array); '\', CR and LF in
// texts are written \\, \r and \n, and a quote inside an array element \".
// Lines starting with '#' are comments. A section that appears again adds
// to the key and overrides its properties, so a commit appends the key's
// section to the end of the file: the cost of a commit does not grow with
// the number of sites. Keys made anew and keys dropped are appended too,
// with a marker line (below). The file is rewritten whole (a new file
// renamed over it) only when it is made and when repeated sections make up
// more than half of it.
//
// A site's first commit ends with the comment line "# unfinished"; such a
// site is complete once its root directory's key exists.
#ifndef DORNIS_WEBSERVER_METABASE_H_
#define DORNIS_WEBSERVER_METABASE_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/automation.h"
#include "platform/shared_file.h"

namespace dornis {

// The marker of a site's first commit (see above).
inline constexpr char kUnfinishedMarker[] = "# unfinished";
// Right after a section's [path]: the key is made anew; what it held before
// and its root directory's key are dropped.
inline constexpr char kFreshMarker[] = "# fresh";
// Right after a section's [path], alone: the key and its root directory's
// key are dropped.
inline constexpr char kDroppedMarker[] = "# dropped";

// Property lines ("Name=type:value\n"), shared by the metabase and the
// objects that read them; a change makes a new text.
using KeyBody = std::shared_ptr<const std::string>;

// One key: its path as written and its property lines.
struct MetabaseKey {
  std::string path;
  KeyBody body;  // never null
  uint64_t order = 0;       // where the key first appeared
  bool unfinished = false;  // its last section carried kUnfinishedMarker and
                            // its root directory's key has not come since
  size_t number = 0;        // n for the site "W3SVC/<n>", else 0
  bool listed = false;      // a site with a text comment, of this hash:
  size_t comment_hash = 0;  // in the metabase's index of comments
};

// NamesEqual, with the usual case (the same spelling) first.
inline bool SameName(std::string_view a, std::string_view b) {
  return a == b || NamesEqual(a, b);
}
// The same, for a name written in the code: its usual spelling is compared
// without a call.
template <size_t N>
inline bool SameName(std::string_view a, const char (&b)[N]) {
  if (a.size() != N - 1) return false;
  return std::memcmp(a.data(), b, N - 1) == 0 || NamesEqual(a, std::string_view(b, N - 1));
}

// The value of property `name` (any case) in `body`, or empty.
Variant GetPropertyLine(std::string_view body, std::string_view name);
// Sets property `name` in `body` to `value` (a text, a boolean or an array
// of texts), replacing its line.
void SetPropertyLine(std::string* body, std::string_view name, const Variant& value);
// Sets each property of the lines `lines` in `body`, replacing its line.
void MergePropertyLines(std::string* body, std::string_view lines);
// True for the values a key can keep.
bool IsStorable(const Variant& value);

// What the metabase file holds, kept in step with it. Not thread-safe; the
// caller holds the file's lock while it refreshes and commits.
class Metabase {
 public:
  Metabase(std::string file, SharedFile* files);

  const std::string& file() const { return file_; }

  // Brings what is kept up to the file: reads what other processes appended
  // since, or the whole file when it was replaced or edited. A missing file
  // is an empty metabase. Throws AutomationError when the file cannot be
  // read, or is damaged (file and line in the text); nothing is kept then
  // and the next Refresh reads the file whole again.
  void Refresh();

  // The key at `path` (any ASCII case), or null. "W3SVC" always exists.
  const MetabaseKey* Find(std::string_view path) const;

  // Find("W3SVC/<number>"), for a site number from 1.
  const MetabaseKey* FindSite(size_t number) const {
    auto it = sites_.find(number);
    return it == sites_.end() ? nullptr : it->second;
  }
  // The site's key is unfinished (false when there is no such site).
  bool SiteUnfinished(size_t number) const { return unfinished_.count(number) != 0; }
  // The first number from 1 without a site.
  size_t FirstGap() const {
    return runs_.empty() || runs_.begin()->first != 1 ? 1 : runs_.begin()->second + 1;
  }
  // The highest site number; 0 without sites.
  size_t HighestSite() const { return runs_.empty() ? 0 : runs_.rbegin()->second; }

  // What the site-number search would answer, without looking at every
  // site. An unfinished site for which `abandoned(number)` is true is open:
  // a new site may take its number, and it carries no domain.
  //
  // The first open number: the lowest abandoned site, or FirstGap() when
  // there is none below it.
  size_t FirstOpenSite(const std::function<bool(size_t)>& abandoned) const;
  // The lowest site below FirstGap() whose ServerComment is the text
  // `comment` and that is not abandoned; 0 when there is none.
  size_t FindSiteByComment(std::string_view comment,
                           const std::function<bool(size_t)>& abandoned) const;

  // Commits key `path` with the property lines `body`. With `fresh` the key
  // is made anew: what a key of that path held is dropped, and so is its
  // root directory's key ("<path>/Root") (the section carries kFreshMarker
  // when there was one), and with `unfinished` the section carries
  // kUnfinishedMarker. Throws AutomationError when the file refuses the
  // write; the file is then as it was.
  void Commit(const std::string& path, KeyBody body, bool fresh, bool unfinished);

  // Drops key `path` and its root directory's key ("<path>/Root"): a
  // section of the key with kDroppedMarker alone is appended. Throws AutomationError when the file refuses the
  // write; the file is then as it was.
  void Drop(const std::string& path);

  // False after a failed read or commit, until the next Refresh.
  bool valid() const { return valid_; }

  // Changes whenever keys were read from the file (not by Commit), for
  // what callers derive from the keys.
  uint64_t generation() const { return generation_; }

  // Every key, in no order.
  const std::unordered_map<std::string, MetabaseKey>& keys() const { return keys_; }

 private:
  void Clear();
  void LoadWhole();
  // Adds the sections of `text`, which continues what was read so far.
  // Returns false at a damaged line, with its number in *bad_line.
  bool Apply(std::string_view text, uint64_t* bad_line);
  // Appends `block` (what was kept has changed already), or rewrites the
  // file when it is new, lacks its last line break or is more than half
  // repeated sections.
  void Write(const std::string& block);
  void Rewrite();
  void RemoveStaleTemporaries();
  // Throws `pattern` (a reason of webserver/reasons.h) with the file and `e`.
  [[noreturn]] void FailIO(const char* pattern, const IOError& e);

  std::string file_;
  SharedFile* files_;

  // The key at `folded`, made when missing; null when `add` is false and
  // there is none. Keeps the index of sites up to date.
  MetabaseKey* Lookup(const std::string& folded, bool add);
  void Erase(const std::string& folded);
  // A key at `path` was read or committed: when it is a site's root
  // directory, that site is no longer unfinished.
  void RootAdded(std::string_view path);

  // Keeps unfinished_ in step with the key.
  void SetUnfinished(MetabaseKey* key, bool unfinished);
  // Keeps comment_sites_ in step with the site's ServerComment.
  void SummarizeComment(MetabaseKey* key);
  // Takes the site out of comment_sites_.
  void Unlist(MetabaseKey* key);
  // Site `number` came or went: runs_ follows.
  void AddNumber(size_t number);
  void RemoveNumber(size_t number);

  std::unordered_map<std::string, MetabaseKey> keys_;  // by folded path
  // The sites ("W3SVC/<n>") by number. What the site-number search asks is
  // answered from these, and they take memory by the sites there are, not
  // by their numbers.
  std::unordered_map<size_t, MetabaseKey*> sites_;
  // The runs of consecutive site numbers: first -> last.
  std::map<size_t, size_t> runs_;
  // The numbers of the unfinished sites.
  std::set<size_t> unfinished_;
  // The sites with a text comment, by the comment's hash.
  std::unordered_multimap<size_t, size_t> comment_sites_;
  uint64_t next_order_ = 0;
  uint64_t generation_ = 0;
  MetabaseKey* current_ = nullptr;  // the section the text read last was in
  uint64_t lines_ = 0;              // complete lines read
  uint64_t live_bytes_ = 0;         // roughly, the bytes the keys need
  uint64_t dead_bytes_ = 0;         // roughly, the bytes of repeated sections

  bool valid_ = false;        // what is kept matches version_
  FileVersion version_;       // the file as last read or written
  std::string tail_;          // its last bytes, to recognise it again
  bool ends_in_newline_ = true;
};

}  // namespace dornis

#endif  // DORNIS_WEBSERVER_METABASE_H_
