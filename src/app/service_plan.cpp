/*
 * Works out how to start a child process without starting it: planServiceLaunch joins the given
 * paths with constants into an interpreter path, an argument vector and an environment, and
 * returns them by value. Nothing here touches the file system or the process's own environment, so
 * the same inputs give the same plan. The two remaining functions cover the other outcomes, a
 * child that ended and one that could not start.
 */
#include "app/service_plan.hpp"

#include <algorithm>
#include <string_view>

#include "app/bundle.hpp"
#include "common/text.hpp"
#include "service/contract.hpp"

namespace corvane::app {
namespace {

// The result is a view into `entry`, which must outlive it. An entry without "=" counts as all
// name, since find then gives npos and substr takes the whole text.
std::string_view nameOfEntry(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

ServiceLaunchPlan planServiceLaunch(const std::string& bundlePath, const std::string& resourcePath,
                                    const std::string& executablePath,
                                    const std::vector<std::string>& serviceArguments,
                                    const std::vector<std::string>& parentEnvironment) {
  using namespace corvane::service;
  ServiceLaunchPlan plan;
  plan.interpreterPath = resourcePath + std::string(kInterpreterRelative);
  // By exec convention the first argument is the program itself, so the script comes second.
  plan.argv.push_back(plan.interpreterPath);
  plan.argv.push_back(resourcePath + std::string(kServiceScriptRelative));
  plan.argv.insert(plan.argv.end(), serviceArguments.begin(), serviceArguments.end());

  const std::string extractor = executablePath.empty()
                                    ? bundlePath + std::string(kBundleExecutableRelative)
                                    : executablePath;
  const std::pair<std::string_view, std::string> replaced[] = {
      {kEnvBundle, bundlePath},
      {kEnvExtractor, extractor},
      {kEnvDontWriteBytecode, "1"},
      {kEnvNoUserSite, "1"},
  };
  const std::string_view removed[] = {kEnvPythonPath, kEnvPythonHome};

  // Names set below are dropped here first, otherwise the child could get two entries for one
  // name. Whole names are compared, so a variable that merely begins with a listed name is kept,
  // and the parent's order stays.
  for (const std::string& entry : parentEnvironment) {
    const std::string_view name = nameOfEntry(entry);
    const auto isName = [&](std::string_view other) { return other == name; };
    const bool dropped = std::any_of(std::begin(removed), std::end(removed), isName) ||
                         std::any_of(std::begin(replaced), std::end(replaced),
                                     [&](const auto& change) { return change.first == name; });
    if (!dropped) plan.environment.push_back(entry);
  }
  for (const auto& [name, value] : replaced) {
    plan.environment.push_back(std::string(name) + "=" + value);
  }
  return plan;
}

int hostExitStatus(bool exitedNormally, int exitStatus) { return exitedNormally ? exitStatus : 1; }

// The line feed is added after the escaping, which would otherwise turn it into a visible "\n".
std::string launchFailureLine(const std::string& interpreterPath, const std::string& reason) {
  // One line, whatever the bundle's path holds.
  return common::escapedForOneLine("Corvane Recorder: cannot start " + interpreterPath + ": " +
                                   reason) +
         "\n";
}

}  // namespace corvane::app
