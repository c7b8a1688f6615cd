// Publishes registered sites to nginx: one server file per site in the
// configured directory, then the configuration checked and the running
// server reloaded. A site the check refuses leaves the configuration
// exactly as it was.
//
// Every file written starts with a line that names the installation (its
// metabase) and the site: only files with this installation's line for a
// site are ever replaced or removed for it, so an operator's own files and
// another installation's in the same directory are left alone.
#ifndef DORNIS_WEBSERVER_NGINX_PUBLISHER_H_
#define DORNIS_WEBSERVER_NGINX_PUBLISHER_H_

#include <chrono>
#include <string>
#include <vector>

#include "platform/shared_file.h"
#include "webserver/nginx_site.h"

namespace dornis {

// How long the check and the reload may take.
inline constexpr std::chrono::seconds kNginxCommandTimeout{60};

class NginxPublisher {
 public:
  // `files` must outlive the publisher. `installation` names the registry
  // the sites are kept in (its metabase file).
  NginxPublisher(NginxSettings settings, SharedFile* files, std::string installation);

  const NginxSettings& settings() const { return settings_; }

  // The first line of every file written for site `number`.
  std::string Mark(int number) const;

  // Writes the server file of `site` (ServerFileName) in one step, removing
  // any other file of this installation's for the same site number, runs
  // `check` and, when it passes, `reload`. Throws AutomationError when the
  // text cannot be written safely, a file of the site's name is not this
  // installation's for the site, a file cannot be written, or a command
  // fails (its output in the text); the files are then as they were.
  void Publish(const NginxSite& site);

  // Removes every server file of this installation's for site `number`,
  // runs `check` and `reload`.
  // Throws AutomationError when a file cannot be removed or a command fails
  // (its output in the text); the files are then as they were. Without a
  // file of the site, nothing is run.
  void Unpublish(int number);

 private:
  struct Saved {
    std::string path;
    std::string text;
    bool existed;
  };
  // The files of the directory that are this installation's for site
  // `number`, with their texts; in *foreign whether `name` is there without
  // being one of them. Throws IOError.
  std::vector<Saved> OwnFiles(int number, const std::string& name, bool* foreign);

  NginxSettings settings_;
  SharedFile* files_;
  std::string installation_;
};

}  // namespace dornis

#endif  // DORNIS_WEBSERVER_NGINX_PUBLISHER_H_
