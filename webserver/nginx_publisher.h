// Publishes registered sites to nginx: one server file per site in the
// configured directory, then the configuration checked and the running
// server reloaded. A site the check refuses leaves the configuration
// exactly as it was.
#ifndef DORNIS_WEBSERVER_NGINX_PUBLISHER_H_
#define DORNIS_WEBSERVER_NGINX_PUBLISHER_H_

#include <chrono>
#include <string>

#include "platform/shared_file.h"
#include "webserver/nginx_site.h"

namespace dornis {

// How long the check and the reload may take.
inline constexpr std::chrono::seconds kNginxCommandTimeout{60};

class NginxPublisher {
 public:
  // `files` must outlive the publisher.
  NginxPublisher(NginxSettings settings, SharedFile* files);

  const NginxSettings& settings() const { return settings_; }

  // Writes the server file of `site` (ServerFileName) in one step, removing
  // any other file of the same site number, runs `check` and, when it
  // passes, `reload`. Throws AutomationError when the text cannot be
  // written safely, a file cannot be written, or a command fails (its
  // output in the text); the files are then as they were.
  void Publish(const NginxSite& site);

  // Removes every server file of site `number`, runs `check` and `reload`.
  // Throws AutomationError when a file cannot be removed or a command fails
  // (its output in the text); the files are then as they were. Without a
  // file of the site, nothing is run.
  void Unpublish(int number);

 private:
  NginxSettings settings_;
  SharedFile* files_;
};

}  // namespace dornis

#endif  // DORNIS_WEBSERVER_NGINX_PUBLISHER_H_
