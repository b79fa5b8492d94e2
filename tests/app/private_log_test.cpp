// The start-failure entries of the service log: a private file in private folders, never written
// through a link planted in its place.

#include "common/posix/private_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace corvane::posix {
namespace {

// Gives the permission bits without the file type. lstat looks at the path itself, so a link would
// show its own mode and not its target's.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PrivateLog, MissingFoldersAndTheFileArePrivateAndEntriesAppend) {
  testing::TempDir dir;
  const auto state = dir / "state";
  const auto log = state / "corvane-recorder" / "recorder.log";
  const mode_t previous = umask(0);  // the modes are the log's own, whatever the umask
  ASSERT_TRUE(appendToPrivateLog(log.string(), "first\n"));
  umask(previous);
  // The second entry goes to a file that is already there and under the ordinary umask; the first
  // must survive it.
  ASSERT_TRUE(appendToPrivateLog(log.string(), "second\n"));
  EXPECT_EQ(testing::readFile(log), "first\nsecond\n");
  EXPECT_EQ(modeOf(log), 0600u);
  EXPECT_EQ(modeOf(state / "corvane-recorder"), 0700u);
  // The outer folder was missing too, so folders created on the way are checked as well as the
  // last one.
  EXPECT_EQ(modeOf(state), 0700u);
}

TEST(PrivateLog, AFolderThatIsThereKeepsItsMode) {
  testing::TempDir dir;
  const auto folder = dir / "shared";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // mkdir's mode is cut by the umask (0755 under 077 becomes 0700); chmod is not, so the folder
  // starts at exactly 0755.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_TRUE(appendToPrivateLog((folder / "recorder.log").string(), "x\n"));
  EXPECT_EQ(modeOf(folder), 0755u);
}

TEST(PrivateLog, APlantedLinkIsNotFollowed) {
  testing::TempDir dir;
  const auto target = dir / "other-file";
  testing::writeFile(target, "keep\n");
  const auto log = dir / "recorder.log";
  std::filesystem::create_symlink(target, log);
  // The entry is refused, not written elsewhere, and the link's target keeps its text.
  EXPECT_FALSE(appendToPrivateLog(log.string(), "entry\n"));
  EXPECT_EQ(testing::readFile(target), "keep\n");
}

TEST(PrivateLog, ARelativePathIsRefused) {
  EXPECT_FALSE(appendToPrivateLog("recorder.log", "entry\n"));
  // An empty path is refused like a relative one.
  EXPECT_FALSE(appendToPrivateLog("", "entry\n"));
}

}  // namespace
}  // namespace corvane::posix
