/*
 * Carries requests from the page to the application and answers back. readPickMessage checks an
 * incoming message and fills a PickRequest, chooserRequestFor turns that into the settings of a
 * file chooser, and pageCallScript builds the JavaScript call that brings a result to the page.
 * The id ties the two directions together, so it has to be handed on as it was read. A file input
 * of the page takes a separate, shorter path through fileInputChooser.
 */
#include "web/bridge.hpp"

#include <cmath>

#include "common/text.hpp"

namespace corvane::web {

namespace {

constexpr std::string_view kKeyCmd = "cmd";
constexpr std::string_view kKeyId = "id";
constexpr std::string_view kKeyKind = "kind";
constexpr std::string_view kKeyDir = "dir";
constexpr std::string_view kCmdPick = "pick";
constexpr std::string_view kKindFolder = "folder";
// The test in front makes the call do nothing on a page that has not defined window.cvNative,
// where it would otherwise raise an error.
constexpr std::string_view kCallPrefix = "window.cvNative && window.cvNative.";

// Page scripts hand over every number as a double, so 7 may arrive as 7.0.
std::int64_t integralId(const nlohmann::json& value) {
  // is_number_integer is true for unsigned numbers as well; those are left to the next branch,
  // where a value above INT64_MAX becomes 0.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u) : 0;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // [-2^63, 2^63) is exactly the range that converts without overflow.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      return static_cast<std::int64_t>(d);
    }
  }
  // The same value as the default of PickRequest::id, so an unusable id and a missing one look
  // alike to the caller.
  return 0;
}

// The pointer leads into the object itself and holds only while that lives unchanged. Null means
// the key is absent; the value's type is still for the caller to check.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The search goes on behind the inserted text, so a replacement is not searched again. `from` must
// not be empty, as it would match at every position and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string expandTilde(std::string_view path, std::string_view home) {
  if (home.empty() || path.empty() || path.front() != '~') return std::string(path);
  if (path.size() > 1 && path[1] != '/') return std::string(path);  // "~user" is not ours to read
  // Trailing slashes go because the rest of the path brings its own: with the home "/home/u/",
  // "~/takes" becomes "/home/u/takes" and "~" becomes "/home/u".
  std::string_view base = home;
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out.append(path.substr(1));
  return out;
}

std::optional<PickRequest> readPickMessage(const nlohmann::json& body, std::string_view home) {
  if (!body.is_object()) return std::nullopt;
  const nlohmann::json* cmd = member(body, kKeyCmd);
  // Only "cmd" decides whether the message is accepted; the other fields keep their defaults when
  // missing or of another type. Each type test comes before get_ref, which throws on a mismatch.
  if (cmd == nullptr || !cmd->is_string() || cmd->get_ref<const std::string&>() != kCmdPick) {
    return std::nullopt;
  }
  PickRequest pick;
  if (const nlohmann::json* id = member(body, kKeyId)) pick.id = integralId(*id);
  if (const nlohmann::json* kind = member(body, kKeyKind); kind != nullptr && kind->is_string()) {
    pick.folder = kind->get_ref<const std::string&>() == kKindFolder;
  }
  if (const nlohmann::json* dir = member(body, kKeyDir); dir != nullptr && dir->is_string()) {
    const auto& text = dir->get_ref<const std::string&>();
    if (!text.empty()) pick.dir = expandTilde(text, home);
  }
  return pick;
}

// The kind decides everything but the start folder: a take is a single folder, while videos are
// files, several at once, with the movie filter. A `dir` of "/home/u/takes" is passed on, but
// "takes" leaves startDirectory unset.
ChooserRequest chooserRequestFor(const PickRequest& pick) {
  ChooserRequest request;
  request.canChooseDirectories = pick.folder;
  request.canChooseFiles = !pick.folder;
  request.allowsMultipleSelection = !pick.folder;
  request.canCreateDirectories = false;
  request.moviesOnly = !pick.folder;
  request.message = std::string(pick.folder ? kFolderChooserMessage : kVideoChooserMessage);
  request.prompt = std::string(kChooserPrompt);
  // The chooser opens only in an absolute folder; a relative one would name a folder relative
  // to wherever the application happened to start.
  if (pick.dir && !pick.dir->empty() && pick.dir->front() == '/') request.startDirectory = pick.dir;
  return request;
}

// Message, prompt and start directory stay at the defaults of ChooserRequest.
ChooserRequest fileInputChooser(bool allowsMultipleSelection) {
  ChooserRequest request;
  request.canChooseDirectories = false;
  request.canChooseFiles = true;
  request.allowsMultipleSelection = allowsMultipleSelection;
  request.moviesOnly = false;
  return request;
}

std::optional<std::string> pageCallScript(std::string_view name, std::int64_t id,
                                          const std::vector<std::string>& arguments) {
  // The strict dump below throws on invalid UTF-8; checking first lets the caller get none instead
  // of an exception.
  for (const std::string& argument : arguments) {
    if (!common::isValidUtf8(argument)) return std::nullopt;
  }
  std::string array =
      nlohmann::json(arguments).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  // Both can appear only inside the JSON strings, where the escape means the same character.
  replaceAll(array, "\u2028", "\\u2028");
  replaceAll(array, "\u2029", "\\u2029");
  std::string script(kCallPrefix);
  // The name goes in as it is, without quoting, so it must be a plain function name such as
  // kPagePicked. With id 7 and the argument "/a" the call ends in picked(7, ["/a"]).
  script.append(name);
  script.push_back('(');
  script.append(std::to_string(id));
  script.append(", ");
  script.append(array);
  script.push_back(')');
  return script;
}

}  // namespace corvane::web
