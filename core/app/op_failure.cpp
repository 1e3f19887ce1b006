// The outbox's failure callback: an op given up is reported in the toast and the error log, and
// what the user wrote is put back where it came from.
#include <random>

#include "core/app/controller.h"
#include "core/app/status_texts.h"

namespace veltrin::app {
namespace {

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

void Controller::on_op_failed(const outbox::OpRow& op, const Error& error) {
  // An unconfirmed write carries its own explanation, and nothing of it may be put back.
  const bool own_explanation = error.kind() == ErrorKind::kUnconfirmedWrite;
  const std::string kind(op.kind ? outbox::kind_text(*op.kind) : "change");
  toast(own_explanation ? error.message() : "Couldn't " + kind + ": " + cut(error.message(), 80), kFailureToastLifeMs);
  log("outbox:" + kind, error.message());
  if (own_explanation) return;
  auto parsed = outbox::parse_op(op.payload);
  if (!parsed.ok()) return;
  spawn([](Controller* self, outbox::Op failed) -> Task<void> {
    auto put_back = co_await self->put_back(std::move(failed));
    if (!put_back.ok()) self->log("outbox:put-back", put_back.error().message());
  }(this, std::move(parsed).value()));
}

Task<Result<void>> Controller::put_back(outbox::Op op) {
  if (const auto* discard = std::get_if<outbox::DiscardDraftOp>(&op.payload)) {
    // The discard did not happen: the reply box shows the stored draft again when it is empty.
    if (state_.open_row && (*state_.open_row)["id"] == discard->thread_id &&
        (!state_.reply || (*state_.reply)["draft_body"].get<std::string>().empty())) {
      std::vector<store::SqlValue> args = {discard->thread_id};
      auto row_read = co_await parts_.store.one(
          "SELECT draft_body, draft_html, draft_to, draft_cc, draft_bcc, draft_auto FROM threads WHERE id = $1",
          std::move(args));
      auto row = VELTRIN_CO_TRY(std::move(row_read));
      if (row) {
        state_.reply =
            nlohmann::json{{"draft_body", row->text("draft_body")}, {"draft_html", row->text("draft_html")},
                           {"draft_to", row->text("draft_to")},     {"draft_cc", row->text("draft_cc")},
                           {"draft_bcc", row->text("draft_bcc")},   {"draft_auto", row->integer("draft_auto") != 0}};
        mark(Slice::kThread);
      }
    }
    co_return co_await loadList();
  }
  const auto* send = std::get_if<outbox::SendOp>(&op.payload);
  if (send == nullptr) co_return Result<void>();
  if (send->local_id) {
    std::vector<store::SqlValue> args = {*send->local_id};
    auto deleted = co_await parts_.store.run("DELETE FROM messages WHERE id = $1", std::move(args));
    VELTRIN_CO_TRY(std::move(deleted));
  }
  if (send->thread_id) {
    std::vector<std::string> threads = {*send->thread_id};
    co_await parts_.outbox.rebuildThreads(std::move(threads));
  }
  auto loaded = co_await loadList();
  VELTRIN_CO_TRY(std::move(loaded));
  if (blank(send->message.body)) co_return Result<void>();
  if (send->thread_id) {
    std::vector<store::SqlValue> args = {*send->thread_id, send->message.body};
    auto restored =
        co_await parts_.store.run("UPDATE threads SET draft_body = $2, draft_auto = 0 WHERE id = $1", std::move(args));
    VELTRIN_CO_TRY(std::move(restored));
    if (state_.open_row && (*state_.open_row)["id"] == *send->thread_id) {
      if (!state_.reply) state_.reply = nlohmann::json::object();
      (*state_.reply)["draft_body"] = send->message.body;
      (*state_.reply)["draft_auto"] = false;
      mark(Slice::kThread);
    }
    toast("That reply did not go — it is back in the box", kFailureToastLifeMs);
    co_return Result<void>();
  }
  // A new message goes back into the compose window, saved as the open compose record.
  nlohmann::json compose = {{"kind", "new"},
                            {"composeId", "c" + std::to_string(parts_.clock.now_ms())},
                            {"to", send->message.to},
                            {"cc", send->message.cc},
                            {"subject", send->message.subject},
                            {"body", send->message.body}};
  auto saved = co_await parts_.store.kvSet("compose_open", compose.dump());
  VELTRIN_CO_TRY(std::move(saved));
  state_.overlays["compose"] = true;
  mark(Slice::kOverlays);
  toast("That message did not go — it is back in the window", kFailureToastLifeMs);
  co_return Result<void>();
}

}  // namespace veltrin::app
