/*
 * Builds short texts for the interface from their arguments alone: the send toast's "Sending to"
 * line, the status chip, and the error dialog's title and action. The chip takes its words from
 * sync::status_text and picks its kind by a fixed precedence: sync error, then assistant-off
 * notice, then indexing, then status line, else "updated". The dialog is chosen from the error
 * text and the recent-errors flag. No function keeps state between calls.
 */
#include "core/app/status_texts.h"

#include <algorithm>
#include <cmath>

#include "core/base/ascii.h"
#include "core/google/compose/header_encoding.h"
#include "core/store/local_store.h"

namespace veltrin::app {
namespace {

// Case-insensitive substring test, used to spot the sign-in errors in error_dialog_for.
bool contains_folded(std::string_view text, std::string_view needle) {
  return find_ignoring_case(text, needle) != std::string_view::npos;
}

}  // namespace

std::string cut(std::string_view text, std::size_t limit) {
  return store::first_characters(text, limit);
}

std::string sending_to(std::string_view to) {
  const std::vector<std::string> items = google::compose::split_address_list(to);
  std::string text = "Sending to ";
  // At most kSendingToNamed recipients are named: two items give 2, a thousand give 3.
  const std::size_t named = std::min(items.size(), kSendingToNamed);
  for (std::size_t index = 0; index < named; ++index) {
    if (index > 0) text += ", ";
    const std::string item = cut(items[index], kSendingToItemLimit);
    text += item;
    // A result shorter than the original means cut dropped characters, so only a shortened
    // recipient gets the ellipsis.
    if (item.size() < items[index].size()) text += "…";
  }
  // The rest are counted, not named. With 1000 items and 3 named this appends " and 997 more".
  if (items.size() > named) text += " and " + std::to_string(items.size() - named) + " more";
  return text;
}

StatusChip status_chip(const sync::SyncProgress& sync, std::string_view status_line, std::string_view agent_off,
                       std::int64_t now_ms) {
  sync::StatusOverrides overrides;
  if (!agent_off.empty()) overrides.sorting_off_notice = std::string(agent_off);
  if (!status_line.empty()) overrides.status_line = std::string(status_line);
  // Starts from the defaults: kind "updated", tooltip "Sync now" and no progress. The branches
  // below only override these.
  StatusChip chip{"updated", sync::status_text(sync, overrides, now_ms), "Sync now", std::nullopt};
  if (sync.error) {
    chip.kind = "offline";
    chip.tooltip = *sync.error;
  } else if (!agent_off.empty()) {
    chip.kind = "triage";
  } else if (sync.indexing) {
    chip.kind = "indexing";
    // Progress is set only when both counts are positive, so a zero total never divides and a
    // fresh index shows no bar.
    if (sync.done > 0 && sync.total > 0) {
      // Rounded to the nearest percent and capped at 100. For example, 1 done of 3 gives 33.3,
      // which becomes 33; 5 of 4 gives 125, which is capped to 100.
      chip.progress = std::min<int>(
          100, static_cast<int>(std::lround(100.0 * static_cast<double>(sync.done) / static_cast<double>(sync.total))));
    }
  } else if (!status_line.empty()) {
    chip.kind = "status";
  }
  return chip;
}

ErrorDialog error_dialog_for(std::string text, bool recent_errors) {
  ErrorDialog dialog;
  const bool many_lines = text.find('\n') != std::string::npos;
  // Multi-line text or the recent-errors flag takes precedence, so a listing of several errors
  // that mentions an expired sign-in still gets the calm "Try again" dialog.
  if (recent_errors || many_lines) {
    dialog.title = std::string(kRecentErrorsTitle);
    dialog.calm = true;
    dialog.action = "Try again";
  } else if (contains_folded(text, "sign-in expired") || contains_folded(text, "invalid_grant")) {
    dialog.title = "Your sign-in has expired";
    dialog.action = "Reconnect";
  } else {
    dialog.title = "Sync failed";
    dialog.action = "Try again";
  }
  dialog.text = std::move(text);
  return dialog;
}

}  // namespace veltrin::app
