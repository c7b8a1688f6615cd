// Automation on Linux: there is no COM, so every object comes from a class
// the program has registered in-process by its ProgID.

#include "platform/automation.h"

namespace dornis {

ClassRegistry* InProcessClasses() {
  static ClassRegistry* registry = new ClassRegistry;
  return registry;
}

Automation* Automation::Default() { return InProcessClasses(); }

}  // namespace dornis
