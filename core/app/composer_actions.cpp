/*
 * Turns interface action records into composer calls. Each handler reads the fields it needs from
 * the JSON record, converts them to the types the composer methods take, and returns the
 * composer's awaited result as the action's outcome. Handlers that take no arguments ignore the
 * record, so any payload works for them.
 */
#include "core/app/composer_actions.h"

#include "core/app/composer.h"
#include "core/app/controller.h"
#include "core/google/text/mailto.h"

namespace veltrin::app::composer_actions {

Outcome reply(Controller& controller, const json&) {
  co_return co_await controller.composer().reply();
}

Outcome reply_type(Controller& controller, const json& record) {
  std::optional<std::string> html;
  // html is passed only when the record holds a string; a null or non-string html reaches typed as
  // no html. body, by contrast, must be a string for the conversion to succeed.
  if (record["html"].is_string()) html = record["html"].get<std::string>();
  std::string body = record["body"];
  co_return co_await controller.composer().typed(std::move(body), std::move(html));
}

// The address fields keep to one line, as in the compose window.
Outcome reply_address(Controller& controller, const json& record) {
  // Every address field goes through clean_one_line before the composer sees it. That matches the
  // compose window and keeps each saved draft column to a single line.
  const auto one_line = [&record](const char* name) {
    return google::text::clean_one_line(record[name].get<std::string>());
  };
  std::optional<std::string> to;
  // to is read only when it is a string, so a null to becomes an inner nullopt. The outer optional
  // is always filled here, so every address action replaces to. cc and bcc are always read, so
  // they must be strings.
  if (record["to"].is_string()) to = one_line("to");
  std::optional<std::optional<std::string>> to_field = to;
  std::optional<std::string> cc = one_line("cc");
  std::optional<std::string> bcc = one_line("bcc");
  co_return co_await controller.composer().addressed(std::move(to_field), std::move(cc), std::move(bcc));
}

Outcome reply_add_cc(Controller& controller, const json&) {
  co_return co_await controller.composer().addMissingToCc();
}

Outcome send(Controller& controller, const json&) {
  co_return co_await controller.composer().send();
}

Outcome save_draft(Controller& controller, const json&) {
  co_return co_await controller.composer().saveNow();
}

Outcome discard_draft(Controller& controller, const json&) {
  co_return co_await controller.composer().discardReply();
}

Outcome compose_new(Controller& controller, const json&) {
  co_return co_await controller.composer().composeNew();
}

Outcome compose_reply_all(Controller& controller, const json&) {
  co_return co_await controller.composer().composeReplyAll();
}

Outcome compose_forward(Controller& controller, const json&) {
  co_return co_await controller.composer().composeForward();
}

Outcome compose_change(Controller& controller, const json& record) {
  co_return co_await controller.composer().composeChange(record["fields"]);
}

Outcome compose_attach(Controller& controller, const json& record) {
  co_return co_await controller.composer().composeAttach(record["files"]);
}

Outcome compose_remove_file(Controller& controller, const json& record) {
  // index is read as a 64-bit integer and passed on unchecked; composeRemoveFile receives it as
  // is.
  co_return co_await controller.composer().composeRemoveFile(record["index"].get<std::int64_t>());
}

Outcome compose_close(Controller& controller, const json&) {
  co_return co_await controller.composer().composeClose();
}

Outcome compose_discard(Controller& controller, const json&) {
  co_return co_await controller.composer().composeDiscard();
}

Outcome mailto(Controller& controller, const json& record) {
  std::string url = record["url"];
  co_return co_await controller.composer().openMailto(std::move(url));
}

}  // namespace veltrin::app::composer_actions
