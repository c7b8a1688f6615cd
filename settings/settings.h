// The window's fields as kept between starts in "dornis.ini" next to the
// executable, section "quillon".
#ifndef DORNIS_SETTINGS_SETTINGS_H_
#define DORNIS_SETTINGS_SETTINGS_H_

#include <string>

#include "platform/env.h"
#include "provisioning/site_job.h"

namespace dornis {

inline constexpr char kSettingsFileName[] = "dornis.ini";
inline constexpr char kSettingsSection[] = "quillon";
// The placeholder of the domain field in a configuration file.
inline constexpr char kDefaultDomainField[] = "www.example.com";

// The values of the settings keys, one member per key.
struct TSettings {
  std::string edit1;   // SiteRoot
  std::string edit2;   // TemplateDir
  std::string edit3;   // DbUser
  std::string edit4;   // DbPassword: read, never written
  std::string edit5;   // hidden: user name text in the configuration file
  std::string edit6;   // hidden: password text; read, never written
  std::string edit7;   // DbNameField
  std::string edit8;   // DomainField
  std::string edit9;   // DataDir
  std::string edit10;  // TemplateDbDir
  std::string edit11;  // ConfigFile
  bool check = true;   // CopyDatabase: only "0" clears it
  bool radio = false;  // database-directory mode: only "1" sets it; never written
};

// The settings file's path: "dornis.ini" in the executable's directory, or
// in /etc/dornis/ for a system install (platform/install_dirs.h).
std::string DefaultSettingsPath(Env* env = Env::Default());

// The directory of the records of what runs made and of the per-domain
// locks (TRunContext::record_dir): beside the settings and Dornis's own
// registry, "dornis-records" in the executable's directory, or in
// /var/lib/dornis/ for a system install.
inline constexpr char kRecordDirName[] = "dornis-records";
std::string DefaultRecordDir(Env* env = Env::Default());
// The same beside a settings file: "dornis-records" in its directory, or in
// /var/lib/dornis/ for one in /etc/dornis/ (DefaultRecordDir for
// DefaultSettingsPath).
std::string RecordDirBeside(const std::string& settings_path);

// Every key's value, or its default when absent (a missing or unreadable
// file gives every default).
TSettings LoadSettings(const std::string& file);

// Writes edit1, edit2, edit3, edit5, edit7 to edit11 and check, in that
// order, each by a write of its own; the password keys edit4 and edit6 are
// never written, and a line of either that the file holds is removed at its
// place in that order. Throws Error "Unable to write to <file>" at the first
// write the platform refuses; the keys after it are not written.
void SaveSettings(const std::string& file, const TSettings& settings);

// The job fields the settings hold (the two lists stay empty).
TSiteJob JobFromSettings(const TSettings& settings);

}  // namespace dornis

#endif  // DORNIS_SETTINGS_SETTINGS_H_
