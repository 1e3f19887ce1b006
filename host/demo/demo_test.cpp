// `veltrin --demo`'s set-up in-process, with the program's own oauth, secret and sql commands: the
// sign-in runs the real OAuth path against the fake, and afterwards the data folder and the
// keychain hold what a controller needs to go live; the fake serves the story; the living mailbox
// delivers when the fake's clock moves; the temporary folder goes at exit.
#include "host/demo/demo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "core/base/testing/temporary_folder.h"
#include "core/google/auth/google_config.h"
#include "core/store/global_store.h"
#include "core/store/sqlite_connection.h"
#include "host/oauth/oauth_receiver.h"
#include "host/process/tool.h"
#include "host/secrets/keychain.h"
#include "host/sql/sql_databases.h"
#include "tools/fake-google/fake_google.h"
#include "tools/fake-google/story.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kDemoVariables[] = {"VELTRIN_GOOGLE_ORIGIN",
                                          "VELTRIN_OAUTH_CLIENT_ID",
                                          "VELTRIN_OAUTH_CLIENT_SECRET",
                                          "VELTRIN_OAUTH_REDIRECT_PORT",
                                          "VELTRIN_KEYCHAIN",
                                          "VELTRIN_GMAIL_UNITS_PER_MINUTE",
                                          kFirstToolFolderVariable,
                                          "TMPDIR"};

// The demo sets process-wide variables; each test puts them back.
class DemoTest : public ::testing::Test {
 protected:
  DemoTest() {
    for (const char* name : kDemoVariables) {
      const char* value = std::getenv(name);
      if (value != nullptr) saved_[name] = value;
    }
    // Temporary folders of the demo are made here, so the test sees every one of them.
    ::setenv("TMPDIR", temporary_root.path().c_str(), 1);
    files.story = VELTRIN_DEMO_STORY_DIR;
    files.agents = fake_agents.path();
    std::ofstream(fake_agents.path() / "claude") << "#!/bin/sh\n";
    fs::permissions(fake_agents.path() / "claude", fs::perms::owner_all);
  }
  ~DemoTest() override {
    for (const char* name : kDemoVariables) {
      auto saved = saved_.find(name);
      if (saved == saved_.end()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, saved->second.c_str(), 1);
      }
    }
  }

  std::size_t folders_in_temporary_root() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(temporary_root.path()), fs::directory_iterator()));
  }

  TemporaryFolder temporary_root;
  TemporaryFolder fake_agents;
  DemoFiles files;
  std::map<std::string, std::string> saved_;
};

// The program's start-up in small: the commands the demo's sign-in goes through, on the
// folders the demo chose.
struct Program {
  explicit Program(const Demo& demo) {
    app.demo = true;
    app.folders = resolve_host_folders(demo.data_dir());
    register_oauth_commands(app.table);
    keychain = std::shared_ptr<Keychain>(make_keychain(std::getenv("VELTRIN_KEYCHAIN")));
    register_secret_commands(app.table, keychain);
    databases = std::make_shared<SqlDatabases>(app.folders.data);
    register_sql_commands(app.table, databases);
  }
  HostApp app;
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<SqlDatabases> databases;
};

