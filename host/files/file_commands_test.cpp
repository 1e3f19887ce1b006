/*
 * Calls the registered file handlers through the command table as the bridge would, with HOME
 * pointed into a temporary folder so downloads land under it. call tells a blocking handler from
 * an async one and runs the async kind on the fixture's loop.
 */
#include "host/files/file_commands.h"

#include <gtest/gtest.h>

#include "core/base/testing/temporary_folder.h"
#include "host/process/testing.h"

namespace veltrin::host {
namespace {

namespace fs = std::filesystem;

// The handlers as the bridge calls them: optional arguments may be left out entirely.
class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", (root_.path() / "home").c_str(), 1);
    ::unsetenv("XDG_DOWNLOAD_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    // Registration follows the environment changes; with XDG_DOWNLOAD_DIR and XDG_CONFIG_HOME
    // cleared and no user-dirs file, the download folder is HOME/Downloads.
    register_file_commands(table_, data(), loop_);
  }
  void TearDown() override { ::setenv("HOME", saved_home_.c_str(), 1); }

  Result<Json> call(std::string_view name, Json arguments) {
    auto entry = table_.find(name);
    EXPECT_TRUE(entry.has_value()) << name;
    if (const auto* blocking = std::get_if<BlockingHandler>(entry->handler)) return (*blocking)(arguments);
    return testing::run_on_loop(loop_, std::get<AsyncHandler>(*entry->handler)(std::move(arguments)));
  }
  fs::path data() const { return root_.path() / "data"; }

  CoreLoop loop_{2};
  TemporaryFolder root_;
  CommandTable table_;
  std::string saved_home_;
};

TEST_F(FileCommands, SaveDownloadWithOnlyTheRequiredArgumentsGoesToDownloads) {
  // Only name and dataB64 are given: the other three keys are absent, not null.
  auto saved = call("save_download", {{"name", "a.txt"}, {"dataB64", "aGk"}});
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(saved.value(), (root_.path() / "home" / "Downloads" / "a.txt").string());

  auto temp = call("save_download",
                   {{"name", "b"}, {"dataB64", "aGk"}, {"expectedSize", 2}, {"dest", "temp"}, {"mime", "text/plain"}});
  ASSERT_TRUE(temp.ok()) << temp.error().message();
  EXPECT_EQ(temp.value(), (data() / "open" / "b.txt").string());
}

TEST_F(FileCommands, ReadDocumentAndResolveHostAnswerThroughTheTable) {
  EXPECT_EQ(call("read_document", {{"how", "html"}, {"name", "x.html"}, {"dataB64", "eA"}}).error().message(),
            "cannot read html");
  EXPECT_EQ(call("resolve_host", {{"host", ""}}).error().message(), "not a hostname");
  auto localhost = call("resolve_host", {{"host", "localhost"}});
  ASSERT_TRUE(localhost.ok()) << localhost.error().message();
  EXPECT_TRUE(localhost.value().is_array());
  // A path outside the open folder is refused before the platform opener is reached.
  EXPECT_EQ(call("open_download", {{"path", "/etc/passwd"}}).error().message(), "that is not a downloaded attachment");
}

}  // namespace
}  // namespace veltrin::host
