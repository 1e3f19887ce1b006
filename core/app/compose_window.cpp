// The compose window: new, reply-all and forward, the thread's files attached within the size
// budget, files added by the user, the record kept in `compose_open`, close to Drafts, discard,
// send, mail links, and the address suggestions of the To field.
#include <algorithm>
#include <map>
#include <set>

#include "core/app/action_internal.h"
#include "core/app/compose_context.h"
#include "core/app/composer.h"
#include "core/app/controller.h"
#include "core/app/status_texts.h"
#include "core/base/ascii.h"
#include "core/google/compose/attachment_budget.h"
#include "core/google/compose/recipients.h"
#include "core/google/compose/reply.h"
#include "core/google/text/address.h"
#include "core/google/text/base64url.h"
#include "core/google/text/mailto.h"
#include "core/store/settings.h"

namespace veltrin::app {
namespace {

// The length of the bytes standard base64 text stands for; -1 when it is not whole base64.
std::int64_t base64_decoded_size(std::string_view text) {
  // Only length and padding are examined: a length that is not a multiple of 4 gives -1, and the
  // characters are not checked. Each 4 characters stand for 3 bytes, minus up to two trailing '='.
  // For example, 8 characters ending in "==" give 8/4*3-2 = 4, and empty text gives 0.
  if (text.size() % 4 != 0) return -1;
  std::int64_t padding = 0;
  while (padding < 2 && text.size() > static_cast<std::size_t>(padding) && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  return static_cast<std::int64_t>(text.size() / 4 * 3) - padding;
}

using nlohmann::json;
namespace compose = google::compose;

// Any other kind, including the empty kind of a new window, gets "New message".
std::string title_of(const std::string& kind) {
  if (kind == "reply-all") return "Reply to everyone";
  if (kind == "forward") return "Forward";
  return "New message";
}

// Sums the declared sizes of the files already attached; composeAttach starts its cap check from
// this total.
std::int64_t files_total(const ComposeRecord& record) {
  std::int64_t total = 0;
  for (const auto& file : record.files) total += file.size;
  return total;
}

// "a, b and c" is not asked for: names are listed with commas as the user reads them in a toast.
std::string joined(const std::vector<std::string>& names) {
  // For {"a.pdf", "b.png"} this gives "a.pdf, b.png"; an empty list gives an empty string.
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

std::string Composer::next_compose_id() {
  // Ids follow the clock's milliseconds but always increase. Two calls in the same millisecond, or
  // a call after the clock steps back, get last+1, for example 1000 and then 1001.
  last_compose_stamp_ = std::max(controller_.parts_.clock.now_ms(), last_compose_stamp_ + 1);
  return std::to_string(last_compose_stamp_);
}

void Composer::setAttachmentFetcher(AttachmentFetcher fetcher) {
  fetch_attachment_ = std::move(fetcher);
}

// Rebuilds state.compose from scratch on each call. It is {"open": false} when no window is open;
// otherwise it holds the record's fields plus derived values, and then both the compose and the
// overlays slices are marked changed.
void Composer::publish_compose() {
  auto& state = controller_.state_;
  json value = {{"open", compose_.has_value()}};
  if (compose_) {
    const auto& record = *compose_;
    json files = json::array();
    for (const auto& file : record.files) {
      files.push_back({{"name", file.name},
                       {"mime", file.mime},
                       {"size", file.size},
                       {"sizeText", compose::format_file_size(file.size)}});
    }
    const auto prefs = effective_prefs(state);
    // The images pref defaults to "Never"; images are allowed when the pref is "Always" or when
    // images were already shown.
    const std::string images = prefs.value("images", "Never");
    // sendCheck is check_recipients' problem text for To, or null when it reports none.
    // send_compose refuses to send on the same check.
    auto check = compose::check_recipients(record.to);
    value.update({{"kind", record.kind},
                  {"title", title_of(record.kind)},
                  {"composeId", record.compose_id},
                  {"to", record.to},
                  {"cc", record.cc},
                  {"bcc", record.bcc},
                  {"subject", record.subject},
                  {"body", record.body},
                  {"html", record.html ? json(*record.html) : json(nullptr)},
                  {"quoted", record.quoted ? *record.quoted : json(nullptr)},
                  {"threadId", record.thread_id ? json(*record.thread_id) : json(nullptr)},
                  {"files", std::move(files)},
                  {"note", compose_note_},
                  {"sendCheck", check ? json(*check) : json(nullptr)},
                  {"imagesAllowed", images == "Always" || state.images_shown},
                  {"suggestions", suggestions_}});
  }
  state.compose = std::move(value);
  state.overlays["compose"] = compose_.has_value();
  controller_.mark(Slice::kCompose);
  controller_.mark(Slice::kOverlays);
}

// ---- opening ---------------------------------------------------------------------------------

Task<Result<void>> Composer::open_compose(ComposeRecord record) {
  // Replaces any current record without saving it, so callers close the window or call flush_save
  // first. The note is cleared on every open.
  compose_ = std::move(record);
  compose_note_.clear();
  ++compose_generation_;
  // Suggestions are rebuilt on every open. A failed build is only logged; the window still opens
  // and keeps the previous suggestions_.
  auto built = co_await build_suggestions();
  if (!built.ok()) controller_.log("compose", built.error().message());
  publish_compose();
  co_return Result<void>();
}

Task<Result<void>> Composer::composeNew(std::optional<ComposeRecord> prefill) {
  auto& parts = controller_.parts_;
  if (compose_) {
    // An open window is first closed to Drafts, and a failure there stops the new window from
    // opening.
    auto closed = co_await close_compose(true);
    VELTRIN_CO_TRY(std::move(closed));
  }
  flush_save();
  // A prefill, such as one from a mail link, always gets a fresh id and hides the settings
  // overlay.
  if (prefill) {
    prefill->compose_id = next_compose_id();
    controller_.state_.overlays["settings"] = false;
    co_return co_await open_compose(std::move(*prefill));
  }
  // Without a prefill, the window saved in compose_open is reopened unless its To, subject and
  // body are all blank. A failed read or an unparseable record falls through to a fresh window.
  auto stored = co_await parts.store.kvGet("compose_open");
  if (stored.ok() && stored.value()) {
    auto reopened = compose_from_json(*stored.value());
    if (reopened && !(is_blank(reopened->to) && is_blank(reopened->subject) && is_blank(reopened->body))) {
      co_return co_await open_compose(std::move(*reopened));
    }
  }
  ComposeRecord fresh;
  fresh.compose_id = next_compose_id();
  co_return co_await open_compose(std::move(fresh));
}

Task<Result<void>> Composer::openMailto(std::string url) {
  // A link longer than any whose fields fit their caps would only open cut short.
  if (url.size() > kMailtoUrlLimit) co_return Error("That mail link is too long to open");
  auto parsed = google::text::parse_mailto(url);
  // The parsed fields go through composeNew as a prefill, so an open window is saved to Drafts
  // first.
  if (!parsed) co_return invalid("mailto", "url is not a mailto: link");
  ComposeRecord record;
  record.to = parsed->to;
  record.cc = parsed->cc;
  record.bcc = parsed->bcc;
  record.subject = parsed->subject;
  record.body = parsed->body;
  co_return co_await composeNew(std::move(record));
}

std::optional<ThreadContext> Composer::answerable_thread() {
  const auto& state = controller_.state_;
  // Each refusal shows a toast and returns nothing; the calling actions then end with success and
  // open no window.
  if (state.screen != Screen::kThread || !state.open_row) {
    controller_.toast("Open the conversation first");
    return std::nullopt;
  }
  ThreadContext context = thread_context(state);
  if (context.messages.empty()) {
    controller_.toast("Nothing has been said on this thread yet");
    return std::nullopt;
  }
  return context;
}

// A window that answers the thread: its own id, the thread, and In-Reply-To the newest message.
ComposeRecord Composer::thread_compose_record(const ThreadContext& context, std::string kind) {
  ComposeRecord record;
  record.kind = std::move(kind);
  record.compose_id = next_compose_id();
  record.thread_id = context.thread_id;
  // messages is never empty here because answerable_thread checked it. In-Reply-To is set only
  // when the newest message has a Message-ID.
  if (context.messages.back().message_id) record.in_reply_to = *context.messages.back().message_id;
  return record;
}

Task<Result<void>> Composer::composeReplyAll() {
  const auto context = answerable_thread();
  if (!context) co_return Result<void>();
  // To and Cc are worked out from every message on the thread, given the user's own address.
  const auto recipients = compose::reply_all_recipients(context->messages, context->own_address);
  ComposeRecord record = thread_compose_record(*context, "reply-all");
  record.to = recipients.to;
  record.cc = recipients.cc;
  record.subject = context->reply_subject;
  // Unlike composeNew, this does not close an open window to Drafts first; open_compose simply
  // replaces the record.
  flush_save();
  co_return co_await open_compose(std::move(record));
}

Task<Result<void>> Composer::composeForward() {
  auto& state = controller_.state_;
  const auto answered = answerable_thread();
  if (!answered) co_return Result<void>();
  const ThreadContext& context = *answered;
  // The block covers every message in the context and is stored in quoted. compose_fields
  // therefore appends it after the body and does not add a reply quotation.
  const auto block = compose::forward_block(
      context.messages, [](std::int64_t epoch_ms) { return compose::format_message_time(epoch_ms); });
  ComposeRecord record = thread_compose_record(context, "forward");
  record.subject = compose::subject_with_prefix(context.subject, compose::SubjectPrefix::forward);
  record.quoted =
      json{{"count", block.count}, {"text", block.text}, {"html", block.html}, {"hasRemote", block.hasRemote}};

  // The thread's files, in stored order, of the messages being forwarded.
  std::vector<google::AttachmentRow> rows;
  // Attachments are read from the raw state rows of the forwarded messages, matched by id. owner
  // records which message each part belongs to so the part can be fetched later.
  std::map<std::string, std::string> owner;  // part id → message id
  std::set<std::string> forwarded;
  for (const auto& message : context.messages) forwarded.insert(message.id);
  for (const auto& message : state.messages) {
    if (!forwarded.contains(message.value("id", "")) || !message.contains("attachments")) continue;
    for (const auto& attachment : message["attachments"]) {
      google::AttachmentRow row;
      row.part_id = attachment.value("part_id", "");
      row.filename = attachment.value("filename", "");
      row.mime = attachment.value("mime", "");
      row.size = attachment.value("size", std::int64_t{0});
      row.inline_part = attachment.value("inline", false);
      // When a part id appears on more than one message, the later message is kept as its owner.
      owner[row.part_id] = message.value("id", "");
      rows.push_back(std::move(row));
    }
  }
  // attachment_budget splits the rows into files to fetch and files skipped as too large.
  const auto budget = compose::attachment_budget(rows);
  // compose_id is copied before record is moved into open_compose, so the fetch task can tell
  // whether this window is still the open one.
  const std::string compose_id = record.compose_id;
  flush_save();
  auto opened = co_await open_compose(std::move(record));
  VELTRIN_CO_TRY(std::move(opened));
  std::vector<json> taken;
  for (const auto& file : budget.files) {
    taken.push_back({{"messageId", owner[file.part_id]},
                     {"partId", file.part_id},
                     {"name", file.filename},
                     {"mime", file.mime},
                     {"size", file.size}});
  }
  std::vector<std::string> skipped;
  for (const auto& file : budget.skipped) skipped.push_back(file.filename);
  // A thread without files starts no task and shows no toast.
  if (taken.empty() && skipped.empty()) co_return Result<void>();
  // Fetching runs as a separate task, so the window appears before any file arrives.
  controller_.spawn(attach_thread_files(compose_id, std::move(taken), std::move(skipped)));
  co_return Result<void>();
}

Task<void> Composer::attach_thread_files(std::string compose_id, std::vector<json> files,
                                         std::vector<std::string> skipped) {
  if (!files.empty()) {
    // The toast names the file when there is only one, for example "Attaching report.pdf…", and
    // otherwise gives the count.
    controller_.toast(files.size() == 1 ? "Attaching " + files.front()["name"].get<std::string>() + "…"
                                        : "Attaching " + std::to_string(files.size()) + " files…",
                      kAttachingToastMs);
  }
  std::vector<std::string> failed;
  std::vector<std::string> attached;
  for (const auto& file : files) {
    const std::string name = file["name"];
    // Without a fetcher, every file fails with this error and is reported under "couldn't fetch".
    Result<std::string> data = Error("no way to fetch files");
    if (fetch_attachment_) {
      std::string message_id = file["messageId"];
      std::string part_id = file["partId"];
      auto fetched = co_await fetch_attachment_(std::move(message_id), std::move(part_id));
      data = std::move(fetched);
    }
    // The window closed or became another one meanwhile: stop without a word.
    if (!compose_ || compose_->compose_id != compose_id) co_return;
    if (!data.ok()) {
      failed.push_back(name);
      continue;
    }
    ComposeFile added;
    added.name = name;
    // An empty mime is stored as application/octet-stream.
    added.mime = file["mime"].get<std::string>().empty() ? "application/octet-stream" : file["mime"].get<std::string>();
    added.size = file["size"].get<std::int64_t>();
    // Fetched data comes as base64url and is stored as standard base64, the form that
    // composeAttach checks and stores.
    added.data = google::text::base64url_to_standard_base64(data.value());
    compose_->files.push_back(std::move(added));
    attached.push_back(name);
    // The window is published after each file, so its list grows as the files arrive.
    publish_compose();
  }
  std::vector<std::string> problems;
  // For example, one failed fetch and three skipped files give "Attached what fit — couldn't fetch
  // a.pdf; 3 files too large to send. …".
  if (!failed.empty()) problems.push_back("couldn't fetch " + joined(failed));
  if (skipped.size() == 1) problems.push_back(skipped.front() + " too large to send");
  if (skipped.size() > 1) problems.push_back(std::to_string(skipped.size()) + " files too large to send");
  if (!problems.empty()) {
    std::string text;
    for (const auto& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    controller_.toast("Attached what fit — " + text + ". Attach them yourself if you need them.",
                      kAttachedWithProblemsToastMs);
  } else {
    // This branch is reached only when every file was attached, and the task starts only with
    // files or skipped entries, so attached is never empty here.
    controller_.toast(attached.size() == 1 ? "Attached " + attached.front()
                                           : "Attached " + std::to_string(attached.size()) + " files",
                      kAttachedToastMs);
  }
}

// ---- changes ---------------------------------------------------------------------------------

Task<Result<void>> Composer::composeChange(const json& fields) {
  if (!compose_) co_return Error("There is no compose window open");
  for (const char* name : {"to", "cc", "bcc", "subject", "body"}) {
    // All types are checked before anything changes, so one bad field leaves the whole record as
    // it was.
    if (fields.contains(name) && !fields[name].is_string()) co_return Error(std::string(name) + " must be text");
  }
  // The one-line fields keep to one line whatever reaches them (a pasted list with line breaks, a
  // subject with CR/LF): what is shown, stored and sent is the same flattened text.
  const auto one_line = [&fields](const char* name) {
    return google::text::clean_one_line(fields[name].get<std::string>());
  };
  if (fields.contains("to")) compose_->to = one_line("to");
  if (fields.contains("cc")) compose_->cc = one_line("cc");
  if (fields.contains("bcc")) compose_->bcc = one_line("bcc");
  if (fields.contains("subject")) compose_->subject = one_line("subject");
  if (fields.contains("body")) {
    // A new plain body drops the HTML version; an html field in the same call sets it again just
    // after.
    compose_->body = fields["body"];
    compose_->html.reset();
  }
  // A non-string html is ignored rather than rejected.
  if (fields.contains("html") && fields["html"].is_string()) compose_->html = fields["html"].get<std::string>();
  publish_compose();
  // Each accepted change is published at once but written to compose_open only after the debounce
  // in schedule_compose_store.
  schedule_compose_store();
  co_return Result<void>();
}

Task<Result<void>> Composer::composeAttach(const json& files) {
  if (!compose_) co_return Error("There is no compose window open");
  if (!files.is_array()) co_return Error("files must be a list");
  // The cap check covers the files already attached plus the whole batch. For example, 10 MB
  // attached plus two 8 MB files gives 26 MB to check.
  std::int64_t total = files_total(*compose_);
  for (const auto& file : files) {
    if (!file.is_object()) co_return Error("each file must be a record");
    if (file.contains("error")) {
      const auto& error = file["error"];
      // A file the page couldn't read stops the batch with a note and a toast. The call still
      // succeeds, so the problem shows in the window and not as a failed action.
      file_unreadable(error.is_string() ? error.get<std::string>() : std::string("the file could not be read"));
      co_return Result<void>();
    }
    if (!file.contains("size") || !file["size"].is_number_integer()) co_return Error("each file needs its size");
    total += file["size"].get<std::int64_t>();
  }
  // Over the cap, nothing is added. The note stays until a successful attach, a removal or a new
  // window clears it.
  if (compose::exceeds_attachment_cap(total)) {
    compose_note_ = compose::attachments_too_large_text(total);
    publish_compose();
    co_return Result<void>();
  }
  // A file that changed or went away while the page read it arrives shorter than its size (or
  // without data): none of the batch is added, so nothing goes out half read.
  for (const auto& file : files) {
    const std::string name = file.value("name", "file");
    const bool text = file.contains("data") && file["data"].is_string();
    // Each file's data must decode to exactly its declared size. For example, size 5 needs 8
    // characters ending in one '='.
    if (!text || base64_decoded_size(file["data"].get_ref<const std::string&>()) != file["size"].get<std::int64_t>()) {
      file_unreadable(name + " changed or went away while it was being read");
      co_return Result<void>();
    }
  }
  // Files are added only after every file in the batch has passed both checks, so the batch goes
  // in whole or not at all.
  for (const auto& file : files) {
    ComposeFile added;
    added.name = file.value("name", "file");
    added.mime = file.value("mime", "");
    if (added.mime.empty()) added.mime = "application/octet-stream";
    added.size = file["size"].get<std::int64_t>();
    added.data = file.value("data", "");
    compose_->files.push_back(std::move(added));
  }
  compose_note_.clear();
  publish_compose();
  co_return Result<void>();
}

void Composer::file_unreadable(const std::string& error) {
  // The error text is passed through cut with 80 and shown both as the window's note and as a
  // toast.
  compose_note_ = "Couldn't read that file: " + cut(error, 80);
  publish_compose();
  controller_.toast(compose_note_, kFileUnreadableToastMs);
}

Task<Result<void>> Composer::composeRemoveFile(std::int64_t index) {
  if (!compose_) co_return Error("There is no compose window open");
  // index is a 0-based position in the published files list; an index out of range is an error,
  // not a no-op.
  if (index < 0 || index >= static_cast<std::int64_t>(compose_->files.size())) {
    co_return Error("there is no such file");
  }
  compose_->files.erase(compose_->files.begin() + index);
  compose_note_.clear();
  publish_compose();
  co_return Result<void>();
}

void Composer::schedule_compose_store() {
  // Each call bumps the generation. The delayed callback saves only if no later edit or close has
  // bumped it since and a window is still open, so three edits within the delay give one save.
  const auto generation = ++compose_store_generation_;
  controller_.after(kComposeSaveDelayMs, [generation](Controller& controller) {
    // The callback finds the composer through the controller when it fires and keeps only the
    // generation, which it captured by value.
    auto& composer = *controller.composer_;
    if (composer.compose_store_generation_ != generation || !composer.compose_) return;
    // The save runs as its own task, and a failure is only logged.
    controller.spawn([](Composer* self) -> Task<void> {
      auto stored = co_await self->store_compose();
      if (!stored.ok()) self->controller_.log("compose", stored.error().message());
    }(&composer));
  });
}

Task<Result<void>> Composer::store_compose() {
  if (!compose_) co_return Result<void>();
  // The whole record is written as JSON; with no window open there is nothing to write.
  auto saved = co_await controller_.parts_.store.kvSet("compose_open", compose_to_json(*compose_).dump());
  co_return saved;
}

// ---- closing ---------------------------------------------------------------------------------

Task<Result<void>> Composer::composeClose() {
  co_return co_await close_compose(true);
}

Task<Result<void>> Composer::close_compose(bool to_drafts) {
  auto& state = controller_.state_;
  auto& parts = controller_.parts_;
  if (!compose_) co_return Result<void>();
  // The window leaves the state and is published as closed before any await, and the generation
  // bump cancels any pending debounced save.
  ComposeRecord record = std::move(*compose_);
  compose_.reset();
  ++compose_store_generation_;
  publish_compose();
  // A discard, or closing an empty window, removes the saved record; for an empty window closed to
  // Drafts, that is all.
  if (!to_drafts || compose_is_empty(record)) {
    auto emptied = co_await parts.store.kvDelete("compose_open");
    VELTRIN_CO_TRY(std::move(emptied));
    if (to_drafts) co_return Result<void>();
    // Discarded: its Gmail draft and its local draft row go too.
    auto scope = parts.store.accountScope();
    std::vector<store::SqlValue> args = {std::string(kComposeRowId)};
    // The local draft row's thread is read before the row is deleted so that thread can be
    // rebuilt; a failed read only skips the rebuild.
    auto old_row = co_await scope.one("SELECT thread_id FROM messages WHERE id = $1", args);
    auto deleted = co_await scope.run("DELETE FROM messages WHERE id = $1", std::move(args));
    VELTRIN_CO_TRY(std::move(deleted));
    if (old_row.ok() && old_row.value()) {
      std::vector<std::string> rebuilt = {old_row.value()->text("thread_id")};
      co_await parts.outbox.rebuildThreads(std::move(rebuilt));
    }
    // Queues removal of the server draft, keyed by the compose id, and then reloads the list.
    outbox::Op op{outbox::DiscardDraftOp{compose_key(record.compose_id), std::nullopt, false}};
    auto queued = co_await parts.outbox.enqueue(std::move(op));
    VELTRIN_CO_TRY(std::move(queued));
    co_return co_await controller_.loadList();
  }
  // compose_open is kept as well, so composeNew reopens the same window.
  auto kept = co_await parts.store.kvSet("compose_open", compose_to_json(record).dump());
  VELTRIN_CO_TRY(std::move(kept));
  const ThreadContext context = thread_context(state);
  const auto fields = compose_fields(&context, state, record);
  // A window without a thread uses kComposeRowId as both the row id and the thread id.
  const std::string thread_id = record.thread_id.value_or(std::string(kComposeRowId));
  auto scope = parts.store.accountScope();
  std::vector<store::SqlValue> args = {std::string(kComposeRowId)};
  auto old_row = co_await scope.one("SELECT thread_id FROM messages WHERE id = $1", std::move(args));
  std::vector<std::string> rebuilt = {thread_id};
  // When the draft row was filed under another thread, both threads are rebuilt.
  if (old_row.ok() && old_row.value() && old_row.value()->text("thread_id") != thread_id) {
    rebuilt.push_back(old_row.value()->text("thread_id"));
  }
  // The DRAFT row is written locally and its thread rebuilt before the server op is queued.
  std::vector<store::Statement> writing = {placeholder_statement(context, state, std::string(kComposeRowId), thread_id,
                                                                 fields, parts.clock.now_ms(), "DRAFT")};
  auto written = co_await scope.batch(std::move(writing));
  VELTRIN_CO_TRY(std::move(written));
  co_await parts.outbox.rebuildThreads(std::move(rebuilt));
  outbox::Op op{outbox::DraftOp{compose_key(record.compose_id), std::string(kComposeRowId), record.thread_id, fields}};
  auto queued = co_await parts.outbox.enqueue(std::move(op));
  // A failed queue keeps the local row and the saved record; it shows a toast and still returns
  // success.
  if (!queued.ok()) {
    controller_.toast("Couldn't save to Drafts: " + cut(queued.error().message(), 80), kFailureToastLifeMs);
    co_return Result<void>();
  }
  controller_.toast("Saved to Drafts", kSavedToDraftsToastMs);
  co_return co_await controller_.loadList();
}

Task<Result<void>> Composer::composeDiscard() {
  co_return co_await close_compose(false);
}

// ---- send ------------------------------------------------------------------------------------

Task<Result<void>> Composer::send_compose() {
  auto& state = controller_.state_;
  auto& parts = controller_.parts_;
  // sending_ turns repeated sends into no-ops while a send is in progress, and it is reset on both
  // the failure path and the success path.
  if (sending_ || !compose_) co_return Result<void>();
  // A problem with To is only shown as a toast, and nothing is queued.
  if (auto problem = compose::check_recipients(compose_->to)) {
    controller_.toast(*problem);
    co_return Result<void>();
  }
  sending_ = true;
  // A copy is taken because close_compose below moves the window's record away.
  const ComposeRecord record = *compose_;
  const ThreadContext context = thread_context(state);
  outbox::SendOp op;
  op.thread_id = record.thread_id;
  op.message = compose_fields(&context, state, record);
  // Only a message in a thread gets a "local:" id and a placeholder row; a clock of 1700 gives
  // "local:1700".
  if (record.thread_id) op.local_id = "local:" + std::to_string(parts.clock.now_ms());
  for (const auto& file : record.files) op.attachments.push_back({file.name, file.mime, file.data});
  // The op waits for the undo delay from the settings, and the same delay sets the toast's
  // countdown.
  const auto delay = store::undo_delay_ms(effective_prefs(state));
  auto scope = parts.store.accountScope();
  outbox::Op queued_op{op};
  // Rebuild::kNo is used because the thread is rebuilt below, after the placeholder is written.
  auto queued = co_await parts.outbox.enqueue(std::move(queued_op), delay, outbox::Rebuild::kNo);
  if (!queued.ok()) {
    sending_ = false;
    controller_.toast("Couldn't send: " + cut(queued.error().message(), 80), kFailureToastLifeMs);
    co_return Result<void>();
  }
  if (record.thread_id) {
    std::vector<store::Statement> placing = {
        placeholder_statement(context, state, *op.local_id, *record.thread_id, op.message, parts.clock.now_ms())};
    auto placed = co_await scope.batch(std::move(placing));
    // A failed placeholder write is only logged, and the send stays queued.
    if (!placed.ok()) controller_.log("send", placed.error().message());
    std::vector<std::string> rebuilt = {*record.thread_id};
    co_await parts.outbox.rebuildThreads(std::move(rebuilt));
  }
  // Once queued, the window is discarded rather than kept as a draft, which also queues removal of
  // its server draft.
  auto discarded = co_await close_compose(false);
  if (!discarded.ok()) controller_.log("compose", discarded.error().message());
  sending_ = false;

  Toast toast;
  toast.text = sending_to(op.message.to);
  toast.op_id = queued.value();
  toast.sent = true;
  toast.until = parts.clock.now_ms() + delay;
  toast.thread_id = record.thread_id;
  toast.local_id = op.local_id;
  controller_.show_toast(std::move(toast), delay + kCountdownGraceMs);
  Remembered remembered;
  remembered.compose = record;
  remembered.subject = op.message.subject;
  // The sent record is remembered under the id of the toast that show_toast just put in
  // state.toast.
  remembered_[state.toast->id] = std::move(remembered);
  // If that thread is still the one on screen, it is reopened so the placeholder shows.
  if (record.thread_id && state.screen == Screen::kThread && state.open_row &&
      (*state.open_row)["id"] == *record.thread_id) {
    co_return co_await controller_.openThread(*record.thread_id);
  }
  co_return Result<void>();
}

// ---- address suggestions ---------------------------------------------------------------------

Task<Result<void>> Composer::build_suggestions() {
  auto& state = controller_.state_;
  auto scope = controller_.parts_.store.accountScope();
  const std::string own = to_ascii_lower(state.identity.value("address", ""));
  const std::string own_name = state.identity.value("name", "");
  // Reads the To lists of the newest 5000 sent messages, leaving out "local:" placeholders.
  auto sent_read = co_await scope.all(
      "SELECT to_addrs FROM messages WHERE labels LIKE '%\"SENT\"%' AND id NOT LIKE 'local:%' "
      "ORDER BY ts DESC LIMIT 5000");
  auto sent = VELTRIN_CO_TRY(std::move(sent_read));
  // Also reads up to 400 senders by lower-cased address, the most frequent first and ties going to
  // the most recent.
  auto senders_read = co_await scope.all(
      "SELECT lower(from_addr) AS address, count(*) AS n, from_name, max(ts) AS newest FROM messages "
      "WHERE from_addr LIKE '%@%' GROUP BY lower(from_addr) ORDER BY n DESC, newest DESC LIMIT 400");
  auto senders = VELTRIN_CO_TRY(std::move(senders_read));

  std::map<std::string, std::string> newest_name;
  std::set<std::string> excluded = {own};
  for (const auto& row : senders) {
    const auto address = row.text("address");
    newest_name[address] = row.text("from_name");
    // Besides the user's own address, any sender whose name equals the user's name is left out as
    // well.
    if (!own_name.empty() && row.text("from_name") == own_name) excluded.insert(address);
  }
  std::map<std::string, std::pair<std::int64_t, std::size_t>> written;  // address → {count, first seen}
  std::map<std::string, std::string> to_name;
  for (const auto& row : sent) {
    for (const auto& person : google::text::parse_address_list(row.text("to_addrs"))) {
      const auto address = to_ascii_lower(person.addr);
      if (address.find('@') == std::string::npos) continue;
      // written maps each address to its count and its order of first appearance. try_emplace
      // takes the size before inserting, so the first address gets 0 and the next 1; the name is
      // taken from the first appearance when it differs from the address.
      auto [entry, fresh] = written.try_emplace(address, 0, written.size());
      ++entry->second.first;
      if (fresh && person.name != person.addr) to_name[address] = person.name;
    }
  }
  std::vector<std::pair<std::string, std::pair<std::int64_t, std::size_t>>> ordered(written.begin(), written.end());
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    // The most written-to addresses come first; ties go to the address seen first, which means the
    // one in the newer sent messages.
    return a.second.first != b.second.first ? a.second.first > b.second.first : a.second.second < b.second.second;
  });
  json entries = json::array();
  std::set<std::string> listed;
  auto add = [&](const std::string& address) {
    // add keeps up to kSuggestionLimit distinct addresses that are not excluded: written-to
    // addresses in rank order first, then senders.
    if (entries.size() >= kSuggestionLimit || excluded.contains(address) || !listed.insert(address).second) return;
    std::string name = newest_name.contains(address) ? newest_name[address] : std::string();
    // The sender's name is preferred; when it is missing or merely the address, the name from a
    // sent To is used, or else the address itself.
    if (name.empty() || to_ascii_lower(name) == address) name = to_name.contains(address) ? to_name[address] : address;
    entries.push_back({{"name", name}, {"address", address}});
  };
  for (const auto& [address, counts] : ordered) add(address);
  for (const auto& row : senders) add(row.text("address"));
  // suggestions_ is replaced only after both reads have succeeded.
  suggestions_ = std::move(entries);
  co_return Result<void>();
}

}  // namespace veltrin::app
