// Which threads each list holds: the conditions of the eight folders, of the inbox narrowed to a
// stream, and of a user label, as SQL over `threads t` with their bound values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite_connection.h"

namespace veltrin::app {

// The columns of a list row, over `threads t`; a WHERE clause follows.
inline constexpr std::string_view kListColumns =
    "SELECT t.*, s.label AS snooze_label, s.until_ts AS snooze_until, "
    "(SELECT count(*) FROM messages m JOIN attachments a ON a.message_id = m.id "
    " WHERE m.thread_id = t.id AND a.inline = 0) AS attach_count "
    "FROM threads t LEFT JOIN snoozed s ON s.thread_id = t.id ";

struct ListCondition {
  std::string where;  // over `threads t`
  std::vector<store::SqlValue> args;
};

// A label beats the folder and stream. `folder` must be a folder id.
ListCondition list_condition(const std::string& folder, std::optional<int> stream,
                             const std::optional<std::string>& label);

}  // namespace veltrin::app
