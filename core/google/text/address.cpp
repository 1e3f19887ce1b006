#include "core/google/text/address.h"

#include <optional>

#include "core/base/ascii.h"

namespace veltrin::google::text {
namespace {

// The commas, colons and semicolons of a header value that separate addresses and groups: those
// outside quoted strings, comments and angle brackets.
struct Separator {
  size_t at;
  char mark;
};

std::vector<Separator> separators(std::string_view text) {
  std::vector<Separator> found;
  bool quoted = false;
  bool angled = false;
  int comment_depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((quoted || comment_depth > 0) && c == '\\') {
      ++i;
    } else if (quoted) {
      quoted = c != '"';
    } else if (comment_depth > 0) {
      if (c == '(') ++comment_depth;
      if (c == ')') --comment_depth;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      comment_depth = 1;
    } else if (angled) {
      angled = c != '>';
    } else if (c == '<') {
      angled = true;
    } else if (c == ',' || c == ':' || c == ';') {
      found.push_back({i, c});
    }
  }
  return found;
}

// The text with its comments replaced by one space each (quoted strings kept as written), and the
// first comment that holds more than white space, with its escapes read.
struct Uncommented {
  std::string text;
  std::optional<std::string> comment;
};

Uncommented remove_comments(std::string_view text) {
  Uncommented out;
  bool quoted = false;
  int depth = 0;
  std::string comment;
  const auto close_comment = [&] {
    const std::string_view kept = trim(comment);
    if (!out.comment && !kept.empty()) out.comment = std::string(kept);
    comment.clear();
    if (!out.text.empty() && !is_white_space(out.text.back())) out.text.push_back(' ');
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (depth > 0) {
      if (c == '\\' && i + 1 < text.size()) {
        comment.push_back(text[++i]);
      } else if (c == ')' && --depth == 0) {
        close_comment();
      } else {
        if (c == '(') ++depth;
        comment.push_back(c);
      }
    } else if (quoted) {
      out.text.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.text.push_back(text[++i]);
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '(') {
      depth = 1;
    } else {
      if (c == '"') quoted = true;
      out.text.push_back(c);
    }
  }
  if (depth > 0) close_comment();  // an unclosed comment runs to the end
  return out;
}

// A display name as people read it: quoted strings without their quotes and escapes, comments
// kept as written, and one leading and one trailing single quote removed.
std::string display_name(std::string_view phrase) {
  phrase = trim(phrase);
  std::string name;
  bool quoted = false;
  for (size_t i = 0; i < phrase.size(); ++i) {
    const char c = phrase[i];
    if (quoted && c == '\\' && i + 1 < phrase.size()) {
      name.push_back(phrase[++i]);
    } else if (c == '"') {
      quoted = !quoted;
    } else {
      name.push_back(c);
    }
  }
  std::string_view shown = trim(name);
  if (!shown.empty() && shown.front() == '\'') shown.remove_prefix(1);
  if (!shown.empty() && shown.back() == '\'') shown.remove_suffix(1);
  return std::string(trim(shown));
}

// Where the last `<` outside quoted strings and comments is; npos when there is none.
size_t last_open_bracket(std::string_view text) {
  size_t found = std::string_view::npos;
  bool quoted = false;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((quoted || depth > 0) && c == '\\') {
      ++i;
    } else if (quoted) {
      quoted = c != '"';
    } else if (depth > 0) {
      if (c == '(') ++depth;
      if (c == ')') --depth;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      depth = 1;
    } else if (c == '<') {
      found = i;
    }
  }
  return found;
}

