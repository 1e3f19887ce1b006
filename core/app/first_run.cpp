// The first-run screen's connect: the Google sign-in for the bound account, then going live. The
// screen shows "Waiting for Google…" while `connecting` is set, and `connectError` under its card
// when the sign-in fails; a failed sign-in leaves nothing stored, so the screen stays as it was.
#include "core/app/controller.h"
#include "core/app/status_texts.h"

namespace veltrin::app {
namespace {

constexpr std::size_t kConnectErrorLimit = 200;

}  // namespace

Task<Result<void>> Controller::connect() {
  if (!google_connect_) co_return Error("connecting an account is not available in this program");
  // One sign-in at a time, and none once signed in or while start-up has not decided.
  if (!state_.booted || state_.signed_in || state_.connecting) co_return Result<void>();
  state_.connecting = true;
  state_.connect_error.clear();
  mark(Slice::kBoot);
  spawn(run_connect());
  co_return Result<void>();
}

Task<void> Controller::run_connect() {
  auto alive = alive_;
  auto signing_in = google_connect_();
  auto signed_in = co_await std::move(signing_in);
  if (!*alive) co_return;
  state_.connecting = false;
  if (!signed_in.ok()) {
    const std::string message = signed_in.error().message();
    log("account", "connecting an account: " + message);
    state_.connect_error = cut(message, kConnectErrorLimit);
    mark(Slice::kBoot);
    co_return;
  }
  state_.signed_in = true;
  state_.first_run_note.clear();
  mark(Slice::kBoot);
  co_await go_live();
}

}  // namespace veltrin::app
