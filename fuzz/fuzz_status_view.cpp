// The status item's look from what a status reply can carry: any state text (the reply's JSON
// gives valid UTF-8, NUL included) and any elapsed number (raw doubles: NaN, infinities, huge
// and negative values). Every text the status item hands to the desktop must stay valid UTF-8,
// and the running time must read "H:MM:SS" with whole, non-negative fields.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "reference.hpp"
#include "shell/status_view.hpp"

namespace {

bool isRunningTime(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string::npos || text.size() != colon + 6) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (i == colon || i == colon + 3) {
      if (text[i] != ':') return false;
    } else if (!digit) {
      return false;
    }
  }
  return text[colon + 1] <= '5' && text[colon + 4] <= '5';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool starting = in.ConsumeBool();
  const bool online = in.ConsumeBool();
  const bool canManageLogin = in.ConsumeBool();
  const bool loginOn = in.ConsumeBool();
  double elapsed = 0;
  const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(sizeof elapsed);
  if (bytes.size() == sizeof elapsed) std::memcpy(&elapsed, bytes.data(), sizeof elapsed);
  const std::string state = in.ConsumeRemainingBytesAsString();
  if (!corvane::fuzz::wellFormedUtf8(state)) return 0;  // a parsed reply never holds such text

  FUZZ_CHECK(isRunningTime(corvane::shell::hms(elapsed)));
  const std::string text = corvane::shell::stateText(starting, online, state, elapsed);
  FUZZ_CHECK(corvane::fuzz::wellFormedUtf8(text));
  FUZZ_CHECK(corvane::fuzz::wellFormedUtf8(corvane::shell::capitalizedWords(state)));
  const corvane::shell::StatusView view =
      corvane::shell::statusView(starting, online, state, elapsed, canManageLogin, loginOn);
  for (const std::string* shown : {&view.title, &view.tooltip, &view.stateTitle, &view.recordTitle}) {
    FUZZ_CHECK(corvane::fuzz::wellFormedUtf8(*shown));
  }
  FUZZ_CHECK(view.tooltip == "Corvane Recorder: " + text);
  if (!online) FUZZ_CHECK(!view.recordEnabled);
  return 0;
}
