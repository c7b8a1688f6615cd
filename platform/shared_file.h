// A file that several processes read and extend: a journal that commits
// are appended to and that is now and then rewritten whole. The caller
// serialises writers with a FileLock; these calls make each step whole:
// an append is all or nothing, a rewrite replaces the file in one step.
#ifndef DORNIS_PLATFORM_SHARED_FILE_H_
#define DORNIS_PLATFORM_SHARED_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace dornis {

// Which file a path named, and in which state: two versions are equal when
// nothing was written to the file in between (the same file, size and
// last-write time).
struct FileVersion {
  bool exists = false;
  std::string identity;  // the file (device and inode), not its content
  uint64_t size = 0;
  int64_t mtime_ns = 0;

  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

class SharedFile {
 public:
  SharedFile() = default;
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  virtual ~SharedFile() = default;

  // The process-wide implementation. Never deleted.
  static SharedFile* Default();

  // `path` with its symbolic links resolved, so that a store reached
  // through a link is read, extended and rewritten where it lies. `path`
  // itself when it is not a link or cannot be resolved.
  virtual std::string Resolve(const std::string& path) = 0;

  // The bytes of `path` from `offset` to its end, and in *version the state
  // of the file they were read from. A missing file gives "" and
  // version->exists false. Throws IOError when the file cannot be read.
  virtual std::string ReadFrom(const std::string& path, uint64_t offset,
                               FileVersion* version) = 0;

  // Appends `data` to the existing file `path` in one step: when the write
  // fails part way (a full disk), the file is cut back to its size before.
  // Returns the file's version afterwards. Throws IOError (the file is then
  // as it was).
  virtual FileVersion Append(const std::string& path, std::string_view data) = 0;

  // Replaces the file `path` (or creates it) with `data`: the data goes to
  // a temporary file beside it that takes the name once complete, with the
  // mode of the file it replaces, and its owner and group where the process
  // may set them. Returns the new file's version. Throws IOError (the file
  // is then as it was, and no temporary file is left).
  virtual FileVersion Replace(const std::string& path, std::string_view data) = 0;

  // Removes the file `path`; a missing file is no error. Throws IOError.
  virtual void Remove(const std::string& path) = 0;

  // The names of the files in directory `dir`. Throws IOError when it
  // cannot be listed.
  virtual std::vector<std::string> List(const std::string& dir) = 0;
};

}  // namespace dornis

#endif  // DORNIS_PLATFORM_SHARED_FILE_H_
