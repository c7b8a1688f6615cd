#include "platform/env.h"

namespace dornis {

Env::~Env() = default;

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != kPathSeparator) path += kPathSeparator;
  path += name;
  return path;
}

std::string AbsolutePath(const std::string& path, Env* env) {
  if (path.empty() || IsAbsolutePath(path)) return path;
  return JoinPath(env->GetCurrentDir(), path);
}

std::string WithTrailingSeparator(std::string_view dir) {
  std::string path(dir);
  if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
  return path;
}

}  // namespace dornis
