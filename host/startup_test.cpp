/*
 * Tests the host's pure helpers and its start-up file work: rectangle overlap for window
 * placement, the View submenu additions, event-name checks, folder preparation inside a temporary
 * folder, install-location choice and the relaunch script. The relaunch test also runs the script
 * through /bin/sh, proving that a path containing a single quote survives the quoting.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/base/testing/temporary_folder.h"
#include "host/menu.h"
#include "host/startup.h"
#include "host/window_placement.h"

namespace veltrin::host {
namespace {

TEST(WindowPlacement, ReachableOnlyWithAtLeastOnePixelOfOverlap) {
  // Two side-by-side monitors. The first covers x 0..1919; the second covers x 1920..3199 and y
  // 0..1023.
  const Rectangle monitors[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    const char* what;
    Rectangle window;
    bool reachable;
  };
  // The cases probe the strict overlap at each edge. {3199,1023} is the second monitor's last
  // pixel, so exactly one pixel overlaps. x 3200 only touches its right edge. y -900 with height
  // 900 ends exactly at row 0, while y -899 reaches row 0.
  const Case cases[] = {
      {"inside the first monitor", {100, 100, 1440, 900}, true},
      {"on a disconnected third monitor", {4000, 0, 1440, 900}, false},
      {"one pixel into the second monitor", {3199, 1023, 500, 500}, true},
      {"touching the right edge of the second monitor", {3200, 0, 500, 500}, false},
      {"touching the top edge from above", {0, -900, 1440, 900}, false},
      {"one pixel down from above", {0, -899, 1440, 900}, true},
      {"far to the left", {-5000, 0, 1440, 900}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(window_reachable(c.window, monitors), c.reachable) << c.what;
  // With an empty span no monitor can overlap, so the result is false.
  EXPECT_FALSE(window_reachable({0, 0, 10, 10}, {})) << "no monitors: centre";
}

TEST(Menu, AddsItemsToANewViewSubmenu) {
  // A menu with only a File submenu, so the items must go into a newly appended View submenu.
  Menu menu = {{MenuEntry::Kind::kSubmenu, "File", "", "", true, {}}};
  add_app_menu_items(menu);
  ASSERT_EQ(menu.size(), 2u);
  const MenuEntry& view = menu[1];
  EXPECT_EQ(view.kind, MenuEntry::Kind::kSubmenu);
  EXPECT_EQ(view.text, "View");
  ASSERT_EQ(view.children.size(), 2u);
  EXPECT_EQ(view.children[0].text, "Toggle Dark Mode");
  EXPECT_EQ(view.children[0].identifier, "toggle-theme");
  EXPECT_EQ(view.children[0].accelerator, "CmdOrCtrl+Shift+D");
  EXPECT_EQ(view.children[1].text, "Sync Now");
  EXPECT_EQ(view.children[1].identifier, "sync-now");
  EXPECT_EQ(view.children[1].accelerator, "");
}

TEST(Menu, AppendsAfterASeparatorInAnExistingView) {
  MenuEntry full_screen{MenuEntry::Kind::kItem, "Full Screen", "full-screen", "", true, {}};
  // An existing View submenu gets the items after a separator instead of a new submenu, and the
  // Window submenu must stay empty.
  Menu menu = {{MenuEntry::Kind::kSubmenu, "View", "", "", true, {full_screen}},
               {MenuEntry::Kind::kSubmenu, "Window", "", "", true, {}}};
  add_app_menu_items(menu);
  ASSERT_EQ(menu.size(), 2u);
  const auto& children = menu[0].children;
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(children[0].text, "Full Screen");
  EXPECT_EQ(children[1].kind, MenuEntry::Kind::kSeparator);
  EXPECT_EQ(children[2].identifier, "toggle-theme");
  EXPECT_EQ(children[3].identifier, "sync-now");
  EXPECT_TRUE(menu[1].children.empty());
}

TEST(Menu, EventNames) {
  EXPECT_TRUE(is_valid_event_name("toggle-theme"));
  EXPECT_TRUE(is_valid_event_name("sync-now"));
  EXPECT_FALSE(is_valid_event_name(""));
  EXPECT_FALSE(is_valid_event_name("two words"));
  EXPECT_FALSE(is_valid_event_name("quote\""));
}

TEST(Startup, MissingDataFolderIsNeitherAnErrorNorCreated) {
  TemporaryFolder root;
  // resolve_host_folders only composes paths, so the profile folder exists nowhere before or after
  // prepare_folders.
  HostFolders folders = resolve_host_folders(root.path() / "profile");
  prepare_folders(folders);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "profile"));
}

TEST(Startup, ScratchFoldersAndCookiesAreClearedAndTheStoreLockedDown) {
  TemporaryFolder root;
  HostFolders folders = resolve_host_folders(root.path());
  for (const char* scratch : {"open", "read", "cli"}) {
    std::filesystem::create_directories(folders.data / scratch / "left-over");
    std::ofstream(folders.data / scratch / "left-over" / "file") << "x";
  }
  // attcache is not a scratch folder and must survive the clearing.
  std::filesystem::create_directories(folders.data / "attcache");
  std::ofstream(folders.data / "veltrin.db") << "db";
  // Starting from mode 0777 means the later 0700 and 0600 checks prove that lock_down changed the
  // modes.
  std::filesystem::permissions(folders.data, std::filesystem::perms::all);
  std::filesystem::permissions(folders.data / "veltrin.db", std::filesystem::perms::all);
  std::filesystem::create_directories(folders.cache);
  std::ofstream(folders.cache / ".cookies") << "c";

  prepare_folders(folders);

  for (const char* scratch : {"open", "read", "cli"}) EXPECT_FALSE(std::filesystem::exists(folders.data / scratch));
  EXPECT_TRUE(std::filesystem::exists(folders.data / "attcache"));
  EXPECT_FALSE(std::filesystem::exists(folders.cache / ".cookies"));
  struct stat info {};
  ASSERT_EQ(::stat(folders.data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folders.data / "veltrin.db").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // lock_down only changes modes of files that already exist, so no -wal file may appear.
  EXPECT_FALSE(std::filesystem::exists(folders.data / "veltrin.db-wal")) << "lock-down created a file";
}

TEST(Startup, InstallLocationPrefersTheAppImage) {
  EXPECT_EQ(install_location(std::filesystem::path("/opt/veltrin/veltrin"), nullptr),
            std::filesystem::path("/opt/veltrin/veltrin"));
  EXPECT_EQ(install_location(std::filesystem::path("/tmp/.mount/veltrin"), "/home/u/Veltrin.AppImage"),
            std::filesystem::path("/home/u/Veltrin.AppImage"));
  // An empty APPIMAGE together with an unreadable executable yields nothing.
  EXPECT_EQ(install_location(std::nullopt, ""), std::nullopt);
}

TEST(Startup, RelaunchScriptQuotesAPathWithASingleQuote) {
  TemporaryFolder root;
  auto folder = root.path() / "Team's Mail";
  std::filesystem::create_directories(folder);
  auto program = folder / "veltrin";
  std::string script = relaunch_script(4242, program);
  // The quote in Team's turns into '\'' inside the single-quoted path.
  EXPECT_EQ(script, "while kill -0 4242 2>/dev/null; do sleep 0.2; done; exec '" + root.path().string() +
                        "/Team'\\''s Mail/veltrin'");

  // The quoted path must survive the shell: a stand-in program records that it ran.
  std::ofstream(program) << "#!/bin/sh\necho relaunched > \"$(dirname \"$0\")/ran\"\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // A quoted here-document hands the script to /bin/sh unchanged. Pid 999999999 is above the Linux
  // pid limit, so kill -0 fails at once and the loop ends immediately.
  std::string command = "/bin/sh -c \"$(cat <<'EOF'\n" + relaunch_script(999999999, program) + "\nEOF\n)\"";
  // Exit status 0 and the ran file beside the program show that exec reached the quoted path.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(folder / "ran"));
}

}  // namespace
}  // namespace veltrin::host
