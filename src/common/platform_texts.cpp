/*
 * Puts the log's display path between the platform's two text pieces; the environment lookup is
 * passed straight through.
 */
#include "common/platform_texts.hpp"

namespace corvane::common {

std::string startFailedDetail(const EnvironmentLookup& environment) {
  const PlatformTexts& texts = platformTexts();
  return std::string(texts.startFailedDetailLead) + serviceLogPathForDisplay(environment) +
         std::string(texts.startFailedDetailTail);
}

}  // namespace corvane::common
