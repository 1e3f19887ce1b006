// Fetching an attachment's data from Gmail. Gmail's attachment ids are not stable: after some
// changes to a message (a label, a move) an old id can stop working. When a fetch fails, the
// message is fetched and stored again, the attachment is found again by its content id (or by
// file name and size) and fetched under its new id.
//
// Threading: core loop only.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/google/api/gmail_api.h"
#include "core/sync/message_store.h"

namespace veltrin::sync {

struct AttachmentData {
  std::string data;  // base64url, as Gmail sends it
  std::int64_t size = 0;
};

// Fetches the attachment `part_id` of message `message_id`. When Gmail refuses the id and the
// message has a stored row for it, the message is fetched and stored again and the attachment is
// fetched under its new id; when that cannot help, the first error is answered. Failures other
// than a refusal from Gmail (a time-out, a cancellation, a change of account) pass through as they
// are.
Task<Result<AttachmentData>> getAttachment(MessageStore& messages, store::Store& store, google::GmailApi& gmail,
                                           std::string message_id, std::string part_id);

}  // namespace veltrin::sync
