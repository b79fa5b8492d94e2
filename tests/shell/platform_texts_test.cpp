/*
 * Checks texts shown to the user: the service log's path, the start failure message that quotes
 * it, and words that must not appear on this platform. The code under test reads variables through
 * an EnvironmentLookup, so each case passes its own table and the results don't depend on the
 * environment of the test run.
 */
#include "common/platform_texts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace corvane::common {
namespace {

// The returned lookup owns the table, so it stays valid after the caller's map is gone. An absent
// name gives nullopt, which keeps it distinct from a name set to an empty string.
EnvironmentLookup tableOf(std::map<std::string, std::string> table) {
  return [table = std::move(table)](std::string_view name) -> std::optional<std::string> {
    // The map's default comparison takes std::string keys, hence the copy of the view.
    const auto it = table.find(std::string(name));
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ServiceLogPath, XdgStateFolderWithTildeForTheHomeFolder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    const char* shown;
  };
  // An absolute XDG_STATE_HOME is used, otherwise .local/state in the home folder. The home part
  // becomes "~" just at a folder boundary: "/home/ana" is a textual prefix of
  // "/home/anabel/state", yet that path stays whole. With "/" as home nothing is shortened, though
  // every absolute path lies under it.
  const Case cases[] = {
      {"default", {{"HOME", "/home/ana"}}, "~/.local/state/corvane-recorder/recorder.log"},
      {"state home under home",
       {{"HOME", "/home/ana"}, {"XDG_STATE_HOME", "/home/ana/st"}},
       "~/st/corvane-recorder/recorder.log"},
      {"state home elsewhere",
       {{"HOME", "/home/ana"}, {"XDG_STATE_HOME", "/var/lib/ana"}},
       "/var/lib/ana/corvane-recorder/recorder.log"},
      {"a sibling that only starts like home",
       {{"HOME", "/home/ana"}, {"XDG_STATE_HOME", "/home/anabel/state"}},
       "/home/anabel/state/corvane-recorder/recorder.log"},
      {"trailing slashes",
       {{"HOME", "/home/ana/"}, {"XDG_STATE_HOME", "/home/ana/state//"}},
       "~/state/corvane-recorder/recorder.log"},
      // The base directory rules ignore an empty or relative value.
      {"empty state home",
       {{"HOME", "/home/ana"}, {"XDG_STATE_HOME", ""}},
       "~/.local/state/corvane-recorder/recorder.log"},
      {"relative state home",
       {{"HOME", "/home/ana"}, {"XDG_STATE_HOME", "state"}},
       "~/.local/state/corvane-recorder/recorder.log"},
      {"no home", {}, "~/.local/state/corvane-recorder/recorder.log"},
      {"home is the root",
       {{"HOME", "/"}, {"XDG_STATE_HOME", "/srv/state"}},
       "/srv/state/corvane-recorder/recorder.log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serviceLogPathForDisplay(tableOf(c.environment)), c.shown) << c.name;
  }
}

TEST(StartFailedDetail, NamesTheLogAndTheStatusIcon) {
  EXPECT_EQ(startFailedDetail(tableOf({{"HOME", "/home/ana"}})),
            "Details are in ~/.local/state/corvane-recorder/recorder.log. Use the status icon to "
            "try again.");
}

// The Linux words: nothing of the platform the product was first drawn for.
TEST(PlatformTexts, NameNoMacThings) {
  const PlatformTexts& texts = platformTexts();
  // The bars keep the end of one text and the start of the next from forming a listed word
  // together.
  const std::string all = std::string(texts.unreadableMediaFile) + "|" +
                          std::string(texts.menuRevealRecordings) + "|" +
                          startFailedDetail(tableOf({{"HOME", "/home/ana"}}));
  for (const char* word : {"Finder", "macOS", "Dock", "menu bar", "Library"}) {
    EXPECT_EQ(all.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace corvane::common
