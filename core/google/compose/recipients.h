// Who a reply goes to, and the check of the To field before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/google/decode/decoded_message.h"

namespace veltrin::google::compose {

// From the newest message (the last one): its To value when the user sent it, otherwise its
// Reply-To, or its sender when it has none.
std::string reply_recipient(const std::vector<DecodedMessage>& messages, std::string_view own_address);

struct ReplyAllRecipients {
  std::string to;
  std::string cc;
  bool operator==(const ReplyAllRecipients&) const = default;
};

// Every sender and every To and Cc address of the messages in order, in lower case, keeping only
// addresses with an "@" and leaving out the user's own and repeats. To is the newest message's
// sender, or the first collected address when the user sent it; Cc the other collected addresses.
ReplyAllRecipients reply_all_recipients(const std::vector<DecodedMessage>& messages, std::string_view own_address);

inline constexpr std::string_view kNoRecipientText = "Add someone to send this to";
inline constexpr std::string_view kNoAddressText = "That does not look like an email address yet";

// Nothing when To can be sent to; otherwise the text that tells the user what is missing.
std::optional<std::string> check_recipients(std::string_view to);

// Something, "@", something, a dot, something.
bool has_address_shape(std::string_view item);

}  // namespace veltrin::google::compose
