#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

enum class Mode { application, serviceHost, mediaCommand, help, version };

inline constexpr std::string_view kServiceFlag = "--service";
inline constexpr std::string_view kProbeVideoFlag = "--probe-video";
inline constexpr std::string_view kExtractAudioFlag = "--extract-audio";
inline constexpr std::string_view kHelpFlag = "--help";
inline constexpr std::string_view kVersionFlag = "--version";

// Looks at the argument at index 1 only; matching is exact and case-sensitive.
Mode decideMode(const std::vector<std::string>& arguments);

// The arguments a mode receives: after "--service" for the service host, from the mode flag on
// for the media command line, all of them for the application, none for help and version.
std::vector<std::string> modeArguments(Mode mode, const std::vector<std::string>& arguments);

// The command's name as the user typed it (the last part of argv[0]), for the usage text.
std::string programName(std::string_view argv0);

// What "--help" prints: the usage of every mode, with `program` as the command's name. The
// manual page corvane-recorder(1) says the same; a test keeps the two in step.
std::string usageText(std::string_view program);

// What "--version" prints.
std::string versionText(std::string_view version);

}  // namespace corvane::app
