/*
 * Builds the short record of a list row. Each field named in kFields is copied when present and
 * not at that field's default, and the snippet is cut to kListSnippetCharacters characters. Any
 * field not named in kFields is left out.
 */
#include "core/app/list_row_record.h"

#include <string_view>

#include "core/store/local_store.h"

namespace veltrin::app {
namespace {

using nlohmann::json;

// The fields a row sends and the value it leaves out. `id` and `last_ts` always go.
struct Field {
  std::string_view name;
  enum class Default { kNone, kNull, kFalse, kZero, kEmpty } omitted;
};

// Only these fields can go out. kNone marks the fields that are sent at any value, even zero or
// null.
constexpr Field kFields[] = {
    {"id", Field::Default::kNone},
    {"last_ts", Field::Default::kNone},
    {"subject", Field::Default::kEmpty},
    {"from_name", Field::Default::kEmpty},
    {"from_addr", Field::Default::kEmpty},
    {"snippet", Field::Default::kEmpty},
    {"msg_count", Field::Default::kZero},
    {"unread", Field::Default::kFalse},
    {"starred", Field::Default::kFalse},
    {"labels", Field::Default::kEmpty},
    {"stream", Field::Default::kNull},
    {"needs_reply", Field::Default::kNull},
    {"due_ts", Field::Default::kNull},
    {"proposal_ts", Field::Default::kNull},
    {"awaiting_since", Field::Default::kNull},
    {"has_draft", Field::Default::kFalse},
    {"attach_count", Field::Default::kZero},
    {"snooze_until", Field::Default::kNull},
};

bool at_default(const json& value, Field::Default omitted) {
  switch (omitted) {
    case Field::Default::kNone: return false;
    case Field::Default::kNull: return value.is_null();
    case Field::Default::kFalse: return value.is_boolean() && !value.get<bool>();
    // value == 0 matches any numeric zero, whether integer or floating.
    case Field::Default::kZero: return value.is_number() && value == 0;
    case Field::Default::kEmpty:
      // Only an empty string or an empty array counts as empty; an empty object is still sent.
      return (value.is_string() && value.get_ref<const std::string&>().empty()) || (value.is_array() && value.empty());
  }
  return false;
}

}  // namespace

json list_row_record(const json& row) {
  json out = json::object();
  for (const auto& field : kFields) {
    const auto found = row.find(field.name);
    if (found == row.end() || at_default(*found, field.omitted)) continue;
    // A snippet that is not a string is copied as it is, uncut.
    if (field.name == "snippet" && found->is_string()) {
      out[std::string(field.name)] =
          store::first_characters(found->get_ref<const std::string&>(), kListSnippetCharacters);
    } else {
      out[std::string(field.name)] = *found;
    }
  }
  return out;
}

}  // namespace veltrin::app
