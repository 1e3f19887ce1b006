/*
 * Parses Gmail-style search text into a flat list of terms and tests stored messages against them.
 * parse splits the text into words, honouring double quotes and a leading '-' for negation, maps
 * each known "operator:value" word to a field with a lower-cased value, and turns age and date
 * values into milliseconds up front; any other word becomes a free-text term. matches requires
 * every term to hold, or to fail when negated, so terms combine as AND. Matching reads the
 * message's summary, its label ids and internal_date, and the mailbox's label names.
 */
#include "tools/fake-google/search_query.h"

#include <cctype>
#include <ctime>
#include <map>

#include "core/base/ascii.h"

namespace veltrin::fake_google {

namespace {

// The needle must already be lower case; only the haystack is lowered here, so the match ignores
// ASCII case.
bool contains(const std::string& haystack, const std::string& lower_needle) {
  return to_ascii_lower(haystack).find(lower_needle) != std::string::npos;
}

// "2024/01/31", "2024-01-31" (midnight UTC) or epoch seconds.
bool parse_instant(const std::string& text, std::int64_t& ms) {
  // More than eight digits are read as epoch seconds. An eight-digit "20240131" skips this branch,
  // and sscanf then reads it as one number and fails, so it is rejected.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() > 8) {
    ms = std::stoll(text) * 1000;
    return true;
  }
  int year = 0, month = 0, day = 0;
  char separator1 = 0, separator2 = 0;
  // Any single character is accepted as each separator, so "2024.01.31" parses the same as
  // "2024/01/31".
  if (std::sscanf(text.c_str(), "%d%c%d%c%d", &year, &separator1, &month, &separator2, &day) != 5) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  // timegm treats the fields as UTC, so "2024/01/31" is midnight UTC of that day, in milliseconds.
  ms = static_cast<std::int64_t>(timegm(&parts)) * 1000;
  return true;
}

// "3d", "2m", "1y" (months of 30 days, years of 365).
bool parse_age(const std::string& text, std::int64_t& ms) {
  // Needs at least one digit and a unit letter. For example "3d" gives 3 × 86,400,000 =
  // 259,200,000 ms, and "2m" gives 60 days.
  if (text.size() < 2) return false;
  std::string digits = text.substr(0, text.size() - 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  std::int64_t count = std::stoll(digits);
  std::int64_t day = 86400000LL;
  switch (text.back()) {
    case 'd': ms = count * day; return true;
    case 'm': ms = count * 30 * day; return true;
    case 'y': ms = count * 365 * day; return true;
    default: return false;
  }
}

// Gmail writes label names in queries in lower case with spaces and slashes as hyphens.
std::string query_label_form(const std::string& name) {
  // Used on both the label's name and the query value so they compare alike: "Work/Q1 Plans" and
  // "work/q1 plans" both become "work-q1-plans".
  std::string text = to_ascii_lower(name);
  for (auto& c : text) {
    if (c == ' ' || c == '/') c = '-';
  }
  return text;
}

}  // namespace

Result<SearchQuery> SearchQuery::parse(const std::string& text) {
  static const std::map<std::string, Field> operators = {{"from", Field::from},
                                                         {"to", Field::to},
                                                         {"cc", Field::cc},
                                                         {"bcc", Field::bcc},
                                                         {"subject", Field::subject},
                                                         {"label", Field::label},
                                                         {"in", Field::in},
                                                         {"is", Field::is},
                                                         {"has", Field::has},
                                                         {"category", Field::category},
                                                         {"rfc822msgid", Field::message_id},
                                                         {"newer_than", Field::newer_than},
                                                         {"older_than", Field::older_than},
                                                         {"after", Field::after},
                                                         {"before", Field::before}};
  SearchQuery query;
  std::size_t i = 0;
  // Each pass reads one word and leaves i after it. A closing quote that is missing makes the word
  // run to the end of the text.
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    Term term;
    // A '-' counts as negation only when a non-space character follows it. A lone '-' is read as a
    // text word.
    if (text[i] == '-' && i + 1 < text.size() && !std::isspace(static_cast<unsigned char>(text[i + 1]))) {
      term.negated = true;
      ++i;
    }
    std::string word;
    bool quoted = false;
    if (text[i] == '"') {
      std::size_t end = text.find('"', i + 1);
      if (end == std::string::npos) end = text.size();
      word = text.substr(i + 1, end - i - 1);
      i = end + 1;
      quoted = true;
    } else {
      std::size_t end = i;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) {
        if (text[end] == '"') {
          // An operator with a quoted value: subject:"two words".
          std::size_t close = text.find('"', end + 1);
          end = close == std::string::npos ? text.size() : close + 1;
          continue;
        }
        ++end;
      }
      word = text.substr(i, end - i);
      i = end;
    }
    // Quoted words never become operators, so "from:a" in quotes is searched as plain text.
    std::size_t colon = quoted ? std::string::npos : word.find(':');
    if (colon != std::string::npos) {
      auto found = operators.find(to_ascii_lower(word.substr(0, colon)));
      // An unknown prefix such as "foo:bar" falls through and is searched as the text "foo:bar".
      if (found != operators.end()) {
        term.field = found->second;
        std::string value = word.substr(colon + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
          value = value.substr(1, value.size() - 2);
        }
        // Values are lower-cased here, so every comparison in term_matches works against lower
        // case.
        term.value = to_ascii_lower(value);
        if (term.value.empty()) return Error("Invalid search query: empty value after " + word);
        if (term.field == Field::newer_than || term.field == Field::older_than) {
          if (!parse_age(term.value, term.number)) return Error("Invalid age: " + value);
        }
        if (term.field == Field::after || term.field == Field::before) {
          if (!parse_instant(term.value, term.number)) return Error("Invalid date: " + value);
        }
        query.terms_.push_back(std::move(term));
        continue;
      }
    }
    // An empty quoted word, "", adds no term.
    if (word.empty()) continue;
    if (!quoted && word == "OR") continue;  // FIXME: OR is read as AND; no query here needs it yet.
    term.field = Field::text;
    term.value = to_ascii_lower(word);
    query.terms_.push_back(std::move(term));
  }
  return query;
}