TEST_F(DemoTest, SignsInThroughTheRealPathAndLeavesWhatAControllerNeedsToGoLive) {
  // The story alone, so every count below is the manifest's (the background mail has labels of
  // its own; its volume is checked in the next test).
  DemoSettings settings;
  settings.background_messages = 0;
  auto started = Demo::start(settings, files);
  ASSERT_TRUE(started.ok()) << started.error().message();
  std::unique_ptr<Demo> demo = std::move(started).value();
  const fs::path data_dir = demo->data_dir();
  EXPECT_TRUE(demo->temporary());
  EXPECT_EQ(data_dir.parent_path(), temporary_root.path());

  // The settings a controller reads: every Google origin at the fake, the fake's client, the
  // in-memory keychain and the fake agents first.
  auto config = google::load_google_config();
  ASSERT_TRUE(config.ok()) << config.error().message();
  EXPECT_EQ(config.value().endpoints.gmail, demo->google_origin());
  EXPECT_EQ(config.value().endpoints.token, demo->google_origin());
  EXPECT_THAT(demo->google_origin(), StartsWith("http://127.0.0.1:"));
  EXPECT_EQ(config.value().credentials.client_id, fake_google::OAuthSettings().client_id);
  EXPECT_NE(config.value().redirect_port, google::kDefaultRedirectPort);
  EXPECT_EQ(config.value().endpoints.gmail_units_per_minute, 100 * google::kQuotaUnitsPerMinute);
  EXPECT_STREQ(std::getenv("VELTRIN_KEYCHAIN"), "memory");
  EXPECT_EQ(tool("claude"), files.agents / "claude");

  {
    Program program(*demo);
    auto signed_in = demo->sign_in(program.app, program.databases->database_access());
    ASSERT_TRUE(signed_in.ok()) << signed_in.error().message();
    EXPECT_EQ(signed_in.value().email, "alex@hollowpine.example");
    EXPECT_EQ(signed_in.value().grant, "full");

    // The real path: the consent page with a PKCE challenge, then one code exchange.
    auto requests = demo->fake().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().path, "/o/oauth2/v2/auth");
    EXPECT_THAT(requests.front().query, HasSubstr("code_challenge_method=S256"));
    EXPECT_THAT(requests.front().query,
                HasSubstr("redirect_uri=http://127.0.0.1:" + std::to_string(config.value().redirect_port)));
    EXPECT_EQ(demo->fake().count_requests("POST", "/token"), 1u);

    // The refresh token is in the program's keychain, and Google takes it.
    auto token = program.keychain->get("refresh_token");
    ASSERT_TRUE(token.ok() && token.value().has_value());
    auto refreshed = fake_google::testing::call(
        demo->fake(), "POST", "/token", "",
        "grant_type=refresh_token&client_id=" + config.value().credentials.client_id +
            "&client_secret=" + config.value().credentials.client_secret + "&refresh_token=" + *token.value(),
        "application/x-www-form-urlencoded");
    EXPECT_EQ(refreshed.status, 200) << refreshed.response.body;
  }

  // The stores as a real first sign-in leaves them, closed and readable by a fresh opener.
  {
    auto access = store::folder_database_access(data_dir / "data");
    store::GlobalStore global(access);
    auto rows = global.accountRows();
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows.value().size(), 1u);
    EXPECT_EQ(rows.value()[0].id, "a1");
    EXPECT_EQ(rows.value()[0].address, "alex@hollowpine.example");
    EXPECT_EQ(rows.value()[0].db_file, "veltrin.db");
    EXPECT_EQ(rows.value()[0].secret_key, "refresh_token");
    EXPECT_EQ(global.activeAccountId().value(), std::optional<std::string>("a1"));
    auto local = access.open("veltrin.db");
    ASSERT_TRUE(local.ok());
    auto address = local.value()->query("SELECT v FROM kv WHERE k = 'my_address'", {});
    ASSERT_TRUE(address.ok());
    ASSERT_EQ(address.value().size(), 1u);
    EXPECT_EQ(std::get<std::string>(address.value()[0].values()[0]), "alex@hollowpine.example");
    auto snoozed = local.value()->query("SELECT thread_id, until_ts FROM snoozed", {});
    ASSERT_TRUE(snoozed.ok());
    EXPECT_EQ(snoozed.value().size(), 1u);
    auto muted = local.value()->query("SELECT addr FROM muted", {});
    ASSERT_TRUE(muted.ok());
    ASSERT_EQ(muted.value().size(), 1u);
    EXPECT_EQ(std::get<std::string>(muted.value()[0].values()[0]), "offers@gadgetbarn.example");
    access.close("veltrin.db");
    access.close(store::kGlobalStoreFile);
  }

  // The fake serves the story: each user label holds the conversations the manifest gives it.
  auto story = fake_google::load_story(files.story).value();
  std::map<std::string, std::size_t> per_label;
  for (const auto& conversation : story.manifest["conversations"]) {
    for (const auto& label : conversation["labels"]) per_label[label.get<std::string>()] += 1;
  }
  std::string access_token = demo->fake().grant_access_token();
  auto labels = fake_google::testing::call(demo->fake(), "GET", "/gmail/v1/users/me/labels", access_token);
  std::size_t user_labels = 0;
  for (const auto& label : labels.json["labels"]) {
    if (label["type"] != "user") continue;
    ++user_labels;
    auto listed = fake_google::testing::call(
        demo->fake(), "GET", "/gmail/v1/users/me/messages?maxResults=500&labelIds=" + label["id"].get<std::string>(),
        access_token);
    std::set<std::string> threads;
    for (const auto& message : listed.json.value("messages", nlohmann::json::array()))
      threads.insert(message["threadId"]);
    EXPECT_EQ(threads.size(), per_label[label["name"]]) << label["name"];
  }
  EXPECT_EQ(user_labels, story.manifest["labels"].size());
  auto profile = fake_google::testing::call(demo->fake(), "GET", "/gmail/v1/users/me/profile", access_token);
  std::size_t story_messages = 0;
  for (const auto& conversation : story.manifest["conversations"]) story_messages += conversation["messages"].size();
  EXPECT_EQ(profile.json["messagesTotal"], story_messages);
  EXPECT_EQ(profile.json["threadsTotal"], story.manifest["conversations"].size());

  // The living mailbox runs after the sign-in: moving the fake's clock brings the next message,
  // which a history sync from the profile's history id sees.
  std::string history_id = profile.json["historyId"];
  demo->fake().clock().advance(2 * 60'000);
  for (int wait = 0; wait < 250 && demo->living_mailbox().delivered() == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(demo->living_mailbox().delivered(), 1u);
  auto history = fake_google::testing::call(demo->fake(), "GET",
                                            "/gmail/v1/users/me/history?startHistoryId=" + history_id, access_token);
  ASSERT_EQ(history.status, 200);
  EXPECT_THAT(history.json.dump(), HasSubstr(demo->living_mailbox().delivered_ids().at(0)));

  // Exit: the temporary data folder goes with the demo.
  ASSERT_TRUE(fs::exists(data_dir / "data" / "veltrin.db"));
  demo.reset();
  EXPECT_FALSE(fs::exists(data_dir));
  EXPECT_EQ(folders_in_temporary_root(), 0u);
}

TEST_F(DemoTest, AGivenDataFolderIsKeptAndAFailedStartLeavesNothingBehind) {
  TemporaryFolder kept;
  const std::size_t folders_before = folders_in_temporary_root();
  DemoSettings settings;
  settings.background_messages = 300;
  settings.data_dir = kept.path() / "profile";
  settings.real_agent = true;
  {
    auto started = Demo::start(settings, files);
    ASSERT_TRUE(started.ok()) << started.error().message();
    EXPECT_FALSE(started.value()->temporary());
    EXPECT_EQ(started.value()->data_dir(), kept.path() / "profile");
    // The installed agents are asked for: the fake ones are not put first.
    EXPECT_EQ(std::getenv(kFirstToolFolderVariable), nullptr);
    // The background mail lies under the story.
    std::string token = started.value()->fake().grant_access_token();
    auto profile = fake_google::testing::call(started.value()->fake(), "GET", "/gmail/v1/users/me/profile", token);
    std::size_t story_messages = 0;
    auto story = fake_google::load_story(files.story).value();
    for (const auto& conversation : story.manifest["conversations"]) story_messages += conversation["messages"].size();
    EXPECT_EQ(profile.json["messagesTotal"], 300 + story_messages);
  }
  EXPECT_TRUE(fs::is_directory(kept.path() / "profile"));

  DemoFiles missing = files;
  missing.story = kept.path() / "no-story-here";
  settings.data_dir.reset();
  auto failed = Demo::start(settings, missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message(), HasSubstr("manifest.json"));
  EXPECT_EQ(folders_in_temporary_root(), folders_before);
}

TEST(DemoFiles, AnInstalledProgramFindsThemBesideItself) {
  TemporaryFolder prefix;
  fs::create_directories(prefix.path() / "bin");
  fs::create_directories(prefix.path() / "share/veltrin/story");
  fs::create_directories(prefix.path() / "libexec/veltrin/fake-agent");
  std::ofstream(prefix.path() / "share/veltrin/story/manifest.json") << "{}";
  std::ofstream(prefix.path() / "libexec/veltrin/fake-agent/claude") << "#!/bin/sh\n";
  auto found = find_demo_files(prefix.path() / "bin/veltrin");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->story, prefix.path() / "share/veltrin/story");
  EXPECT_EQ(found->agents, prefix.path() / "libexec/veltrin/fake-agent");
  // Elsewhere, the build tree's copies.
  auto built = find_demo_files(fs::path("/nonexistent/bin/veltrin"));
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->story, fs::path(VELTRIN_DEMO_STORY_DIR));
}

}  // namespace
}  // namespace veltrin::host
