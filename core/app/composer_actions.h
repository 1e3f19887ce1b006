// The action records of the reply box and the compose window, each a line of the dispatcher's
// table (action_table.cpp) handed on to the composer.
#pragma once

#include <nlohmann/json.hpp>

#include "core/base/core_loop.h"
#include "core/base/result.h"

namespace veltrin::app {

class Controller;

namespace composer_actions {

using Outcome = Task<Result<void>>;
using nlohmann::json;

Outcome reply(Controller& controller, const json& record);
Outcome reply_type(Controller& controller, const json& record);
Outcome reply_address(Controller& controller, const json& record);
Outcome reply_add_cc(Controller& controller, const json& record);
Outcome send(Controller& controller, const json& record);
Outcome save_draft(Controller& controller, const json& record);
Outcome discard_draft(Controller& controller, const json& record);
Outcome compose_new(Controller& controller, const json& record);
Outcome compose_reply_all(Controller& controller, const json& record);
Outcome compose_forward(Controller& controller, const json& record);
Outcome compose_change(Controller& controller, const json& record);
Outcome compose_attach(Controller& controller, const json& record);
Outcome compose_remove_file(Controller& controller, const json& record);
Outcome compose_close(Controller& controller, const json& record);
Outcome compose_discard(Controller& controller, const json& record);
Outcome mailto(Controller& controller, const json& record);

}  // namespace composer_actions
}  // namespace veltrin::app
