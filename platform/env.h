// The file-system services Dornis uses, behind one interface so that the
// core never includes an operating-system header. posix/env_posix.cc and
// win32/env_win32.cc implement it; CMake picks one.
//
// Paths are 8-bit text in the system code page. Directory paths may end in
// the separator, and a doubled separator is accepted everywhere. A reason
// given back on failure is the path's trouble in the system's own words
// (strerror, FormatMessage), in the system code page.
//
// Threads: Default() is one object shared by the whole process, and its
// methods keep no state between calls, so that they may run at the same
// time on different threads. CopyDir (fileutil/copy_dir.h) calls CopyFile
// from its worker threads, several at once, and, while a window waits for
// it, walks the tree on a thread of its own (CheckEnterable, ListDir,
// KindOf, DirExists, CreateDirs, RealPath, RemoveLeftoverTemp,
// CopyDirAttributes). Every other call comes from the thread of the run.
// SetCurrentDir changes the current directory of every thread: it is never
// called while a copy runs, and relative paths are made absolute first.
#ifndef DORNIS_PLATFORM_ENV_H_
#define DORNIS_PLATFORM_ENV_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/reason.h"

namespace dornis {

// The separator the platform's paths use ('/' here, '\\' on Windows).
extern const char kPathSeparator;
// The platform's line break ("\n" here, "\r\n" on Windows).
extern const char* const kLineBreak;
// The root of the file system as a directory path ("/" here, "C:\\" on
// Windows): the default of the settings' path fields.
extern const char* const kRootDir;

enum class FileKind {
  kFile,
  kDirectory,
  kSymlink,
  kOther,
  kMissing,     // nothing is there
  kUnreadable,  // the system cannot say (no search permission on the way)
};

// What CopyFile did.
enum class CopyResult {
  kCopied,  // the file (or link) is at its destination, complete
  kKept,    // the destination existed and was left alone (fail_if_exists)
  kFailed,  // nothing was copied; the destination is as it was
};

struct DirEntry {
  std::string name;  // the bare name, never "." or ".."
  FileKind kind;     // a link is kSymlink, whatever it points at
};

// The modes GiveTree sets (permission bits, as chmod takes them).
struct TreeModes {
  unsigned dir = 0750;           // every directory, the top one too
  unsigned file = 0640;          // every file
  unsigned private_file = 0600;  // a file the caller names private
};

class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env();

  // The process-wide environment. Never deleted.
  static Env* Default();

  // The process's current directory, without a trailing separator.
  // Throws IOError when it cannot be read.
  virtual std::string GetCurrentDir() = 0;
  // Makes `dir` current. Throws IOError (with `dir` as its path) on failure.
  virtual void SetCurrentDir(const std::string& dir) = 0;
  // Throws the IOError SetCurrentDir(dir) would throw (`dir` missing, not a
  // directory, or not to be entered: no search permission), without making
  // it current: the current directory is the whole process's, shared with
  // every thread. Returns when `dir` could be entered.
  virtual void CheckEnterable(const std::string& dir) = 0;

  // Replaces *entries with the entries of `dir`, "." and ".." left out, in
  // the order the system gives them. False when `dir` cannot be listed;
  // *entries is then empty and *reason (when given) holds the system's text.
  virtual bool ListDir(const std::string& dir, std::vector<DirEntry>* entries,
                       std::string* reason = nullptr) = 0;

  // Deletes the directory `dir` with everything in it, never following a
  // link: a link inside is removed as a link, and `dir` itself must be a
  // directory, not a link to one. Stops at the first entry that cannot be
  // removed (*reason, when given, names it with the system's text); what
  // was removed before stays removed. Where the platform offers no such
  // deletion it removes nothing and returns false.
  virtual bool RemoveTree(const std::string& dir, std::string* reason = nullptr) {
    if (reason) *reason = Compose(kReasonNoRemoveTree, {dir});
    return false;
  }

  // Removes the file `path` when it is a temporary file that a copy or a
  // replacement left behind (TempNameProcess recognises its name) and the
  // process named in it has ended: what a process killed while writing
  // left. One of a process still running (or that cannot be asked about)
  // is left alone. True when it was removed.
  virtual bool RemoveLeftoverTemp(const std::string& path) {
    (void)path;
    return false;
  }

  // Gives the directory `dir` and everything in it to the user `user` and
  // the group `group` (names) with `modes`, never following a link and never
  // leaving `dir`: `dir` itself must be a directory, not a link to one, and
  // a link inside is left as it is. A file for which `is_private` holds (its
  // path below `dir`, '/'-separated) gets modes.private_file; a file keeps
  // its owner's execute bit. A file with more than one name (a hard link:
  // it may be a file outside the tree) or anything but a directory, a file
  // or a link stops it before that entry is touched. Each entry is opened
  // once and changed through that descriptor, so an entry swapped meanwhile
  // is never the one changed. False with *reason naming the entry and what
  // the system said; what was changed before stays changed. Where the
  // platform has no such owners it changes nothing and returns false.
  virtual bool GiveTree(const std::string& dir, const std::string& user,
                        const std::string& group, const TreeModes& modes,
                        const std::function<bool(const std::string&)>& is_private,
                        std::string* reason = nullptr) {
    (void)user, (void)group, (void)modes, (void)is_private;
    if (reason) *reason = dir + ": giving files to a user is not supported here";
    return false;
  }

