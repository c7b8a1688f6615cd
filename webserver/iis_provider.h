// The IIS administration objects, reached by automation under the ProgID
// "IISNamespace". On Windows the web server's own provider answers. On Linux
// there is no such web server, so Dornis brings a small provider of its own
// that keeps the registered sites in a file, the metabase (metabase.h):
//
//   namespace        GetObject("IIsWebService", "localhost/w3svc")
//   IIsWebService    Create / GetObject("IIsWebServer", n), n = 1, 2, ...
//                    FindByComment(comment): the number of the site that a
//                    walk from 1 finds with that ServerComment, or empty
//                    (Dornis's own; IIS has no such method)
//   IIsWebServer     Create / GetObject("IIsWebVirtualDir", "Root")
//   every key        GetInfo (reload), SetInfo (commit), its properties
//
// Create refuses a key that exists and GetObject one that does not. A new
// or changed object is only kept when SetInfo commits it.
//
// Several processes may share one metabase. The objects made from one
// namespace object form a session: its first look at the metabase takes the
// metabase's lock ("<metabase>.lock", beside it), which the session holds
// until its last object is released. So a registration (the site-number
// search and both commits) sees no other process's change and no other
// process sees its half-done site.
//
// A site whose first commit is in the metabase but whose root directory's
// key never followed (its process was killed, or the second commit was
// refused) is unfinished. Once its session has ended, Create treats its
// number as free, and the site committed there replaces it.
#ifndef DORNIS_WEBSERVER_IIS_PROVIDER_H_
#define DORNIS_WEBSERVER_IIS_PROVIDER_H_

#include <chrono>
#include <string>

#include "platform/automation.h"
#include "platform/env.h"
#include "platform/shared_file.h"
#include "webserver/nginx_site.h"

namespace dornis {

inline constexpr char kIisProgId[] = "IISNamespace";
inline constexpr char kMetabaseFileName[] = "dornis-metabase.txt";
// How long the sessions for one domain (its lookup, its registration or its
// removal) wait in all for other processes' sessions to end. The domain is
// the one FindByComment was last asked for; a session that finds the
// allowance spent tries the lock once, without waiting.
inline constexpr std::chrono::seconds kMetabaseLockTimeout{30};

// kMetabaseFileName in the state directory of the executable's install
// (InstallDirsOf): beside the executable, or /var/lib/dornis/ for /usr/bin.
std::string DefaultMetabasePath(Env* env = Env::Default());

// Registers the provider under kIisProgId in `registry`. Its objects keep
// their sites in `metabase_path` (a missing file is an empty metabase) and
// reach the file through `files`, which must outlive them. Removing it again
// is registry->Unregister(kIisProgId).
//
// With `nginx` publishing (its `sites` set), each site's server file is
// written when its root directory is committed (NginxPublisher), before the
// commit, and a deleted site's files go; nginx is checked and reloaded by
// the web service's PublishPending(), once for all of them, which takes
// back a site whose file nginx refuses. Texts of the metabase are taken to
// be in the system code page.
//
// A site's bindings are its own: a site whose binding (address, port and
// host name, the name in its ASCII form, case ignored) another site holds
// is not committed (kAlreadyExists).
void RegisterIisProvider(ClassRegistry* registry,
                         const std::string& metabase_path,
                         SharedFile* files = SharedFile::Default(),
                         const NginxSettings& nginx = NginxSettings(),
                         std::chrono::milliseconds lock_timeout = kMetabaseLockTimeout);

// What the program calls at start: the provider in InProcessClasses(), with
// the metabase next to the executable.
void RegisterIisProvider(const NginxSettings& nginx = NginxSettings());

}  // namespace dornis

#endif  // DORNIS_WEBSERVER_IIS_PROVIDER_H_
