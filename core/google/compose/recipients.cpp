#include "core/google/compose/recipients.h"

#include <set>

#include "core/base/ascii.h"
#include "core/google/compose/header_encoding.h"
#include "core/google/text/address.h"

namespace veltrin::google::compose {
namespace {

std::string normalised(std::string_view address) {
  return to_ascii_lower(trim(address));
}

}  // namespace

std::string reply_recipient(const std::vector<DecodedMessage>& messages, std::string_view own_address) {
  if (messages.empty()) return "";
  const DecodedMessage& newest = messages.back();
  if (normalised(newest.from_addr) == normalised(own_address)) return newest.to_addrs;
  if (!trim(newest.reply_to).empty()) return newest.reply_to;
  return format_mailbox(newest.from_name, newest.from_addr);
}

ReplyAllRecipients reply_all_recipients(const std::vector<DecodedMessage>& messages, std::string_view own_address) {
  const std::string own = normalised(own_address);
  std::vector<std::string> collected;
  std::set<std::string> seen;
  const auto collect = [&](std::string_view address) {
    std::string candidate = normalised(address);
    if (candidate.find('@') == std::string::npos || candidate == own) return;
    if (seen.insert(candidate).second) collected.push_back(std::move(candidate));
  };
  for (const auto& message : messages) {
    collect(message.from_addr);
    for (const auto* list : {&message.to_addrs, &message.cc_addrs}) {
      for (const auto& item : text::parse_address_list(*list)) collect(item.addr);
    }
  }
  ReplyAllRecipients result;
  if (messages.empty()) return result;
  const std::string sender = normalised(messages.back().from_addr);
  if (sender == own) {
    if (!collected.empty()) result.to = collected.front();
  } else {
    result.to = sender;
  }
  for (const auto& address : collected) {
    if (address == result.to) continue;
    if (!result.cc.empty()) result.cc += ", ";
    result.cc += address;
  }
  return result;
}

bool has_address_shape(std::string_view item) {
  const size_t at = item.find('@', 1);
  if (at == std::string_view::npos) return false;
  const size_t dot = item.find('.', at + 2);
  return dot != std::string_view::npos && dot + 1 < item.size();
}

std::optional<std::string> check_recipients(std::string_view to) {
  if (trim(to).empty()) return std::string(kNoRecipientText);
  for (const auto& item : split_address_list(to)) {
    if (has_address_shape(item)) return std::nullopt;
  }
  return std::string(kNoAddressText);
}

}  // namespace veltrin::google::compose
