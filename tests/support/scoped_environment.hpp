#pragma once

// Sets (or, with no value, unsets) environment variables for one scope and puts the earlier
// values back at its end. The process's environment is shared: single-threaded tests only.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

class ScopedEnvironment {
 public:
  using Setting = std::pair<std::string, std::optional<std::string>>;

  explicit ScopedEnvironment(const std::vector<Setting>& settings) {
    for (const auto& [name, value] : settings) {
      const char* earlier = std::getenv(name.c_str());
      earlier_.emplace_back(name, earlier ? std::optional<std::string>(earlier) : std::nullopt);
      apply(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = earlier_.rbegin(); it != earlier_.rend(); ++it) apply(it->first, it->second);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

  std::vector<Setting> earlier_;
};

}  // namespace corvane::testing
