// Builds Gmail's JSON resources (Message, Label, History) from the mailbox's state.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/fake-google/mailbox.h"

namespace veltrin::fake_google {

enum class MessageFormat { minimal, metadata, full, raw };

// REQUIRES: `text` is one of "minimal", "metadata", "full", "raw"; returns false otherwise.
bool parse_message_format(const std::string& text, MessageFormat& format);

nlohmann::json message_resource(Mailbox& mailbox, const StoredMessage& message, MessageFormat format,
                                const std::vector<std::string>& metadata_headers = {});
// {id, threadId, labelIds}: what modify, trash, send and import answer with.
nlohmann::json message_stub(const StoredMessage& message);
nlohmann::json label_resource(const Label& label, const Mailbox* counts_from = nullptr);
nlohmann::json history_record(const HistoryRecord& record);

}  // namespace veltrin::fake_google
