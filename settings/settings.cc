/*
 * Moves the window's fields between an ini file, a TSettings and a TSiteJob, and works out where
 * that file and the run records lie. Loading and saving walk the same key table, so a text field
 * added there is handled by both; the two flags are handled by hand, and JobFromSettings needs its
 * own line for a new field.
 */
#include "settings/settings.h"

#include "platform/error.h"
#include "platform/install_dirs.h"
#include "platform/path.h"
#include "platform/profile.h"

namespace dornis {

namespace {

// The keys in the order they are read and written, with their defaults.
struct KeySpec {
  const char* key;
  std::string TSettings::*field;
  std::string default_value;
  // False makes SaveSettings delete the key's line instead of writing it.
  bool written;
};

const KeySpec* Keys(size_t* count) {
  // Must stay above the table, whose entries copy it when first built.
  static const std::string root = kRootDir;
  static const KeySpec keys[] = {
      {"edit1", &TSettings::edit1, root, true},
      {"edit2", &TSettings::edit2, root, true},
      {"edit3", &TSettings::edit3, "root", true},
      {"edit4", &TSettings::edit4, "", false},
      {"edit5", &TSettings::edit5, "root", true},
      {"edit6", &TSettings::edit6, "", false},
      {"edit7", &TSettings::edit7, "test", true},
      {"edit8", &TSettings::edit8, kDefaultDomainField, true},
      {"edit9", &TSettings::edit9, "", true},
      {"edit10", &TSettings::edit10, "", true},
      {"edit11", &TSettings::edit11, root + "conn.php", true},
  };
  *count = sizeof keys / sizeof keys[0];
  return keys;
}

}  // namespace

std::string DefaultSettingsPath(Env* env) {
  return InstallDirsOf(env->ExecutableDir()).config + kSettingsFileName;
}

std::string DefaultRecordDir(Env* env) {
  return InstallDirsOf(env->ExecutableDir()).state + kRecordDirName;
}

// A bare file name such as "my.ini" has no directory part, so the result is relative to the
// current directory. Otherwise sep + 1 keeps the separator: "/srv/x/my.ini" passes "/srv/x/" on.
std::string RecordDirBeside(const std::string& settings_path) {
  const size_t sep = FindLastSeparator(settings_path);
  return sep == std::string::npos ? std::string(kRecordDirName)
                                  : StateDirFor(settings_path.substr(0, sep + 1)) + kRecordDirName;
}

TSettings LoadSettings(const std::string& file) {
  TSettings s;
  size_t count;
  const KeySpec* keys = Keys(&count);
  for (size_t i = 0; i < count; ++i) {
    s.*keys[i].field =
        ReadProfileString(file, kSettingsSection, keys[i].key, keys[i].default_value);
  }
  // The flags lean opposite ways on odd text: "yes" gives true for check but false for radio.
  s.check = ReadProfileString(file, kSettingsSection, "check", "1") != "0";
  s.radio = ReadProfileString(file, kSettingsSection, "radio", "2") == "1";
  return s;
}

void SaveSettings(const std::string& file, const TSettings& settings) {
  auto write = [&](const char* key, const std::string& value) {
    if (!WriteProfileString(file, kSettingsSection, key, value)) {
      // Earlier keys are already in the file by then, so a failed save can leave old and new
      // values mixed.
      throw Error("Unable to write to " + file);
    }
  };
  size_t count;
  const KeySpec* keys = Keys(&count);
  for (size_t i = 0; i < count; ++i) {
    if (keys[i].written) {
      write(keys[i].key, settings.*keys[i].field);
    } else if (!DeleteProfileKey(file, kSettingsSection, keys[i].key)) {
      // A password the file holds (written by hand, or by an older
      // version) leaves it at the first save.
      throw Error("Unable to write to " + file);
    }
  }
  write("check", settings.check ? "1" : "0");
}

// edit5, edit6 and radio have no place in the job and are dropped.
TSiteJob JobFromSettings(const TSettings& s) {
  TSiteJob job;
  job.SiteRoot = s.edit1;
  job.TemplateDir = s.edit2;
  job.DbUser = s.edit3;
  job.DbPassword = s.edit4;
  job.DbNameField = s.edit7;
  job.DomainField = s.edit8;
  job.DataDir = s.edit9;
  job.TemplateDbDir = s.edit10;
  job.ConfigFile = s.edit11;
  job.CopyDatabase = s.check;
  return job;
}

}  // namespace dornis
