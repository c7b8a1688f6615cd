// Publishes registered sites to nginx: one server file per site in the
// configured directory. The files written or removed are noted in a
// journal beside the metabase; one check and one reload then take them all
// (Settle), at the end of a run, and a file the check refuses is found by
// its name in nginx's message, so that only its own site is taken back.
// A run that ended before its Settle (killed) leaves the journal for the
// next one to settle first.
//
// Every file written starts with a line that names the installation (its
// metabase) and the site: only files with this installation's line for a
// site are ever replaced or removed for it, so an operator's own files and
// another installation's in the same directory are left alone.
#ifndef DORNIS_WEBSERVER_NGINX_PUBLISHER_H_
#define DORNIS_WEBSERVER_NGINX_PUBLISHER_H_

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "platform/shared_file.h"
#include "webserver/nginx_site.h"

namespace dornis {

// How long the check and the reload may take.
inline constexpr std::chrono::seconds kNginxCommandTimeout{60};

// The journal's name: the metabase's path with this appended.
inline constexpr char kNginxJournalSuffix[] = ".nginx-pending";

class NginxPublisher {
 public:
  // `files` must outlive the publisher. `installation` names the registry
  // the sites are kept in (its metabase file); the journal lies beside it.
  // The caller serialises the calls of all processes (the metabase's lock).
  NginxPublisher(NginxSettings settings, SharedFile* files, std::string installation);

  const NginxSettings& settings() const { return settings_; }

  // The first line of every file written for site `number`.
  std::string Mark(int number) const;

  // Notes site `number` in the journal, then writes the server file of
  // `site` (ServerFileName) in one step and removes any other file of this
  // installation's for the same site number. Nothing is checked or
  // reloaded. Throws AutomationError when the text cannot be written
  // safely, a file of the site's name is not this installation's for the
  // site, or a file cannot be written.
  void Write(const NginxSite& site);

  // Removes every file of this installation's for site `number`, noted in
  // the journal first when `note`. Throws AutomationError.
  void Remove(int number, bool note = true);

  // The sites written since the journal was last cleared; *any whether it
  // notes anything at all (writes or removals). Throws AutomationError.
  std::set<int> Pending(bool* any);

  // Runs `check` / `reload`: true when it passes, else its failure with
  // its output in *output.
  bool Check(std::string* output);
  bool Reload(std::string* output);

  // The site among `sites` whose file of this installation's `output`
  // names; 0 when it names none of them.
  int SiteNamedIn(const std::string& output, const std::set<int>& sites);

  // Clears the journal: what it noted is served. Throws AutomationError.
  void Clear();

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
  void Note(char what, int number);

  NginxSettings settings_;
  SharedFile* files_;
  std::string installation_;
  std::string journal_;
};

}  // namespace dornis

#endif  // DORNIS_WEBSERVER_NGINX_PUBLISHER_H_
