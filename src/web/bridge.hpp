#pragma once

// The page bridge's pure pieces: reading the page's "pick" messages, the chooser each asks for,
// and the JavaScript calls into the page's window.cvNative object.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/web_window.hpp"

namespace corvane::web {

inline constexpr std::string_view kMessageHandlerName = "cv";
inline constexpr std::string_view kPageFlagScript = "window.CV_MAC_APP = true;";

// Functions of window.cvNative that the application calls.
inline constexpr std::string_view kPagePicked = "picked";
inline constexpr std::string_view kPageDropped = "dropped";
inline constexpr std::string_view kShowRecorderTabScript =
    "window.cvNative && window.cvNative.tab('rec')";
inline constexpr std::string_view kShowSyncTabScript =
    "window.cvNative && window.cvNative.tab('sync')";
// Puts the keyboard's focus into the page: an element that has it and shows keeps it, otherwise
// the first control that shows takes it (after a tab switch the old one may be hidden).
inline constexpr std::string_view kFocusPageScript =
    "(function(){var a=document.activeElement;"
    "function shows(e){return e.getClientRects().length>0;}"
    "if(a&&a!==document.body&&a!==document.documentElement&&shows(a))return;"
    "var c=document.querySelectorAll('button:not([disabled]),a[href],input:not([disabled]),"
    "select:not([disabled]),textarea:not([disabled]),[tabindex]:not([tabindex=\"-1\"])');"
    "for(var i=0;i<c.length;i++){if(shows(c[i])){c[i].focus();return;}}})()";

inline constexpr std::string_view kFolderChooserMessage =
    "Choose a take folder (the folder with the WAV files)";
inline constexpr std::string_view kVideoChooserMessage = "Choose the camera video file(s)";
inline constexpr std::string_view kChooserPrompt = "Choose";

struct PickRequest {
  std::int64_t id = 0;             // returned unchanged with the answer
  bool folder = false;             // one take folder; otherwise camera video files
  std::optional<std::string> dir;  // where the chooser opens, "~" expanded; none: the platform's
};

// A "pick" message from the page, or none for anything else (not an object, no string "cmd",
// another command). `id` counts only when it is an integral number (7 and 7.0, not "7" or 7.5);
// `kind` other than "folder" means video; an empty `dir` counts as missing, and a leading "~" is
// expanded with `home`.
std::optional<PickRequest> readPickMessage(const nlohmann::json& body, std::string_view home);

// "~" and "~/..." with the home folder; anything else ("~user", no tilde) unchanged, as is
// everything when the home folder is unknown (empty).
std::string expandTilde(std::string_view path, std::string_view home);

ChooserRequest chooserRequestFor(const PickRequest& pick);

// The chooser for a file input of the page: files only, no type filter.
ChooserRequest fileInputChooser(bool allowsMultipleSelection);

// "window.cvNative && window.cvNative." + name + "(" + id + ", " + JSON array + ")", or none when
// an argument is not valid UTF-8. U+2028 and U+2029 are escaped so that the text is safe for any
// JavaScript parser.
std::optional<std::string> pageCallScript(std::string_view name, std::int64_t id,
                                          const std::vector<std::string>& arguments);

}  // namespace corvane::web
