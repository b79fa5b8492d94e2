// The product's private folders and files on the real file system.

#include "common/posix/private_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace corvane::posix {
namespace {

namespace fs = std::filesystem;
using corvane::testing::readFile;
using corvane::testing::TempDir;
using corvane::testing::writeFile;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Whatever the umask allows, folders come out 0700 and files 0600.
class PrivateFile : public ::testing::Test {
 protected:
  void SetUp() override { previousMask_ = umask(0); }
  void TearDown() override { umask(previousMask_); }
  TempDir dir_;
  mode_t previousMask_ = 0;
};

TEST_F(PrivateFile, FoldersAreTheUsersAloneAndAnOpenOneIsNarrowed) {
  const fs::path folder = dir_ / "state/corvane-recorder";
  ASSERT_TRUE(makePrivateFolder(folder.string()));
  EXPECT_EQ(modeOf(dir_ / "state"), 0700u);
  EXPECT_EQ(modeOf(folder), 0700u);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(makePrivateFolder(folder.string()));
  EXPECT_EQ(modeOf(folder), 0700u);
  // A link in the folder's place, or a file, is not the folder.
  fs::create_directory_symlink(folder, dir_ / "linked");
  EXPECT_FALSE(makePrivateFolder((dir_ / "linked").string()));
  writeFile(dir_ / "plain", "x");
  EXPECT_FALSE(makePrivateFolder((dir_ / "plain").string()));
}

TEST_F(PrivateFile, WritesANewFileOfTheUsersAloneAndNeverThroughALink) {
  const fs::path path = dir_ / "window-state.ini";
  ASSERT_TRUE(writePrivateFileAtomically(path.string(), "[Main]\nwidth=900\n"));
  EXPECT_EQ(readFile(path), "[Main]\nwidth=900\n");
  EXPECT_EQ(modeOf(path), 0600u);
  // An old file open to everyone is replaced by a private one.
  fs::permissions(path, fs::perms::all);
  ASSERT_TRUE(writePrivateFileAtomically(path.string(), "second"));
  EXPECT_EQ(readFile(path), "second");
  EXPECT_EQ(modeOf(path), 0600u);

  // A link planted in the file's place is replaced; the file it points to is left alone.
  const fs::path victim = dir_ / "victim";
  writeFile(victim, "precious");
  fs::remove(path);
  fs::create_symlink(victim, path);
  ASSERT_TRUE(writePrivateFileAtomically(path.string(), "third"));
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(readFile(path), "third");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2)
      << "a temporary file was left behind";

  // No folder: nothing is written, nothing is left.
  EXPECT_FALSE(writePrivateFileAtomically((dir_ / "missing/file").string(), "x"));
}

}  // namespace
}  // namespace corvane::posix