// One address without group syntax.
ParsedAddress parse_mailbox(std::string_view text) {
  text = trim(text);
  const Uncommented uncommented = remove_comments(text);
  const std::string_view rest = trim(uncommented.text);
  if (!rest.empty() && rest.back() == '>') {
    const size_t open = rest.rfind('<');
    const std::string_view inside =
        open == std::string_view::npos ? std::string_view() : rest.substr(open + 1, rest.size() - open - 2);
    const size_t written_open = last_open_bracket(text);
    if (open != std::string_view::npos && inside.find_first_of("<>") == std::string_view::npos &&
        written_open != std::string_view::npos) {
      ParsedAddress parsed;
      parsed.addr = to_ascii_lower(trim(inside));
      // The name comes from the text as written, so a comment beside a display name stays in it;
      // a comment alone names the sender.
      const std::string_view phrase = text.substr(0, written_open);
      if (!trim(remove_comments(phrase).text).empty()) parsed.name = display_name(phrase);
      if (parsed.name.empty()) parsed.name = uncommented.comment.value_or(parsed.addr);
      return parsed;
    }
  }
  if (uncommented.comment) return {*uncommented.comment, to_ascii_lower(rest)};
  return {std::string(rest), to_ascii_lower(rest)};
}

// Where a group's name ends: a colon outside quotes, comments and brackets, with no address before
// it, that is closed by a semicolon or ends the text. npos when the text holds no group.
struct GroupSpan {
  size_t colon = std::string_view::npos;
  size_t semicolon = std::string_view::npos;  // npos when the group runs to the end
};

GroupSpan find_group(std::string_view text, const std::vector<Separator>& marks, size_t from, size_t first_mark) {
  GroupSpan span;
  for (size_t m = first_mark; m < marks.size(); ++m) {
    if (marks[m].mark != ':') return span;
    const std::string_view before = text.substr(from, marks[m].at - from);
    if (before.find_first_of("@<") != std::string_view::npos) return span;
    for (size_t later = m + 1; later < marks.size(); ++later) {
      if (marks[later].mark == ';') {
        span.colon = marks[m].at;
        span.semicolon = marks[later].at;
        return span;
      }
    }
    if (trim(text.substr(marks[m].at + 1)).empty()) span.colon = marks[m].at;
    return span;
  }
  return span;
}

void add_item(std::string_view item, std::vector<ParsedAddress>& out) {
  if (trim(item).empty()) return;
  ParsedAddress parsed = parse_mailbox(item);
  if (!parsed.addr.empty()) out.push_back(std::move(parsed));
}

}  // namespace

ParsedAddress parse_address(std::string_view text) {
  const std::string_view trimmed = trim(text);
  const std::vector<Separator> marks = separators(trimmed);
  const GroupSpan group = find_group(trimmed, marks, 0, 0);
  if (group.colon == std::string_view::npos) return parse_mailbox(trimmed);
  const size_t end = group.semicolon == std::string_view::npos ? trimmed.size() : group.semicolon;
  const std::vector<ParsedAddress> members = parse_address_list(trimmed.substr(group.colon + 1, end - group.colon - 1));
  if (!members.empty()) return members.front();
  const Uncommented name = remove_comments(trimmed.substr(0, group.colon));
  return {display_name(name.text), ""};
}

std::vector<ParsedAddress> parse_address_list(std::string_view text) {
  std::vector<ParsedAddress> out;
  const std::vector<Separator> marks = separators(text);
  size_t start = 0;
  size_t m = 0;
  while (m <= marks.size()) {
    const GroupSpan group = find_group(text, marks, start, m);
    if (group.colon != std::string_view::npos) {
      // The members of a group are the items between its colon and its semicolon.
      const size_t end = group.semicolon == std::string_view::npos ? text.size() : group.semicolon;
      for (auto& member : parse_address_list(text.substr(group.colon + 1, end - group.colon - 1))) {
        out.push_back(std::move(member));
      }
      start = end + 1;
      while (m < marks.size() && marks[m].at <= end) ++m;
      continue;
    }
    // An ordinary item runs to the next comma, or semicolon as some senders write them.
    while (m < marks.size() && marks[m].mark == ':') ++m;
    const size_t end = m < marks.size() ? marks[m].at : text.size();
    if (start <= text.size()) add_item(text.substr(start, end - start), out);
    start = end + 1;
    ++m;
  }
  return out;
}

std::vector<std::string> split_address_items(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  const auto take = [&](size_t end) {
    const std::string_view item = trim(text.substr(start, end - start));
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  };
  for (const Separator& mark : separators(text)) {
    if (mark.mark == ',') take(mark.at);
  }
  take(text.size());
  return items;
}

}  // namespace veltrin::google::text
