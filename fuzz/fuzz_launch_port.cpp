// The launch script's whole standard output to the service's port, against a model of the rule:
// output that is not UTF-8 counts as empty; each line starting "PORT=" sets the port to its
// signed decimal rest, or to 8080 when the rest does not read; the last such line decides.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "reference.hpp"
#include "service/contract.hpp"

namespace {

std::int64_t modelPort(std::string_view output) {
  constexpr std::int64_t kDefault = 8080;
  if (!corvane::fuzz::wellFormedUtf8(output)) return kDefault;
  std::int64_t port = kDefault;
  for (const std::string& line : corvane::fuzz::splitAt(output, '\n')) {
    if (line.rfind("PORT=", 0) != 0) continue;
    port = corvane::fuzz::signedDecimal(std::string_view(line).substr(5)).value_or(kDefault);
  }
  return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(corvane::service::portFromLaunchOutput(output) == modelPort(output));
  return 0;
}
