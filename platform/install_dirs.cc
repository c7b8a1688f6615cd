/*
 * Chooses directories by exact string comparison, so "/usr/bin" without its final separator is not
 * taken for a system install.
 */
#include "platform/install_dirs.h"

namespace dornis {

InstallDirs InstallDirsOf(const std::string& executable_dir) {
  if (executable_dir == kSystemBinDir) return {kSystemConfigDir, kSystemStateDir};
  return {executable_dir, executable_dir};
}

std::string StateDirFor(const std::string& config_dir) {
  return config_dir == kSystemConfigDir ? std::string(kSystemStateDir) : config_dir;
}

}  // namespace dornis
