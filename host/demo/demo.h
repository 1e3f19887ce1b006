// `veltrin --demo`: the program against a Google of its own. The Google fake runs in this process
// on a loopback port with the story mailbox and generated background mail, the client's Google
// settings point at it for this run, secrets stay in memory, and the sign-in goes through the real
// OAuth path (consent URL, PKCE, the loopback receiver, the code exchange) with a stand-in browser
// that fetches the consent page. When the controller starts, the data folder and the keychain hold
// what a real first sign-in leaves behind, so it goes live exactly as it would for a real account.
//
// Threading: `start` and `sign_in` run on the main thread before the main loop starts; `sign_in`
// runs its work on the core loop and waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/store/database_access.h"
#include "host/app.h"

namespace veltrin::fake_google {
class FakeGoogle;
class LivingMailbox;
struct Story;
struct StoryImport;
}  // namespace veltrin::fake_google

namespace veltrin::host {

struct DemoSettings {
  // Kept after the run when given; otherwise a fresh temporary folder removed at exit.
  std::optional<std::filesystem::path> data_dir;
  std::int64_t background_messages = 3000;
  // The installed agent CLI instead of the fake one.
  bool real_agent = false;
  // How often the living mailbox delivers a message.
  std::chrono::milliseconds mail_every{std::chrono::minutes(2)};
};

// Where the demo's data lives: the story mailbox and the folder of fake agent programs.
struct DemoFiles {
  std::filesystem::path story;
  std::filesystem::path agents;
};

// Next to an installed program (`<prefix>/bin/veltrin` → `<prefix>/share/veltrin/story` and
// `<prefix>/libexec/veltrin/fake-agent`), else the source and build trees this program was built
// from. Nothing when neither holds them.
std::optional<DemoFiles> find_demo_files(const std::optional<std::filesystem::path>& executable);

struct DemoSignIn {
  std::string email;
  std::string grant;
  std::int64_t milliseconds = 0;  // the sign-in alone
};

class Demo {
 public:
  // Creates the data folder, starts the fake with the story and the background mail, and sets this
  // process's environment so that everything started afterwards uses them: the Google origins and
  // OAuth client, a free redirect port, the in-memory keychain and (unless `real_agent`) the fake
  // agents first on the agent search path. Call before anything reads those settings.
  static Result<std::unique_ptr<Demo>> start(DemoSettings settings, const DemoFiles& files);
  ~Demo();  // stops the living mailbox and the fake, then removes a temporary data folder

  const std::filesystem::path& data_dir() const { return data_dir_; }
  bool temporary() const { return temporary_; }
  const std::string& google_origin() const { return origin_; }
  fake_google::FakeGoogle& fake() { return *fake_; }
  fake_google::LivingMailbox& living_mailbox() { return *living_; }

  // Signs in to the fake through `app.table`'s `oauth_wait` and `secret_*` commands (so the
  // refresh token lands in the program's keychain), records the account in the global store as
  // the active one, records the story's snoozes and muted senders in its local store, closes the
  // store files again and starts the living mailbox. `host_folders` are prepared first.
  Result<DemoSignIn> sign_in(HostApp& app, store::DatabaseAccess access);

 private:
  Demo() = default;

  DemoSettings settings_;
  std::filesystem::path data_dir_;
  bool temporary_ = false;
  std::string origin_;
  std::unique_ptr<fake_google::Story> story_;
  std::unique_ptr<fake_google::FakeGoogle> fake_;
  std::unique_ptr<fake_google::LivingMailbox> living_;
  std::unique_ptr<fake_google::StoryImport> imported_;
};

}  // namespace veltrin::host
