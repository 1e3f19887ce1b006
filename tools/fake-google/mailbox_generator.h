// A deterministic mailbox and calendar for a seed: conversations over several years with plain,
// HTML and alternative bodies in several charsets and transfer encodings, attachments, inline
// images, calendar invitations (with matching events), newsletters, automated mail, long threads
// and drafts. Messages are created with their header summary only; the raw text is rebuilt from
// the seed on demand, so a mailbox of 100,000 messages costs little memory and time.
#pragma once

#include <cstdint>
#include <string>

#include "tools/fake-google/calendar_store.h"
#include "tools/fake-google/mailbox.h"

namespace veltrin::fake_google {

class MailboxGenerator {
 public:
  MailboxGenerator(std::uint64_t seed, std::int64_t now_ms);

  // Adds `count` messages to the mailbox and the matching events to the calendar, then clears
  // the history log so the generated state is where a sync starts from.
  void populate(Mailbox& mailbox, CalendarStore& calendar, std::int64_t count);

  // The raw RFC 5322 text of a generated message. REQUIRES: message.recipe >= 0.
  std::string raw(const StoredMessage& message, const Mailbox& mailbox) const;

 private:
  std::uint64_t seed_;
  std::int64_t now_ms_;
};

}  // namespace veltrin::fake_google
