// The IIS administration objects, reached by automation under the ProgID
// "IISNamespace". On Windows the web server's own provider answers. On Linux
// there is no web server to ask, so Dornis brings a small provider of its
// own that keeps the registered sites in a plain text file, the metabase:
//
//   namespace        GetObject("IIsWebService", "localhost/w3svc")
//   IIsWebService    Create / GetObject("IIsWebServer", n), n = 1, 2, ...
//   IIsWebServer     Create / GetObject("IIsWebVirtualDir", "Root")
//   every key        GetInfo (reload), SetInfo (commit), its properties
//
// Create refuses a key that exists and GetObject one that does not. A new
// or changed object is only kept when SetInfo commits it; a commit rewrites
// the file as a whole, so the file always holds complete commits.
//
// The file, one section per key:
//
//   [W3SVC/1]
//   ServerComment=text:a.com
//   ServerBindings=array:":80:a.com",":80:www.a.com"
//   [W3SVC/1/root]
//   AccessRead=bool:true
//
// Texts are written as they are, with '\' , CR and LF escaped as \\, \r and
// \n; array elements are texts in double quotes (\" inside). Lines starting
// with '#' are comments.
#ifndef DORNIS_PLATFORM_IIS_PROVIDER_H_
#define DORNIS_PLATFORM_IIS_PROVIDER_H_

#include <string>

#include "platform/automation.h"
#include "platform/env.h"

namespace dornis {

inline constexpr char kIisProgId[] = "IISNamespace";
inline constexpr char kMetabaseFileName[] = "dornis-metabase.txt";

// kMetabaseFileName in the executable's directory.
std::string DefaultMetabasePath(Env* env = Env::Default());

// Registers the provider under kIisProgId in `registry`. Its objects keep
// their sites in `metabase_path` (a missing file is an empty metabase) and
// reach the file through `env`, which must outlive them. Removing it again
// is registry->Unregister(kIisProgId).
void RegisterIisProvider(ClassRegistry* registry,
                         const std::string& metabase_path,
                         Env* env = Env::Default());

// What the program calls at start: the provider in InProcessClasses(), with
// the metabase next to the executable.
void RegisterIisProvider();

}  // namespace dornis

#endif  // DORNIS_PLATFORM_IIS_PROVIDER_H_
