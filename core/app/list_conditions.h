// Which threads each list holds: the conditions of the eight folders, of the inbox narrowed to a
// stream, and of a user label, as SQL over `threads t` with their bound values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/store/sqlite_connection.h"

namespace veltrin::app {

struct ListCondition {
  std::string where;  // over `threads t`
  std::vector<store::SqlValue> args;
};

// A label beats the folder and stream. `folder` must be a folder id.
ListCondition list_condition(const std::string& folder, std::optional<int> stream,
                             const std::optional<std::string>& label);

}  // namespace veltrin::app
