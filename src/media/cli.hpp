#pragma once

// The media command line: "--probe-video" FILE and "--extract-audio" FILE OUT [--rate HZ]
// [--track N]. Each run prints one compact JSON line on standard output and exits 0, or one
// message line on standard error and exits 1; never both.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::media {

inline constexpr std::string_view kProbeUsage = "usage: --probe-video FILE";
inline constexpr std::string_view kExtractUsage = "usage: --extract-audio FILE OUT --rate HZ --track N";
inline constexpr std::string_view kUnknownOption = "unknown option ";
inline constexpr std::string_view kRateOption = "--rate";
inline constexpr std::string_view kTrackOption = "--track";
inline constexpr double kDefaultRateHz = 8000;
inline constexpr std::int64_t kDefaultTrackIndex = 0;

// The parsed command, for the dispatcher and for tests.
struct ProbeCommand {
  std::string file;
};
struct ExtractCommand {
  std::string file;
  std::string out;
  double rateHz = kDefaultRateHz;
  std::int64_t trackIndex = kDefaultTrackIndex;
};
struct CliFailure {
  std::string message;
};
using CliCommand = std::variant<ProbeCommand, ExtractCommand, CliFailure>;

// `arguments` starts with the mode flag. Option values that do not read fall back to defaults.
CliCommand parseCommand(const std::vector<std::string>& arguments);

// Option lookup: the element after the first occurrence of `name`, or `defaultText` when the
// option is missing or is the last element.
std::string value(const std::vector<std::string>& arguments, std::string_view name,
                  std::string_view defaultText);

// HZ reads when it is not empty, does not start with white space or NUL, and strtod in the C
// locale consumes all of it.
std::optional<double> readRate(std::string_view text);
// N reads when it is an optional sign and ASCII digits that fit a signed 64-bit integer.
std::optional<std::int64_t> readTrack(std::string_view text);

// JSON null for NaN and the infinities, otherwise the number.
nlohmann::json num(double x);

// Compact JSON with non-finite numbers refused rather than written; nothing when the object
// cannot be serialised.
std::optional<std::string> jsonLine(const nlohmann::json& object);

// The two commands as the platform's media adapter provides them; each ends the process.
struct MediaCommands {
  std::function<void(const std::string& path)> probeVideo;
  std::function<void(const std::string& inputPath, const std::string& outputPath, double rateHz,
                     std::int64_t trackIndex)>
      extractAudio;
};

// Runs the command and ends the process.
[[noreturn]] void runCLI(const std::vector<std::string>& arguments, const MediaCommands& commands);
// Writes message + "\n" to standard error, unbuffered, and exits with status 1.
[[noreturn]] void cliFail(std::string_view message);
// Writes the object as one line on standard output and flushes it. False when it could not be
// serialised (nothing is written then).
bool printJSON(const nlohmann::json& object);

}  // namespace corvane::media
