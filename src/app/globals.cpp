/*
 * Holds the one process-wide state object, constructed on the first call.
 */
#include "app/globals.hpp"

namespace corvane::app {

ProcessGlobals& globals() {
  static ProcessGlobals instance;
  return instance;
}

}  // namespace corvane::app
