// The interface state the controller holds and the page mirrors: which screen, which list, the
// cursor, the open thread, the selection, the counts, the toast, the dialogs and the overlays.
// Views read it through the published slices (slice_book.h, rendered by `render_slice`); only
// the controller writes it.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/count_index.h"
#include "core/app/slice_book.h"
#include "core/outbox/undo.h"
#include "core/store/local_store.h"
#include "core/sync/sync_progress.h"

namespace veltrin::app {

inline constexpr std::string_view kFolderIds[] = {"inbox",  "starred", "snoozed", "sent",
                                                  "drafts", "archive", "spam",    "trash"};
bool is_folder_id(std::string_view text);

inline constexpr int kFirstPageSize = 200;

enum class Screen { kList, kThread, kCalendar };

// A thread row of a list: its id and time for the controller, and the page's record.
struct ListRow {
  std::string id;
  std::int64_t last_ts = 0;
  nlohmann::json value;
};

// What an undo puts back besides the steps' own statements.
struct UndoRecord {
  std::vector<store::Statement> rows;
};

struct Toast {
  int id = 0;
  std::string text;
  std::optional<std::int64_t> op_id;
  std::vector<outbox::QueuedStep> steps;
  bool sent = false;
  std::optional<std::int64_t> until;
  std::optional<std::string> thread_id;
  std::optional<std::string> local_id;
  std::optional<std::string> draft;
  bool draft_auto = false;
  std::optional<UndoRecord> undo;
  std::optional<std::string> too_late;
};

struct ErrorDialog {
  std::string text;
  std::string title;
  bool calm = false;
  std::string action;  // "Reconnect", "Try again" or empty
};

struct Confirm {
  std::string title;
  std::string detail;
  std::string action;
};

struct InterfaceState {
  // boot
  bool booted = false;
  bool signed_in = false;
  std::string first_run_note;
  // The first-run screen's Google sign-in: running, and the error of the last one that failed.
  bool connecting = false;
  std::string connect_error;
  bool switching = false;
  bool demo = false;
  // appearance
  std::string theme = "light";
  double text_scale = 1;
  bool system_dark = false;
  // nav
  Screen screen = Screen::kList;
  std::string folder = "inbox";
  std::optional<int> stream;
  std::optional<std::string> label;
  std::optional<std::vector<std::string>> results;
  std::string results_title;
  bool home = true;
  int page_size = kFirstPageSize;
  // list
  std::vector<ListRow> rows;
  int cursor = 0;
  std::set<std::string> selection;
  bool can_fetch_older = false;
  bool loading_more = false;
  // thread
  std::optional<nlohmann::json> open_row;
  std::vector<nlohmann::json> messages;
  std::optional<nlohmann::json> reply;
  std::optional<bool> expand_all;
  std::set<std::string> opened;
  bool images_shown = false;
  // counts
  MailboxCounts counts;
  std::optional<double> sort_rate;
  std::int64_t handled_today = 0;
  // the rest
  std::optional<Toast> toast;
  std::optional<Confirm> confirm;
  std::optional<ErrorDialog> error_dialog;
  std::optional<nlohmann::json> account_error;
  std::map<std::string, bool> overlays;  // the names of the page's `Overlays` record
  std::vector<nlohmann::json> labels;
  nlohmann::json identity = nlohmann::json::object();
  std::vector<store::AccountRecord> accounts;
  std::string active_account;
  std::map<std::string, std::int64_t> account_unread;
  std::vector<nlohmann::json> alerts;
  std::string status_line;
  sync::SyncProgress sync;
  nlohmann::json prefs = nlohmann::json::object();
  std::vector<std::string> supported_actions;
  // after an unsubscribe: `{addr, name, rest}` for the thread view's note
  std::optional<nlohmann::json> unsubscribed;
  // the composer's published records (composer.h)
  nlohmann::json reply_box = nullptr;
  nlohmann::json compose = nlohmann::json{{"open", false}};
};

// The page's record of one slice.
nlohmann::json render_slice(const InterfaceState& state, Slice slice, std::int64_t now_ms,
                            const std::string& chip_agent_text);

// The list row record from a `threads` row joined with the list query's extra columns.
ListRow list_row_from(const store::Row& row, bool woken);
// The open thread's record (a list row plus the columns only the thread view needs).
nlohmann::json open_row_from(const store::Row& row, bool woken);

}  // namespace veltrin::app
