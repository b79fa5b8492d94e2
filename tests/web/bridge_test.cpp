#include "web/bridge.hpp"

#include <gtest/gtest.h>

namespace corvane::web {
namespace {

using nlohmann::json;

TEST(PickMessage, ReadsTheRequestOrIgnoresTheMessage) {
  struct Case {
    json body;
    std::optional<PickRequest> pick;
  };
  auto pick = [](std::int64_t id, bool folder, std::optional<std::string> dir = std::nullopt) {
    return std::optional<PickRequest>(PickRequest{id, folder, std::move(dir)});
  };
  const Case cases[] = {
      {json{{"cmd", "pick"}, {"id", 7}, {"kind", "folder"}}, pick(7, true)},
      {json{{"cmd", "pick"}}, pick(0, false)},
      {json{{"cmd", "pick"}, {"id", 3}, {"kind", "audio"}}, pick(3, false)},
      {json{{"cmd", "pick"}, {"kind", "video"}}, pick(0, false)},
      {json{{"cmd", "pick"}, {"kind", "Folder"}}, pick(0, false)},
      {json{{"cmd", "pick"}, {"kind", 1}}, pick(0, false)},
      // Page scripts send every number as a double.
      {json{{"cmd", "pick"}, {"id", 7.0}}, pick(7, false)},
      {json{{"cmd", "pick"}, {"id", -4}}, pick(-4, false)},
      {json{{"cmd", "pick"}, {"id", -4.0}}, pick(-4, false)},
      {json{{"cmd", "pick"}, {"id", "7"}}, pick(0, false)},
      {json{{"cmd", "pick"}, {"id", 7.5}}, pick(0, false)},
      {json{{"cmd", "pick"}, {"id", true}}, pick(0, false)},
      {json{{"cmd", "pick"}, {"id", nullptr}}, pick(0, false)},
      {json{{"cmd", "pick"}, {"id", 1e300}}, pick(0, false)},
      {json{{"cmd", "pick"}, {"id", 18446744073709551615ull}}, pick(0, false)},
      {json{{"cmd", "pick"}, {"id", 9007199254740992.0}}, pick(9007199254740992, false)},
      {json{{"cmd", "pick"}, {"dir", "~/Movies"}}, pick(0, false, "/home/me/Movies")},
      {json{{"cmd", "pick"}, {"dir", "~"}}, pick(0, false, "/home/me")},
      {json{{"cmd", "pick"}, {"dir", "/Volumes/Card"}}, pick(0, false, "/Volumes/Card")},
      {json{{"cmd", "pick"}, {"dir", "/a/~/b"}}, pick(0, false, "/a/~/b")},
      {json{{"cmd", "pick"}, {"dir", "~other/x"}}, pick(0, false, "~other/x")},
      {json{{"cmd", "pick"}, {"dir", ""}}, pick(0, false)},
      {json{{"cmd", "pick"}, {"dir", 5}}, pick(0, false)},
      // Ignored: not an object, no string command, another command.
      {json("pick"), std::nullopt},
      {json::array({"pick"}), std::nullopt},
      {json(nullptr), std::nullopt},
      {json::object(), std::nullopt},
      {json{{"cmd", 1}}, std::nullopt},
      {json{{"cmd", "Pick"}, {"id", 1}}, std::nullopt},
      {json{{"cmd", "open"}, {"id", 1}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const std::optional<PickRequest> got = readPickMessage(c.body, "/home/me");
    ASSERT_EQ(got.has_value(), c.pick.has_value());
    if (!got) continue;
    EXPECT_EQ(got->id, c.pick->id);
    EXPECT_EQ(got->folder, c.pick->folder);
    EXPECT_EQ(got->dir, c.pick->dir);
  }
}

TEST(PickMessage, TildeExpansion) {
  EXPECT_EQ(expandTilde("~/Movies", "/home/me/"), "/home/me/Movies");
  EXPECT_EQ(expandTilde("~/Movies", ""), "~/Movies");  // unknown home: unchanged
  EXPECT_EQ(expandTilde("~", "/"), "/");
  EXPECT_EQ(expandTilde("x~/y", "/home/me"), "x~/y");
}

TEST(PickMessage, ChooserSettings) {
  const ChooserRequest folder = chooserRequestFor(PickRequest{7, true, "/home/me/Takes"});
  EXPECT_TRUE(folder.canChooseDirectories);
  EXPECT_FALSE(folder.canChooseFiles);
  EXPECT_FALSE(folder.allowsMultipleSelection);
  EXPECT_FALSE(folder.canCreateDirectories);
  EXPECT_FALSE(folder.moviesOnly);
  EXPECT_EQ(folder.message, "Choose a take folder (the folder with the WAV files)");
  EXPECT_EQ(folder.prompt, "Choose");
  EXPECT_EQ(folder.startDirectory, "/home/me/Takes");

  const ChooserRequest video = chooserRequestFor(PickRequest{0, false, std::nullopt});
  EXPECT_FALSE(video.canChooseDirectories);
  EXPECT_TRUE(video.canChooseFiles);
  EXPECT_TRUE(video.allowsMultipleSelection);
  EXPECT_FALSE(video.canCreateDirectories);
  EXPECT_TRUE(video.moviesOnly);
  EXPECT_EQ(video.message, "Choose the camera video file(s)");
  EXPECT_EQ(video.prompt, "Choose");
  EXPECT_EQ(video.startDirectory, std::nullopt);

  // A folder that is still relative (no home to expand with) names no place of ours.
  EXPECT_EQ(chooserRequestFor(PickRequest{0, false, "~/Movies"}).startDirectory, std::nullopt);

  for (bool multiple : {false, true}) {
    const ChooserRequest input = fileInputChooser(multiple);
    EXPECT_TRUE(input.canChooseFiles);
    EXPECT_FALSE(input.canChooseDirectories);
    EXPECT_EQ(input.allowsMultipleSelection, multiple);
    EXPECT_FALSE(input.moviesOnly);
  }
}

TEST(PageCall, JavaScriptText) {
  struct Case {
    const char* name;
    std::int64_t id;
    std::vector<std::string> args;
    const char* script;
  };
  const Case cases[] = {
      {"picked", 3, {}, "window.cvNative && window.cvNative.picked(3, [])"},
      {"picked",
       7,
       {"/Users/me/Take 1"},
       "window.cvNative && window.cvNative.picked(7, [\"/Users/me/Take 1\"])"},
      {"picked", -12, {"/a"}, "window.cvNative && window.cvNative.picked(-12, [\"/a\"])"},
      {"picked",
       INT64_MIN,
       {},
       "window.cvNative && window.cvNative.picked(-9223372036854775808, [])"},
      {"dropped",
       0,
       {"/a/b.mov", "/c"},
       "window.cvNative && window.cvNative.dropped(0, [\"/a/b.mov\",\"/c\"])"},
      {"dropped",
       0,
       {"/it's \"quoted\".mov"},
       "window.cvNative && window.cvNative.dropped(0, [\"/it's \\\"quoted\\\".mov\"])"},
      {"dropped",
       0,
       {"C:\\odd\\name"},
       "window.cvNative && window.cvNative.dropped(0, [\"C:\\\\odd\\\\name\"])"},
      {"dropped",
       0,
       {"/Caf\u00e9/\u30c6\u30a4\u30af.mov"},
       "window.cvNative && window.cvNative.dropped(0, [\"/Caf\u00e9/\u30c6\u30a4\u30af.mov\"])"},
      {"dropped",
       0,
       {"/a\u2028b\u2029c"},
       "window.cvNative && window.cvNative.dropped(0, [\"/a\\u2028b\\u2029c\"])"},
      {"dropped",
       0,
       {"/new\nline</script>"},
       "window.cvNative && window.cvNative.dropped(0, [\"/new\\nline</script>\"])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pageCallScript(c.name, c.id, c.args), std::optional<std::string>(c.script))
        << c.script;
  }
}

TEST(PageCall, InvalidUtf8SendsNothing) {
  EXPECT_EQ(pageCallScript("dropped", 0, {"/ok", std::string("/bad\xff")}), std::nullopt);
  EXPECT_EQ(pageCallScript("picked", 1, {std::string("\xed\xa0\x80")}), std::nullopt);  // surrogate
}

}  // namespace
}  // namespace corvane::web
