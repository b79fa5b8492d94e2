/*
 * Scans the launch script's output for its port; portFromLaunchOutput adds only the default to
 * what reportedPort finds.
 */
#include "service/contract.hpp"

#include "common/text.hpp"

namespace corvane::service {

std::int64_t portFromLaunchOutput(std::string_view output) {
  return reportedPort(output).value_or(kDefaultPort);
}

std::optional<std::int64_t> reportedPort(std::string_view output) {
  if (!common::isValidUtf8(output)) return std::nullopt;
  std::optional<std::int64_t> port;
  while (!output.empty()) {
    const auto newline = output.find('\n');
    const std::string_view line = output.substr(0, newline);
    output = newline == std::string_view::npos ? std::string_view{} : output.substr(newline + 1);
    if (line.substr(0, kPortLinePrefix.size()) == kPortLinePrefix) {
      // Assigned even when the number does not read, so a bad last line clears the port of an
      // earlier good one.
      port = common::readSignedDecimal(line.substr(kPortLinePrefix.size()));
    }
  }
  return port;
}

}  // namespace corvane::service
