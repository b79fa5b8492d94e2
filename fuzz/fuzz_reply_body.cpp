// The client's reply rule: a body is a reply only when it is one JSON object; an empty body,
// an array, a bare value, text that is not JSON and anything after the object give nothing.
// A UTF-8 byte order mark is allowed before the text, as JSON readers commonly allow it.
// Checks that, and that a reply reads back unchanged from its own compact text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "service/recorder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const corvane::service::Reply reply = corvane::service::replyFromBody(body);

  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const std::size_t textStart = body.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  const std::size_t first = body.find_first_not_of(" \t\r\n", textStart);
  if (first == std::string::npos || body[first] != '{') FUZZ_CHECK(!reply.has_value());
  if (!reply) return 0;
  FUZZ_CHECK(reply->is_object());
  // A body that reads is complete: it ends with the object's closing brace and white space.
  const std::size_t last = body.find_last_not_of(" \t\r\n");
  FUZZ_CHECK(last != std::string::npos && body[last] == '}');
  // Reading back is recursive in the JSON library; depth is at most the body's length, which
  // the fuzzer keeps small.
  if (size <= 8192) {
    const std::string text = reply->dump();
    FUZZ_CHECK(nlohmann::json::parse(text, nullptr, false) == *reply);
  }
  return 0;
}
