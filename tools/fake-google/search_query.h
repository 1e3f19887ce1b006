// Gmail's search language, as far as the fake understands it: from:, to:, cc:, bcc:, subject:,
// label:, in:, is:, has:attachment, category:, rfc822msgid:, newer_than:, older_than:, after:,
// before:, "quoted phrases", free words, and a leading '-' to negate any term. Terms are joined
// with AND. Parsing is pure; matching needs the mailbox for label names and "now" for relative ages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "tools/fake-google/mailbox.h"

namespace veltrin::fake_google {

class SearchQuery {
 public:
  static Result<SearchQuery> parse(const std::string& text);

  bool matches(const StoredMessage& message, const Mailbox& mailbox, std::int64_t now_ms) const;
  // True when the query itself asks for spam or trash (in:trash, in:spam, in:anywhere, label:spam,
  // ...), which lifts the listing's default exclusion of both.
  bool reaches_spam_or_trash() const;
  bool empty() const { return terms_.empty(); }

 private:
  enum class Field {
    text,
    from,
    to,
    cc,
    bcc,
    subject,
    label,
    in,
    is,
    has,
    category,
    message_id,
    newer_than,
    older_than,
    after,
    before
  };
  struct Term {
    Field field = Field::text;
    bool negated = false;
    std::string value;        // lower case
    std::int64_t number = 0;  // milliseconds: an age or an instant
  };
  bool term_matches(const Term& term, const StoredMessage& message, const Mailbox& mailbox, std::int64_t now_ms) const;

  std::vector<Term> terms_;
};

}  // namespace veltrin::fake_google
