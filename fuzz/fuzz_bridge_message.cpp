// The page bridge's readers of what the page sends, and the calls it makes into the page. The
// input is: one byte choosing the home folder, then the message body as JSON text (bodies that
// are not JSON are taken as a JSON string, as a page that posts a string would). The same bytes,
// split at NUL, are the argument list of a call into the page.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "reference.hpp"
#include "web/bridge.hpp"

namespace {

std::int64_t modelId(const nlohmann::json& body) {
  const auto it = body.find("id");
  if (it == body.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u) : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const long double d = it->get<double>();
    if (std::isfinite(d) && std::floor(d) == d && d >= -0x1p63L && d < 0x1p63L) {
      return static_cast<std::int64_t>(d);
    }
  }
  return 0;
}

void checkPick(const nlohmann::json& body, const std::string& home) {
  const std::optional<corvane::web::PickRequest> pick = corvane::web::readPickMessage(body, home);
  const bool isPick = body.is_object() && body.contains("cmd") && body["cmd"].is_string() &&
                      body["cmd"].get<std::string>() == "pick";
  FUZZ_CHECK(pick.has_value() == isPick);
  if (!pick) return;
  FUZZ_CHECK(pick->id == modelId(body));
  const bool folder = body.contains("kind") && body["kind"] == "folder";
  FUZZ_CHECK(pick->folder == folder);
  const bool hasDir = body.contains("dir") && body["dir"].is_string() &&
                      !body["dir"].get<std::string>().empty();
  FUZZ_CHECK(pick->dir.has_value() == hasDir);
  if (hasDir) {
    const std::string dir = body["dir"].get<std::string>();
    const bool tilde = !home.empty() && (dir == "~" || dir.rfind("~/", 0) == 0);
    if (!tilde) FUZZ_CHECK(*pick->dir == dir);
    if (tilde) FUZZ_CHECK(pick->dir->size() >= dir.size() - 1);
  }
  const corvane::web::ChooserRequest chooser = corvane::web::chooserRequestFor(*pick);
  FUZZ_CHECK(chooser.canChooseDirectories == folder && chooser.canChooseFiles == !folder);
  FUZZ_CHECK(chooser.allowsMultipleSelection == !folder && !chooser.canCreateDirectories);
  if (chooser.startDirectory) FUZZ_CHECK(!chooser.startDirectory->empty());
}

// The call text must be the fixed prefix, the id, and a JSON array that reads back as the same
// strings, with no raw line or paragraph separators that would end a JavaScript line.
void checkCall(std::int64_t id, const std::vector<std::string>& arguments) {
  const std::optional<std::string> script = corvane::web::pageCallScript("picked", id, arguments);
  bool allUtf8 = true;
  for (const std::string& argument : arguments) allUtf8 = allUtf8 && corvane::fuzz::wellFormedUtf8(argument);
  FUZZ_CHECK(script.has_value() == allUtf8);
  if (!script) return;
  const std::string prefix =
      "window.cvNative && window.cvNative.picked(" + std::to_string(id) + ", ";
  FUZZ_CHECK(script->rfind(prefix, 0) == 0);
  FUZZ_CHECK(script->back() == ')');
  FUZZ_CHECK(script->find('\n') == std::string::npos && script->find('\r') == std::string::npos);
  FUZZ_CHECK(script->find("\u2028") == std::string::npos);
  FUZZ_CHECK(script->find("\u2029") == std::string::npos);
  const std::string array = script->substr(prefix.size(), script->size() - prefix.size() - 1);
  const nlohmann::json back = nlohmann::json::parse(array, nullptr, false);
  FUZZ_CHECK(back.is_array() && back == nlohmann::json(arguments));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kHomes[] = {"/home/user", "", "/", "/home/user/", "~", "relative"};
  const std::string home = kHomes[data[0] % (sizeof kHomes / sizeof kHomes[0])];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
  if (body.is_discarded()) body = corvane::fuzz::wellFormedUtf8(text) ? nlohmann::json(std::string(text)) : nlohmann::json();
  checkPick(body, home);

  const std::int64_t id = body.is_object() ? modelId(body) : static_cast<std::int64_t>(size) - 64;
  checkCall(id, corvane::fuzz::splitAt(text, '\0'));
  return 0;
}
