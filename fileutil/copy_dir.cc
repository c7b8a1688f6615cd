#include "fileutil/copy_dir.h"

#include <vector>

namespace dornis {

namespace {

// Restores the directory that was current when it was made.
class CurrentDirKeeper {
 public:
  explicit CurrentDirKeeper(Env* env)
      : env_(env), saved_(env->GetCurrentDir()) {}
  // Raises when the saved directory is gone.
  void Restore() { env_->SetCurrentDir(saved_); }

 private:
  Env* env_;
  std::string saved_;
};

// `dest_made`: the caller has just made `dest`.
bool CopyTree(const std::string& source, const std::string& dest,
              bool fail_if_exists, Env* env, bool top, bool dest_made) {
  // Entering the source tells whether it may be read at all, with the
  // system's own reason when not; the copy itself works with full paths.
  CurrentDirKeeper keeper(env);
  env->SetCurrentDir(source);

  if (top && IsSameOrInside(dest, source, env)) {
    keeper.Restore();
    return false;
  }

  std::vector<DirEntry> entries;
  if (!env->ListDir(source, &entries)) {
    keeper.Restore();
    return false;
  }
  // A directory the copy makes takes its source's owner and mode once its
  // entries are in (a read-only source must not keep them out), so that a
  // server running as its own user can work in a copied database.
  const bool made =
      dest_made || (!env->DirExists(dest) && env->CreateDirs(dest));

  try {
    for (const DirEntry& entry : entries) {
      std::string from = JoinPath(source, entry.name);
      std::string to = JoinPath(dest, entry.name);
      if (entry.kind == FileKind::kDirectory) {
        const bool sub_made = !env->DirExists(to) && env->CreateDirs(to);
        CopyTree(WithTrailingSeparator(from), WithTrailingSeparator(to),
                 /*fail_if_exists=*/false, env, /*top=*/false, sub_made);
      } else {
        env->CopyFile(from, to, fail_if_exists);
      }
    }
  } catch (...) {
    // An entered subdirectory failed; the error ends every level, but the
    // current directory still goes back to where it was.
    try {
      keeper.Restore();
    } catch (...) {
    }
    throw;
  }
  if (made) env->CopyDirAttributes(source, dest);
  keeper.Restore();
  return true;
}

}  // namespace

bool CopyDir(const std::string& source, const std::string& dest,
             bool fail_if_exists, Env* env) {
  return CopyTree(source, dest, fail_if_exists, env, /*top=*/true,
                  /*dest_made=*/false);
}

bool IsSameOrInside(const std::string& path, const std::string& dir,
                    Env* env) {
  std::string real_path, real_dir;
  if (!env->RealPath(path, &real_path) || !env->RealPath(dir, &real_dir)) {
    return false;
  }
  if (real_dir.back() != kPathSeparator) real_dir += kPathSeparator;
  real_path += kPathSeparator;
  return real_path.compare(0, real_dir.size(), real_dir) == 0;
}

}  // namespace dornis
