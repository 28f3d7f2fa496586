// Where the program finds its own files and keeps per-user data.
#include "text/app_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace zorvek {
namespace {

namespace fs = std::filesystem;

// The expected folder comes from the build's bin folder, not from the working directory, so the
// test holds wherever it is started.
TEST(AppPaths, ProgramDirIsTheFolderOfTheRunningExecutable) {
  // Test programs are built into the tests folder next to bin.
  const fs::path expected = fs::path(ZORVEK_BIN_DIR).parent_path() / "tests";
  // Asks whether both name the same folder on disk, so a symbolic link in either path does no
  // harm.
  EXPECT_TRUE(fs::equivalent(programDir(), expected)) << programDir();
  EXPECT_NE(programDir().back(), '/');
  EXPECT_EQ(fs::path(pathBesideProgram("pavix.px")), fs::path(programDir()) / "pavix.px");
}

class UserDataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per process: ctest runs the cases of this fixture side by side.
    root_ = fs::path(ZORVEK_TEST_TMP) / ("app_paths_test-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Both variables are saved before a test changes them, since the environment belongs to the
    // whole process.
    save("XDG_DATA_HOME", xdg_);
    save("HOME", home_);
  }
  void TearDown() override {
    restore("XDG_DATA_HOME", xdg_);
    restore("HOME", home_);
    fs::remove_all(root_);
  }
  static void save(const char* name, std::pair<bool, std::string>& slot) {
    const char* value = std::getenv(name);
    // The flag tells an unset variable from one set to an empty text, which restore() must put
    // back differently.
    slot = {value != nullptr, value ? value : ""};
  }
  static void restore(const char* name, const std::pair<bool, std::string>& slot) {
    if (slot.first) setenv(name, slot.second.c_str(), 1);
    else unsetenv(name);
  }

  fs::path root_;
  std::pair<bool, std::string> xdg_;
  std::pair<bool, std::string> home_;
};

TEST_F(UserDataDirTest, UnderXdgDataHomeAndCreatedOnDemand) {
  // Neither "xdg" nor "deep" exists yet, so userDataDir() has to make several levels.
  const fs::path xdg = root_ / "xdg" / "deep";
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  const std::string dir = userDataDir();
  EXPECT_EQ(fs::path(dir), xdg / "zorvek");
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(UserDataDirTest, FallsBackToHomeWhenXdgIsUnsetOrRelative) {
  // Points HOME at the test's own folder, so that nothing is created in the real one.
  setenv("HOME", root_.c_str(), 1);
  const fs::path expected = root_ / ".local" / "share" / "zorvek";
  // The null pointer stands for an unset variable; all three values must lead to the same folder
  // under HOME.
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    if (xdg) setenv("XDG_DATA_HOME", xdg, 1);
    else unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(fs::path(userDataDir()), expected) << (xdg ? xdg : "(unset)");
    EXPECT_TRUE(fs::is_directory(expected));
  }
}

}  // namespace
}  // namespace zorvek