// Only terms that are not negated count. "-in:trash" does not reach trash, and neither does a
// label term named anything else.
bool SearchQuery::reaches_spam_or_trash() const {
  for (const auto& term : terms_) {
    if (term.negated) continue;
    if ((term.field == Field::in || term.field == Field::label) &&
        (term.value == "trash" || term.value == "spam" || term.value == "anywhere")) {
      return true;
    }
  }
  return false;
}

bool SearchQuery::matches(const StoredMessage& message, const Mailbox& mailbox, std::int64_t now_ms) const {
  for (const auto& term : terms_) {
    // A term passes when its match result differs from its negation flag. For example,
    // "-is:unread" on an unread message gives true == true, and the message is rejected.
    if (term_matches(term, message, mailbox, now_ms) == term.negated) return false;
  }
  return true;
}

bool SearchQuery::term_matches(const Term& term, const StoredMessage& message, const Mailbox& mailbox,
                               std::int64_t now_ms) const {
  const MessageSummary& summary = message.summary;
  auto has_label = [&](const std::string& id) { return message.labels.count(id) > 0; };
  switch (term.field) {
    case Field::text:
      // Free text looks in the subject, body, from, to and cc, but not bcc.
      return contains(summary.subject, term.value) || contains(summary.body_text, term.value) ||
             contains(summary.from, term.value) || contains(summary.to, term.value) || contains(summary.cc, term.value);
    case Field::from: return contains(summary.from, term.value);
    case Field::to:
      // "to:" also matches cc and bcc, unlike the "cc:" and "bcc:" operators.
      return contains(summary.to, term.value) || contains(summary.cc, term.value) || contains(summary.bcc, term.value);
    case Field::cc: return contains(summary.cc, term.value);
    case Field::bcc: return contains(summary.bcc, term.value);
    case Field::subject: return contains(summary.subject, term.value);
    case Field::message_id: {
      std::string wanted = term.value;
      if (wanted.size() >= 2 && wanted.front() == '<') wanted = wanted.substr(1, wanted.size() - 2);
      return to_ascii_lower(summary.message_id) == wanted;
    }
    case Field::category:
      // "category:promotions" checks for the label id "CATEGORY_PROMOTIONS".
      return has_label("CATEGORY_" + [&] {
        std::string upper = term.value;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
      }());
    case Field::in:
      if (term.value == "anywhere") return true;
      if (term.value == "drafts" || term.value == "draft") return has_label("DRAFT");
      if (term.value == "chats" || term.value == "chat") return has_label("CHAT");
      if (term.value == "inbox" || term.value == "sent" || term.value == "trash" || term.value == "spam" ||
          term.value == "starred" || term.value == "important") {
        std::string upper = term.value;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return has_label(upper);
      }
      // Any other in: value, such as "in:work", is handled as a label name.
      [[fallthrough]];
    case Field::label:
      // A label matches by its id, compared in lower case, or by its name in query form. The name
      // check is skipped for ids the mailbox does not know.
      for (const auto& id : message.labels) {
        const Label* label = mailbox.find_label(id);
        if (to_ascii_lower(id) == term.value) return true;
        if (label != nullptr && query_label_form(label->name) == query_label_form(term.value)) {
          return true;
        }
      }
      return false;
    case Field::is:
      if (term.value == "unread") return has_label("UNREAD");
      if (term.value == "read") return !has_label("UNREAD");
      if (term.value == "starred") return has_label("STARRED");
      if (term.value == "important") return has_label("IMPORTANT");
      return false;
    case Field::has: return term.value == "attachment" && summary.has_attachment;
    // newer_than includes the boundary instant and older_than excludes it, so every message falls
    // into exactly one of the two for the same age.
    case Field::newer_than: return message.internal_date >= now_ms - term.number;
    case Field::older_than: return message.internal_date < now_ms - term.number;
    case Field::after: return message.internal_date >= term.number;
    case Field::before: return message.internal_date < term.number;
  }
  return false;
}

}  // namespace veltrin::fake_google
