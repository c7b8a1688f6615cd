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
// the number of sites. The file is rewritten whole (a new file renamed over
// it) only when it is made, when keys are dropped, and when repeated
// sections make up more than half of it.
//
// A site's first commit ends with the comment line "# unfinished"; such a
// site is complete once its root directory's key exists.
#ifndef DORNIS_WEBSERVER_METABASE_H_
#define DORNIS_WEBSERVER_METABASE_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/automation.h"
#include "platform/shared_file.h"

namespace dornis {

// The marker of a site's first commit (see above).
inline constexpr char kUnfinishedMarker[] = "# unfinished";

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
  // The site-number search looks at every site, one number after the
  // other. What it asks is answered from an array in number order, without
  // reaching into the keys, which lie all over the heap.

  // Find("W3SVC/<number>"), for a site number from 1.
  const MetabaseKey* FindSite(size_t number) const {
    if (number < sites_.size()) return sites_[number].key;
    return number < kIndexedSites ? nullptr : FindUnindexedSite(number);
  }
  // The site's key is unfinished (false when there is no such site).
  bool SiteUnfinished(size_t number) const {
    if (number < sites_.size()) return sites_[number].unfinished;
    const MetabaseKey* key = FindSite(number);
    return key != nullptr && key->unfinished;
  }
  // The site's ServerComment when it is a text; false when the site has
  // none or it is not a text.
  bool SiteComment(size_t number, std::string_view* comment) const {
    if (number >= sites_.size() || sites_[number].comment != SiteEntry::Comment::kText) {
      return false;
    }
    const SiteEntry& entry = sites_[number];
    *comment = std::string_view(comments_.data() + entry.comment_offset, entry.comment_size);
    return true;
  }
  // The first site, from 1 up to the first number without a site, whose
  // ServerComment is the text `comment`; 0 when there is none.
  size_t FindSiteByComment(std::string_view comment) const;

  // Commits key `path` with the property lines `body`. With `fresh` the key
  // is made anew: what a key of that path held is dropped, and so is its
  // root directory's key ("<path>/Root"), and with `unfinished` the section
  // carries kUnfinishedMarker. Throws AutomationError when the file refuses
  // the write; the file is then as it was.
  void Commit(const std::string& path, KeyBody body, bool fresh, bool unfinished);

  // Drops key `path` and its root directory's key ("<path>/Root"),
  // rewriting the file. Throws AutomationError when the file refuses the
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
  void Rewrite();
  void RemoveStaleTemporaries();
  [[noreturn]] void FailIO(const std::string& what, const IOError& e);

  std::string file_;
  SharedFile* files_;

  // The key at `folded`, made when missing; null when `add` is false and
  // there is none. Keeps the index of sites up to date.
  MetabaseKey* Lookup(const std::string& folded, bool add);
  void Erase(const std::string& folded);
  // A key at `path` was read or committed: when it is a site's root
  // directory, that site is no longer unfinished.
  void RootAdded(std::string_view path);

  const MetabaseKey* FindUnindexedSite(size_t number) const;
  // Keeps the site's entry in sites_ in step with its key.
  void SetUnfinished(MetabaseKey* key, bool unfinished);
  void SummarizeComment(const MetabaseKey& key);

  std::unordered_map<std::string, MetabaseKey> keys_;  // by folded path
  // The sites ("W3SVC/<n>") by number, for the site-number search; those
  // above kIndexedSites (which only an edit by hand makes) are found by
  // their path alone.
  static constexpr size_t kIndexedSites = size_t{1} << 24;
  struct SiteEntry {
    MetabaseKey* key = nullptr;
    bool unfinished = false;  // key->unfinished
    enum class Comment : uint8_t { kNone, kText, kInBody };
    Comment comment = Comment::kNone;  // kText: the text is in comments_;
                                       // kInBody: read it from the key
    uint32_t comment_offset = 0;
    uint32_t comment_size = 0;
    size_t comment_hash = 0;  // of the comment's text, unless kNone
  };
  std::vector<SiteEntry> sites_;
  // The sites' comments one after the other; a changed comment is added
  // anew (the store starts again when the file is read whole).
  std::string comments_;
  // The sites with a text comment, by the comment's hash.
  std::unordered_multimap<size_t, size_t> comment_sites_;
  // The first number from 1 without a site in sites_.
  size_t first_gap_ = 1;
  // Takes site `number` out of comment_sites_.
  void Unlist(size_t number);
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
