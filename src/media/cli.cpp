#include "media/cli.hpp"

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "common/text.hpp"

namespace corvane::media {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Output rates the extraction can convert to: from 1 Hz to 1 MHz.
constexpr double kMinRateHz = 1;
constexpr double kMaxRateHz = 1e6;

bool isLeadingSpace(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// strtod in the C locale, whatever locale the process runs in.
double strtodC(const char* text, char** end) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text, end, cLocale);
}

}  // namespace

std::string value(const std::vector<std::string>& arguments, std::string_view name,
                  std::string_view defaultText) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != name) continue;
    if (i + 1 < arguments.size()) return arguments[i + 1];
    break;
  }
  return std::string(defaultText);
}

std::optional<double> readRate(std::string_view text) {
  if (text.empty() || isLeadingSpace(text.front())) return std::nullopt;
  const std::string terminated(text);
  if (terminated.size() != std::strlen(terminated.c_str())) return std::nullopt;  // embedded NUL
  char* end = nullptr;
  const double rate = strtodC(terminated.c_str(), &end);
  if (end != terminated.c_str() + terminated.size()) return std::nullopt;
  // A rate the audio cannot be converted to (not a finite number above zero, or outside what
  // the resampler takes) does not read either, so the default applies.
  if (!(rate >= kMinRateHz && rate <= kMaxRateHz)) return std::nullopt;
  return rate;
}

std::optional<std::int64_t> readTrack(std::string_view text) {
  return common::readSignedDecimal(text);
}

CliCommand parseCommand(const std::vector<std::string>& arguments) {
  const std::string mode = arguments.empty() ? std::string() : arguments[0];
  if (mode == "--probe-video") {
    if (arguments.size() < 2) return CliFailure{std::string(kProbeUsage)};
    return ProbeCommand{arguments[1]};
  }
  if (mode == "--extract-audio") {
    if (arguments.size() < 3) return CliFailure{std::string(kExtractUsage)};
    ExtractCommand command{arguments[1], arguments[2]};
    command.rateHz = readRate(value(arguments, kRateOption, "8000")).value_or(kDefaultRateHz);
    command.trackIndex = readTrack(value(arguments, kTrackOption, "0")).value_or(kDefaultTrackIndex);
    return command;
  }
  return CliFailure{std::string(kUnknownOption) + mode};
}

nlohmann::json num(double x) {
  if (!std::isfinite(x)) return nullptr;
  return x;
}

std::optional<std::string> jsonLine(const nlohmann::json& object) {
  // nlohmann writes non-finite numbers as null; refuse them instead, so a caller that forgot
  // `num` is caught rather than silently changed.
  bool finite = true;
  const std::function<void(const nlohmann::json&)> check = [&](const nlohmann::json& node) {
    if (node.is_number_float() && !std::isfinite(node.get<double>())) finite = false;
    if (node.is_structured()) {
      for (const auto& child : node) check(child);
    }
  };
  check(object);
  if (!finite) return std::nullopt;
  try {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // text that is not UTF-8
  }
}

bool printJSON(const nlohmann::json& object) {
  const std::optional<std::string> line = jsonLine(object);
  if (!line) return false;
  writeAll(STDOUT_FILENO, *line + "\n");
  return true;
}

void cliFail(std::string_view message) {
  // Paths in the message may hold line feeds or other controls: the message stays one line.
  writeAll(STDERR_FILENO, common::escapedForOneLine(message) + "\n");
  std::exit(1);
}

void runCLI(const std::vector<std::string>& arguments, const MediaCommands& commands) {
  const CliCommand command = parseCommand(arguments);
  if (const auto* probe = std::get_if<ProbeCommand>(&command)) {
    commands.probeVideo(probe->file);
  } else if (const auto* extract = std::get_if<ExtractCommand>(&command)) {
    commands.extractAudio(extract->file, extract->out, extract->rateHz, extract->trackIndex);
  } else {
    cliFail(std::get<CliFailure>(command).message);
  }
  std::exit(0);  // the commands end the process themselves
}

}  // namespace corvane::media
