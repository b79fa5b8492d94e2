#pragma once

#include <string>
#include <vector>

namespace corvane::app {

// How the service host starts the recorder service: the interpreter from the bundle's resources
// runs the service script with the host's remaining arguments and a prepared environment.
struct ServiceLaunchPlan {
  std::string interpreterPath;
  std::vector<std::string> argv;         // interpreter, script, then the arguments unchanged
  std::vector<std::string> environment;  // "NAME=value" entries
};

ServiceLaunchPlan planServiceLaunch(const std::string& bundlePath, const std::string& resourcePath,
                                    const std::string& executablePath,
                                    const std::vector<std::string>& serviceArguments,
                                    const std::vector<std::string>& parentEnvironment);

// The service host's own exit status for a child's end: its exit status when it exited,
// 1 when a signal ended it.
int hostExitStatus(bool exitedNormally, int exitStatus);

// The line written to standard error when the child cannot be started.
std::string launchFailureLine(const std::string& interpreterPath, const std::string& reason);

}  // namespace corvane::app
