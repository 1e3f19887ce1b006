/*
 * Checks the folder order built from HOME and PATH, and the choice of the first executable regular
 * file. It also checks the comma list that hides programs, and that the first-tool folder is
 * searched before all others. The last test changes HOME and the first-tool variable in the
 * process environment and resets them at its end.
 */
#include "host/process/tool.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/testing/temporary_folder.h"

namespace veltrin::host {
namespace {

namespace fs = std::filesystem;

void make_file(const fs::path& file, fs::perms permissions) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n";
  // Permissions are set after the write, so the file is written first and then given exactly the
  // bits the test asks for.
  fs::permissions(file, permissions);
}

TEST(Tool, SearchesTheInstallFoldersBeforePathAndSkipsEmptyEntries) {
  // The double colon and the trailing colon are empty entries, so only /usr/bin and /bin follow
  // the four install folders.
  auto folders = tool_search_folders("/home/someone", "/usr/bin::/bin:");
  std::vector<fs::path> expected = {kHomebrewBinFolder,  "/usr/local/bin", "/home/someone/.local/bin",
                                    "/home/someone/bin", "/usr/bin",       "/bin"};
  EXPECT_EQ(folders, expected);
}

TEST(Tool, TakesTheFirstExecutableRegularFile) {
  TemporaryFolder root;
  auto first = root.path() / "first";
  auto second = root.path() / "second";
  auto third = root.path() / "third";
  make_file(first / "claude", fs::perms::owner_read | fs::perms::owner_write);  // no execute bit
  fs::create_directories(second / "codex");                                     // a folder, not a file
  make_file(second / "claude", fs::perms::owner_read | fs::perms::others_exec);
  make_file(third / "claude", fs::perms::owner_all);
  make_file(third / "codex", fs::perms::owner_all);

  // first/claude has no execute bit and is skipped; second/claude counts with only the others'
  // execute bit.
  EXPECT_EQ(find_tool("claude", {first, second, third}, ""), second / "claude");
  // second/codex is a folder, so the search goes on to third.
  EXPECT_EQ(find_tool("codex", {first, second, third}, ""), third / "codex");
  EXPECT_EQ(find_tool("pdftotext", {first, second, third}, ""), std::nullopt);
  // third/codex exists and is executable, so only the slash check makes this come back empty.
  EXPECT_EQ(find_tool("../third/codex", {first}, ""), std::nullopt);
}

TEST(Tool, FakeMissingHidesListedProgramsWhateverIsOnDisk) {
  TemporaryFolder root;
  make_file(root.path() / "claude", fs::perms::owner_all);
  make_file(root.path() / "pdftotext", fs::perms::owner_all);
  make_file(root.path() / "codex", fs::perms::owner_all);

  EXPECT_EQ(find_tool("claude", {root.path()}, "claude, pdftotext"), std::nullopt);
  EXPECT_EQ(find_tool("pdftotext", {root.path()}, "claude, pdftotext"), std::nullopt);
  EXPECT_EQ(find_tool("codex", {root.path()}, "claude, pdftotext"), root.path() / "codex");
  EXPECT_EQ(find_tool("claude", {root.path()}, " \tclaude \n"), std::nullopt);
  EXPECT_EQ(find_tool("claude", {root.path()}, "claudette"), root.path() / "claude");
}

// The demo's fake agents win over an agent installed in a folder searched before PATH.
TEST(Tool, TheFirstToolFolderIsSearchedBeforeTheInstallFolders) {
  TemporaryFolder root;
  auto home = root.path() / "home";
  auto fakes = root.path() / "fakes";
  make_file(home / ".local/bin/claude", fs::perms::owner_all);
  make_file(fakes / "claude", fs::perms::owner_all);
  const char* saved_home = std::getenv("HOME");
  std::string home_before = saved_home ? saved_home : "";
  ::setenv("HOME", home.c_str(), 1);

  ::setenv(kFirstToolFolderVariable, fakes.c_str(), 1);
  // tool reads HOME and the first-tool variable at each call, so the values just set apply here.
  EXPECT_EQ(tool("claude"), fakes / "claude");
  // Names it does not hold are still found further on.
  make_file(home / ".local/bin/codex", fs::perms::owner_all);
  // The fakes folder holds no codex, so the search goes on to HOME's .local/bin.
  EXPECT_EQ(tool("codex"), home / ".local/bin/codex");

  ::unsetenv(kFirstToolFolderVariable);
  if (saved_home) ::setenv("HOME", home_before.c_str(), 1);
}

}  // namespace
}  // namespace veltrin::host
