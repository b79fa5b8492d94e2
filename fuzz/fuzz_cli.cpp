// The media command line's grammar: the input is an argument list, one argument per line
// (arguments may hold any other byte, NUL included). The first byte picks the mode flag so that
// both commands are reached at once: 'p' "--probe-video", 'e' "--extract-audio", anything else
// leaves the first line as the mode. Checks parseCommand, value, readRate and readTrack against
// models of the grammar, and that a report built from the parsed values is one JSON line that
// reads back unchanged.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "media/cli.hpp"
#include "reference.hpp"

namespace {

using corvane::media::CliCommand;
using corvane::media::CliFailure;
using corvane::media::ExtractCommand;
using corvane::media::ProbeCommand;

std::string modelValue(const std::vector<std::string>& arguments, std::string_view name,
                       std::string_view defaultText) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == name) {
      return i + 1 < arguments.size() ? arguments[i + 1] : std::string(defaultText);
    }
  }
  return std::string(defaultText);
}

// strtod in the C locale (the fuzzer never changes the locale) must consume the whole text,
// which must not be empty or start with white space or NUL. The extraction also refuses rates
// its resampler cannot convert to, so those fall back to the default as well: only rates from
// 1 Hz to 1 MHz read.
constexpr double kLowestRateHz = 1;
constexpr double kHighestRateHz = 1e6;

std::optional<double> modelRate(const std::string& text) {
  if (text.empty() || std::strchr(" \t\n\v\f\r", text[0]) != nullptr || text[0] == '\0') {
    return std::nullopt;
  }
  if (text.find('\0') != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double rate = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  if (!(rate >= kLowestRateHz && rate <= kHighestRateHz)) return std::nullopt;
  return rate;
}

bool sameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

// A report line must be one line of JSON that reads back as the object, or nothing at all.
void checkLine(const nlohmann::json& object) {
  const std::optional<std::string> line = corvane::media::jsonLine(object);
  if (!line) return;
  FUZZ_CHECK(line->find('\n') == std::string::npos);
  FUZZ_CHECK(line->find('\r') == std::string::npos);
  const nlohmann::json back = nlohmann::json::parse(*line, nullptr, false);
  FUZZ_CHECK(!back.is_discarded());
  FUZZ_CHECK(back.is_object() && back.size() == object.size());
  for (const auto& [key, value] : object.items()) {
    FUZZ_CHECK(back.contains(key));
    const nlohmann::json& read = back[key];
    if (value.is_number_float()) {
      FUZZ_CHECK(read.is_number());
      FUZZ_CHECK(read.get<double>() == value.get<double>());
    } else {
      FUZZ_CHECK(read == value);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  if (!input.empty() && (input[0] == 'p' || input[0] == 'e')) {
    arguments.emplace_back(input[0] == 'p' ? "--probe-video" : "--extract-audio");
    input.remove_prefix(1);
    if (!input.empty()) {
      for (std::string& piece : corvane::fuzz::splitAt(input, '\n')) {
        arguments.push_back(std::move(piece));
      }
    }
  } else if (!input.empty()) {
    arguments = corvane::fuzz::splitAt(input, '\n');
  }

  for (const std::string& argument : arguments) {
    const std::optional<double> rate = corvane::media::readRate(argument);
    const std::optional<double> expectedRate = modelRate(argument);
    FUZZ_CHECK(rate.has_value() == expectedRate.has_value());
    if (rate) FUZZ_CHECK(sameDouble(*rate, *expectedRate));
    FUZZ_CHECK(corvane::media::readTrack(argument) == corvane::fuzz::signedDecimal(argument));
  }
  for (std::string_view name : {"--rate", "--track", "--probe-video"}) {
    FUZZ_CHECK(corvane::media::value(arguments, name, "dflt") ==
               modelValue(arguments, name, "dflt"));
  }

  const CliCommand command = corvane::media::parseCommand(arguments);
  const std::string mode = arguments.empty() ? std::string() : arguments[0];
  if (mode == "--probe-video" && arguments.size() >= 2) {
    const auto* probe = std::get_if<ProbeCommand>(&command);
    FUZZ_CHECK(probe != nullptr && probe->file == arguments[1]);
    checkLine({{"file", probe->file}});
  } else if (mode == "--extract-audio" && arguments.size() >= 3) {
    const auto* extract = std::get_if<ExtractCommand>(&command);
    FUZZ_CHECK(extract != nullptr);
    FUZZ_CHECK(extract->file == arguments[1] && extract->out == arguments[2]);
    const double rate = modelRate(modelValue(arguments, "--rate", "8000")).value_or(8000);
    FUZZ_CHECK(sameDouble(extract->rateHz, rate));
    const std::int64_t track =
        corvane::fuzz::signedDecimal(modelValue(arguments, "--track", "0")).value_or(0);
    FUZZ_CHECK(extract->trackIndex == track);
    // The extraction report echoes the rate through num: null exactly when it is not finite.
    const nlohmann::json rateValue = corvane::media::num(extract->rateHz);
    FUZZ_CHECK(rateValue.is_null() == !std::isfinite(extract->rateHz));
    checkLine({{"samples", extract->trackIndex}, {"rate", rateValue}, {"out", extract->out}});
  } else {
    const auto* failure = std::get_if<CliFailure>(&command);
    FUZZ_CHECK(failure != nullptr);
    if (mode == "--probe-video") {
      FUZZ_CHECK(failure->message == "usage: --probe-video FILE");
    } else if (mode == "--extract-audio") {
      FUZZ_CHECK(failure->message == "usage: --extract-audio FILE OUT --rate HZ --track N");
    } else {
      FUZZ_CHECK(failure->message == "unknown option " + mode);
    }
  }
  return 0;
}
