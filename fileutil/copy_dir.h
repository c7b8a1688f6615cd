// Recursive copy of a directory tree.
#ifndef DORNIS_FILEUTIL_COPY_DIR_H_
#define DORNIS_FILEUTIL_COPY_DIR_H_

#include <functional>
#include <string>

#include "platform/env.h"

namespace dornis {

// Copies every entry under `source` into `dest`, creating `dest` and its
// subdirectories as needed. With `fail_if_exists` the files directly inside
// `dest` that exist already are left as they are; files in subdirectories
// are always replaced (nested levels copy with the flag off). Symbolic links
// are copied as links, never followed, and the copy never writes through a
// link it finds in `dest`'s tree. Each file gets its name only once it is
// complete; in a directory of `dest` that was there already, the temporary
// files a copy killed meanwhile left are removed (see
// Env::RemoveLeftoverTemp). Directories take their source's mode (and owner, where
// permitted) once their files are in.
//
// Returns true when every entry is in place. Returns false when `dest` is
// `source` itself or lies inside it (nothing is copied: the copy would meet
// its own output), when `source` cannot be listed, and when any file or
// directory of the tree could not be copied (the others are copied all the
// same); *failure (when given) then names the first path that failed with
// the system's reason, and how many more did.
// Throws IOError naming the directory when `source`, or a subdirectory of
// it, cannot be entered (see Env::CheckEnterable); that ends every level at
// once. The process's current directory is never changed: relative paths
// are taken from it, and other threads may rely on it meanwhile.
//
// Files are copied on worker threads while the tree is walked; where no
// thread can be started the caller's thread copies them.
// `progress`, when given, is called on the caller's thread while the copy
// runs, at least every kProgressInterval (a window keeps repainting through
// it during a long copy); the tree is then walked on a thread of its own, so
// that no call of the copy that blocks holds the caller up, and the caller
// does nothing but call `progress` until the copy has ended (where no
// thread can be started, it walks the tree itself and calls `progress`
// between the walk's steps).
// The copy's own reasons (see platform/reason.h).
inline constexpr char kReasonMoreFailures[] = "%1 (另有 %2 处失败)";
inline constexpr char kReasonModeNotSet[] = "%1: 无法设置目录的权限";
inline constexpr char kReasonLinkInWay[] = "目录的位置上有链接";
inline constexpr char kReasonFileInWay[] = "目录的位置上有文件";
inline constexpr char kReasonInsideSource[] = "%1: 位于复制的源目录 %2 之内";

using CopyProgress = std::function<void()>;
inline constexpr int kProgressIntervalMs = 100;
bool CopyDir(const std::string& source, const std::string& dest,
             bool fail_if_exists, Env* env = Env::Default(),
             const CopyProgress& progress = {}, std::string* failure = nullptr);

// True when `path` is `dir` or lies below it, once both are resolved (links,
// "..", doubled separators). False when either cannot be resolved.
bool IsSameOrInside(const std::string& path, const std::string& dir,
                    Env* env = Env::Default());

}  // namespace dornis

#endif  // DORNIS_FILEUTIL_COPY_DIR_H_
