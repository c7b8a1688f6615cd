// Where Dornis keeps its settings and what its runs leave: beside the
// executable, or, for a system install (the executable in /usr/bin), in the
// system's places for them.
#ifndef DORNIS_PLATFORM_INSTALL_DIRS_H_
#define DORNIS_PLATFORM_INSTALL_DIRS_H_

#include <string>

namespace dornis {

// The executable's directory of a system install, and that install's
// directories of the settings (dornis.ini) and of the state (the registry
// dornis-metabase.txt, the records dornis-records/).
inline constexpr char kSystemBinDir[] = "/usr/bin/";
inline constexpr char kSystemConfigDir[] = "/etc/dornis/";
inline constexpr char kSystemStateDir[] = "/var/lib/dornis/";

struct InstallDirs {
  std::string config;  // each ends in the separator
  std::string state;
};

// The directories of an executable in `executable_dir` (ending in the
// separator): the system ones for kSystemBinDir, otherwise
// `executable_dir` for both (a build folder, a copied folder, Windows).
InstallDirs InstallDirsOf(const std::string& executable_dir);

// The state directory that goes with settings kept in `config_dir` (ending
// in the separator): kSystemStateDir for kSystemConfigDir, otherwise
// `config_dir` itself.
std::string StateDirFor(const std::string& config_dir);

}  // namespace dornis

#endif  // DORNIS_PLATFORM_INSTALL_DIRS_H_
