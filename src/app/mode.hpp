#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

enum class Mode { application, serviceHost, mediaCommand };

inline constexpr std::string_view kServiceFlag = "--service";
inline constexpr std::string_view kProbeVideoFlag = "--probe-video";
inline constexpr std::string_view kExtractAudioFlag = "--extract-audio";

// Looks at the argument at index 1 only; matching is exact and case-sensitive.
Mode decideMode(const std::vector<std::string>& arguments);

// The arguments a mode receives: after "--service" for the service host, from the mode flag on
// for the media command line, all of them for the application.
std::vector<std::string> modeArguments(Mode mode, const std::vector<std::string>& arguments);

}  // namespace corvane::app
