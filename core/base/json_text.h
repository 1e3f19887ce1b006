// Reading one text field of a JSON answer or payload without exceptions.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace veltrin {

// The text of `object[key]`: a string as it is, an integer in decimal (Google sends some ids and
// counts either way); a missing key, any other value, or `object` not being an object give "".
std::string json_text(const nlohmann::json& object, std::string_view key);

}  // namespace veltrin