  // True when `path` names a directory (a link to one counts).
  virtual bool DirExists(const std::string& path) = 0;
  // True when `path` names anything at all (a dangling link counts).
  virtual bool FileExists(const std::string& path) = 0;
  // What `path` itself is, links not followed; kMissing when nothing is
  // there. kUnreadable when the system cannot tell (a directory on the way
  // that may not be searched, a name too long): something may be there, so
  // it is never taken for missing; *reason (when given) then holds the
  // system's text.
  virtual FileKind KindOf(const std::string& path, std::string* reason = nullptr) = 0;
  // Creates `path` with every missing parent. True when the directory exists
  // afterwards; otherwise *reason (when given) holds the system's text.
  virtual bool CreateDirs(const std::string& path,
                          std::string* reason = nullptr) = 0;

  // Gives the directory `to` the mode bits of the directory `from`, and its
  // owner and group where the process may set them. False when `from`
  // cannot be read or the mode cannot be set.
  virtual bool CopyDirAttributes(const std::string& from,
                                 const std::string& to) = 0;

  // Copies one file to `to`. A symbolic link is copied as a link and never
  // followed; a directory or anything but a file or link in the way is not
  // replaced, nor (POSIX) a read-only file. On Windows a read-only or hidden
  // file in the way is replaced, the copy taking the source's attributes. The copy keeps the mode bits and the
  // last-write time, and the owner and group where the process may set
  // them. With `fail_if_exists` an existing `to` is left alone (kKept).
  // `to` gets its name only once the copy is complete: a copy that fails,
  // or a process killed at any moment, leaves no partial file under it, and
  // a file it replaces stays whole until then. On kFailed *reason (when
  // given) holds what the system said.
  virtual CopyResult CopyFile(const std::string& from, const std::string& to,
                              bool fail_if_exists,
                              std::string* reason = nullptr) = 0;

  // The absolute path of `path` with links, ".", ".." and doubled separators
  // resolved. A tail that does not exist yet is kept as written below its
  // deepest existing parent, so paths to be made can be compared too.
  // False when the path cannot be resolved (a component is not a directory,
  // a loop of links, a directory that may not be searched); *reason (when
  // given) then names the part of the path that failed, ": " and the
  // system's text ("/srv/a: Permission denied").
  virtual bool RealPath(const std::string& path, std::string* resolved,
                        std::string* reason = nullptr) = 0;

  // A text that changes whenever the file at `path` is replaced or written
  // (its identity, size and last-write time), for caches of what was read
  // from it. Empty when there is no such file.
  virtual std::string FileStamp(const std::string& path) = 0;

  // Reads the whole file. Throws IOError when it cannot be opened or read.
  virtual std::string ReadFile(const std::string& path) = 0;
  // Creates (or truncates) the file and writes `data`. Throws IOError.
  virtual void WriteFile(const std::string& path, std::string_view data) = 0;
  // Replaces the file as a whole: `data` goes to a temporary file beside it
  // that then takes its name, so readers (and a process killed meanwhile)
  // see the old or the new content, never a part. The new file keeps the
  // mode bits of the one it replaces, and its owner and group where the
  // process may set them. A link at `path` is replaced, never written
  // through. Throws IOError (with the system's text); the old file is then
  // as it was.
  virtual void ReplaceFile(const std::string& path, std::string_view data) = 0;
  // As ReplaceFile, for a file that holds a secret: the new file's group
  // and others lose every mode bit, so it is its owner's alone from the
  // moment it takes its name. Where the platform has no such modes, as
  // ReplaceFile.
  virtual void ReplacePrivateFile(const std::string& path, std::string_view data) {
    ReplaceFile(path, data);
  }

  // The directory of the running executable, ending in the separator.
  virtual std::string ExecutableDir() = 0;

  // Fills `size` bytes at `buffer` from the system's cryptographic random
  // source (getrandom or /dev/urandom here, BCryptGenRandom on Windows),
  // for secrets such as passwords. Waits until the source is seeded. Throws
  // Error with the system's text when the source cannot be read; the
  // buffer's content is then undefined and must not be used.
  virtual void RandomBytes(void* buffer, size_t size) = 0;
};

// What the name of a temporary file holds between the name it will take
// and the process that makes it: "<name>.dornis-tmp-<process>-<n>".
inline constexpr char kTempInfix[] = ".dornis-tmp-";

// The process named in `name` when it is such a temporary name (a bare
// name, no directory); 0 when it is not one.
unsigned long TempNameProcess(std::string_view name);

// True when `path` does not depend on the current directory ("/x" here,
// "C:\\x" or "\\\\server\\x" on Windows).
bool IsAbsolutePath(std::string_view path);

// `path` taken from the current directory when it is relative; an absolute
// or empty `path` is returned as it is. Throws IOError when the current
// directory cannot be read.
std::string AbsolutePath(const std::string& path, Env* env);

// `dir` joined with `name` by one separator; no separator is added when
// `dir` already ends in one or is empty.
std::string JoinPath(std::string_view dir, std::string_view name);

// `dir` with one separator at its end (none added when it has one).
std::string WithTrailingSeparator(std::string_view dir);

}  // namespace dornis

#endif  // DORNIS_PLATFORM_ENV_H_
