/*
 * Turns a story folder (a manifest.json plus message files under mail/) into fake mailbox and
 * calendar content, and can keep delivering new mail over time. Times in the manifest are relative
 * expressions that story_time resolves against the fake's clock, and expand_story_text fills
 * {{...}} placeholders in message files. import_story reads and dates every file first, then adds
 * labels, messages, drafts and snoozes inside a single with_mailbox call, and then inserts each
 * event through with_calendar. LivingMailbox runs a background thread that wakes now and then and
 * calls catch_up, which delivers the manifest's arrivals in rotation.
 */
#include "tools/fake-google/story.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/fake-google/calendar_store.h"
#include "tools/fake-google/mailbox.h"
#include "tools/fake-google/mime_resource.h"

namespace veltrin::fake_google {

namespace {

// All spans are in milliseconds. Minute and hour offsets add these fixed amounts, while day-based
// offsets go through the local calendar instead.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
// After a long pause (a suspended laptop) no more than this many arrivals come at once.
constexpr std::size_t kMostAtOnce = 3;

// The cast to unsigned char keeps std::tolower away from negative values, which it does not
// accept.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Milliseconds are truncated to whole seconds, and the parts are in the process's local time zone.
std::tm local_parts(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

// `ms` moved by whole calendar days in local time (a day across a clock change is not 24 hours).
std::int64_t add_local_days(std::int64_t ms, int days) {
  // mktime normalises an out-of-range tm_mday, so day 31 plus 1 becomes the 1st of the next month.
  std::tm parts = local_parts(ms);
  parts.tm_mday += days;
  // With -1, mktime works out DST for the new date itself, so the wall-clock hour is kept across a
  // clock change.
  parts.tm_isdst = -1;
  // mktime only deals in whole seconds, so the millisecond remainder is put back by hand.
  std::int64_t keep = ms % 1000;
  return static_cast<std::int64_t>(std::mktime(&parts)) * 1000 + keep;
}

// Same local date, at hour:minute with zero seconds and zero milliseconds.
std::int64_t at_local_time(std::int64_t ms, int hour, int minute) {
  std::tm parts = local_parts(ms);
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = 0;
  parts.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&parts)) * 1000;
}

// All of the text must be consumed and it must not be empty, so "12x" and "" both fail.
bool parse_number(std::string_view text, long& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Only single digits are padded: 7 gives "07" and 12 stays "12".
std::string two_digits(int value) {
  std::string text = std::to_string(value);
  return value < 10 ? "0" + text : text;
}

// Indexed by tm_wday, where 0 is Sunday. kMonths below is indexed by tm_mon, from 0 to 11.
const char* const kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kWeekdaysGerman[] = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

std::string rfc822(std::int64_t ms) {
  std::tm parts = local_parts(ms);
  char text[64];
  std::size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &parts);
  return std::string(text, length);
}

// Each format name picks one rendering. For example "day" gives text of the form "Monday 7 June",
// and "time" gives "09:05". An unknown name becomes an Error that expand_story_text reports
// together with the placeholder.
Result<std::string> format_time(std::int64_t ms, std::string_view format) {
  std::tm parts = local_parts(ms);
  if (format == "rfc822") return rfc822(ms);
  if (format == "ics") return format_utc(ms, "%Y%m%dT%H%M%SZ");
  if (format == "rfc3339") return format_rfc3339(ms);
  if (format == "weekday") return std::string(kWeekdays[parts.tm_wday]);
  if (format == "weekday-de") return std::string(kWeekdaysGerman[parts.tm_wday]);
  if (format == "day") {
    return std::string(kWeekdays[parts.tm_wday]) + " " + std::to_string(parts.tm_mday) + " " + kMonths[parts.tm_mon];
  }
  if (format == "time") return two_digits(parts.tm_hour) + ":" + two_digits(parts.tm_min);
  return Error("unknown date format " + std::string(format));
}

// Deterministic filler bytes (SplitMix64), in base64 lines of 76 characters.
std::string generated_bytes_base64(std::size_t count) {
  // The seed is fixed, so the same count gives the same text on every call. Each 64-bit output
  // supplies eight bytes, lowest byte first.
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint64_t state = 0x5eed5eed5eedULL;
  auto next = [&state] {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };
  std::string text;
  text.reserve(count / 3 * 4 + count / 57 * 2 + 8);
  std::size_t line = 0;
  std::uint64_t word = 0;
  int left = 0;
  auto byte = [&] {
    if (left == 0) {
      word = next();
      left = 8;
    }
    --left;
    std::uint8_t value = static_cast<std::uint8_t>(word);
    word >>= 8;
    return value;
  };
  // Every three bytes become four characters. A last group with one byte ends in "==", and one
  // with two bytes ends in "=". For example, a count of 4 gives four characters, then two more
  // characters and "==".
  for (std::size_t done = 0; done < count; done += 3) {
    std::size_t take = std::min<std::size_t>(3, count - done);
    std::uint32_t group = 0;
    // Missing bytes are shifted in as zero, so the padded characters carry zero bits.
    for (std::size_t i = 0; i < 3; ++i) group = (group << 8) | (i < take ? byte() : 0);
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    text += take > 1 ? alphabet[(group >> 6) & 63] : '=';
    text += take > 2 ? alphabet[group & 63] : '=';
    // A CRLF follows every 19th group, so a count of 57 ends with "\r\n". A shorter final line
    // gets no line break.
    if (++line == 19) {  // 19 groups: 76 characters
      text += "\r\n";
      line = 0;
    }
  }
  return text;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // The file is opened in binary mode, so any CR bytes in it reach with_crlf unchanged.
  std::ifstream input(path, std::ios::binary);
  if (!input) return Error("cannot read " + path.string());
  std::stringstream content;
  content << input.rdbuf();
  return content.str();
}

// Line ends as mail carries them.
std::string with_crlf(std::string_view text) {
  std::string result;
  result.reserve(text.size() + text.size() / 40);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a bare LF gets a CR in front of it. Existing CRLF pairs stay as they are, so running
    // this twice does not double them.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result += '\r';
    result += text[i];
  }
  return result;
}

// The message with its Date header set to `ms` (any Date header in the file is replaced).
std::string with_date(const std::string& raw, std::int64_t ms) {
  // The head keeps the first CRLF of the blank line, and rest begins with the second CRLF. With no
  // blank line, the whole text counts as header and rest is empty.
  std::size_t header_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, header_end == std::string::npos ? raw.size() : header_end + 2);
  std::string rest = header_end == std::string::npos ? std::string() : raw.substr(header_end + 2);
  std::string kept;
  std::istringstream lines(head);
  std::string line;
  bool skipping = false;
  // getline splits at '\n' and leaves the '\r' on each line, so adding back "\n" restores CRLF.
  // Folded lines that start with a space or tab follow the decision made for the line above, so a
  // folded Date header is dropped whole.
  while (std::getline(lines, line)) {
    bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!continuation) skipping = lower(line.substr(0, 5)) == "date:";
    if (!skipping) kept += line + "\n";
  }
  return "Date: " + rfc822(ms) + "\r\n" + kept + rest;
}

std::string address_of(const std::string& from) {
  std::size_t open = from.rfind('<');
  std::size_t close = from.rfind('>');
  std::string address = open != std::string::npos && close != std::string::npos && close > open
                            ? from.substr(open + 1, close - open - 1)
                            : from;
  address.erase(0, address.find_first_not_of(" \t\""));
  address.erase(address.find_last_not_of(" \t\"") + 1);
  return lower(address);
}

// The text of a message file ready to store: placeholders expanded, CRLF line ends, dated.
Result<std::string> message_text(const Story& story, const std::string& file, std::int64_t at_ms, std::int64_t now_ms,
                                 const std::string& sequence = {}) {
  auto content = VELTRIN_TRY(read_file(story.folder / "mail" / file));
  // {{seq}} is replaced before the general expansion, which would otherwise reject it as a
  // placeholder without a '|'.
  if (!sequence.empty()) {
    for (std::size_t at = content.find("{{seq}}"); at != std::string::npos; at = content.find("{{seq}}", at)) {
      content.replace(at, 7, sequence);
    }
  }
  auto expanded = expand_story_text(content, now_ms);
  if (!expanded.ok()) return Error(file + ": " + expanded.error().message());
  return with_date(with_crlf(expanded.value()), at_ms);
}

// A value that is not an array gives an empty list, and items that are not strings are skipped.
std::vector<std::string> string_list(const nlohmann::json& value) {
  std::vector<std::string> list;
  if (value.is_array()) {
    for (const auto& item : value) {
      if (item.is_string()) list.push_back(item.get<std::string>());
    }
  }
  return list;
}

}  // namespace

// Accepts "now", or a sign, digits and a unit with an optional " HH:MM", such as "+3d" or "-2b
// 09:30". m and h add fixed spans, d and w move by calendar days, and b counts weekdays only. Any
// other form gives nullopt.
std::optional<std::int64_t> story_time(std::string_view when, std::int64_t now_ms) {
  if (when == "now") return now_ms;
  std::string_view offset = when;
  std::string_view clock;
  if (auto space = when.find(' '); space != std::string_view::npos) {
    offset = when.substr(0, space);
    clock = when.substr(space + 1);
  }
  if (offset.size() < 3 || (offset[0] != '+' && offset[0] != '-')) return std::nullopt;
  char unit = offset.back();
  long amount = 0;
  // The digits are whatever lies between the sign and the unit letter, so "+12h" needs at least
  // three characters.
  if (!parse_number(offset.substr(1, offset.size() - 2), amount)) return std::nullopt;
  if (offset[0] == '-') amount = -amount;
  std::int64_t result = now_ms;
  switch (unit) {
    case 'm': result += amount * kMinute; break;
    case 'h': result += amount * kHour; break;
    case 'd': result = add_local_days(now_ms, static_cast<int>(amount)); break;
    case 'w': result = add_local_days(now_ms, static_cast<int>(amount * 7)); break;
    case 'b': {
      int step = amount < 0 ? -1 : 1;
      // Steps one day at a time and counts only days that are not Saturday or Sunday. So "-1b"
      // from a Monday lands on the Friday before, and "+0b" leaves now unchanged.
      for (long left = amount < 0 ? -amount : amount; left > 0;) {
        result = add_local_days(result, step);
        int weekday = local_parts(result).tm_wday;
        if (weekday != 0 && weekday != 6) --left;
      }
      break;
    }
    default: return std::nullopt;
  }
  if (!clock.empty()) {
    // A clock time is only allowed with day-based units, so "+2h 09:00" is refused.
    if (unit == 'm' || unit == 'h') return std::nullopt;
    long hour = 0, minute = 0;
    std::size_t colon = clock.find(':');
    if (colon == std::string_view::npos || !parse_number(clock.substr(0, colon), hour) ||
        !parse_number(clock.substr(colon + 1), minute) || hour > 23 || minute > 59) {
      return std::nullopt;
    }
    result = at_local_time(result, static_cast<int>(hour), static_cast<int>(minute));
  }
  return result;
}

// Copies the text and replaces each {{...}}, closing at the first "}}". "bytes:N" becomes N
// deterministic bytes in base64. Anything else must be "when|format", so "{{-1d 09:00|time}}"
// becomes "09:00". Text with no placeholders comes back unchanged.
Result<std::string> expand_story_text(std::string_view text, std::int64_t now_ms) {
  std::string result;
  result.reserve(text.size());
  std::size_t position = 0;
  while (true) {
    std::size_t open = text.find("{{", position);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return Error("an unclosed {{ placeholder");
    result.append(text.substr(position, open - position));
    std::string_view inside = text.substr(open + 2, close - open - 2);
    if (inside.starts_with("bytes:")) {
      long count = 0;
      if (!parse_number(inside.substr(6), count) || count <= 0) {
        return Error("unreadable placeholder {{" + std::string(inside) + "}}");
      }
      result += generated_bytes_base64(static_cast<std::size_t>(count));
    } else {
      std::size_t bar = inside.find('|');
      if (bar == std::string_view::npos) return Error("unreadable placeholder {{" + std::string(inside) + "}}");
      auto ms = story_time(inside.substr(0, bar), now_ms);
      if (!ms) return Error("unreadable time in {{" + std::string(inside) + "}}");
      auto formatted = format_time(*ms, inside.substr(bar + 1));
      if (!formatted.ok()) return Error(formatted.error().message() + " in {{" + std::string(inside) + "}}");
      result += formatted.value();
    }
    position = close + 2;
  }
  result.append(text.substr(position));
  return result;
}

std::string Story::user_name() const {
  // Falls back to "Alex Rivera" when the manifest has no /user/name.
  return manifest.value(nlohmann::json::json_pointer("/user/name"), std::string("Alex Rivera"));
}

std::string Story::user_email() const {
  return manifest.value(nlohmann::json::json_pointer("/user/email"), std::string());
}

// Only the manifest is read here; mail files are read later, during import. Parsing with
// exceptions turned off yields a discarded value on bad JSON, and that case, like any JSON that is
// not an object, becomes an Error.
Result<Story> load_story(const std::filesystem::path& folder) {
  auto text = VELTRIN_TRY(read_file(folder / "manifest.json"));
  Story story;
  story.folder = folder;
  story.manifest = nlohmann::json::parse(text, nullptr, false);
  if (story.manifest.is_discarded() || !story.manifest.is_object()) {
    return Error((folder / "manifest.json").string() + " is not a JSON object");
  }
  return story;
}

Result<StoryImport> import_story(FakeGoogle& fake, const Story& story, const std::string& email) {
  const std::int64_t now = fake.clock().now_ms();
  const nlohmann::json& manifest = story.manifest;
  StoryImport imported;
  // The muted senders are only handed back to the caller; nothing here applies them.
  imported.muted_senders = string_list(manifest.value("muted", nlohmann::json::array()));

  // Every file is read and dated before the mailbox is locked.
  struct Prepared {
    std::string raw;
    std::int64_t at = 0;
    bool draft = false;
  };
  // Listed in manifest order. The mailbox pass walks the same array and takes entries with
  // index++, so both loops must keep the same order.
  std::vector<std::vector<Prepared>> conversations;
  for (const auto& conversation : manifest.value("conversations", nlohmann::json::array())) {
    std::vector<Prepared> messages;
    for (const auto& message : conversation.value("messages", nlohmann::json::array())) {
      std::string file = message.value("file", "");
      std::string when = message.value("at", "");
      auto at = story_time(when, now);
      // A bad time or an unreadable file stops the import before the mailbox is touched at all.
      if (!at) return Error(file + ": unreadable time " + when);
      auto raw = VELTRIN_TRY(message_text(story, file, *at, now));
      messages.push_back({std::move(raw), *at, message.value("draft", false)});
    }
    conversations.push_back(std::move(messages));
  }

  // The callback cannot return a Result, so failures are passed out through this variable.
  // Messages already added for earlier conversations stay in the mailbox.
  Result<void> outcome;
  fake.with_mailbox(
      [&](Mailbox& mailbox) {
        // Keyed by lower-cased name, so conversations can name labels in any case. An existing
        // label with the same name is reused, not created again.
        std::map<std::string, std::string> label_ids;
        for (const auto& name : string_list(manifest.value("labels", nlohmann::json::array()))) {
          const Label* label = mailbox.find_label_by_name(name);
          if (label == nullptr) label = &mailbox.create_label(name, "show", "labelShow", nullptr);
          label_ids[lower(name)] = label->id;
          imported.user_labels.push_back(name);
        }
        // A name that is the id of a system label, such as "INBOX", is used as it is. Otherwise
        // the name must be one of the story's own labels.
        auto label_id = [&](const std::string& name) -> std::optional<std::string> {
          if (mailbox.find_label(name) != nullptr && mailbox.find_label(name)->type == "system") return name;
          auto found = label_ids.find(lower(name));
          if (found == label_ids.end()) return std::nullopt;
          return found->second;
        };
        const std::string me = lower(mailbox.email_address());
        std::size_t index = 0;
        for (const auto& conversation : manifest.value("conversations", nlohmann::json::array())) {
          auto& messages = conversations[index++];
          std::set<std::string> labels;
          for (const auto& name : string_list(conversation.value("labels", nlohmann::json::array()))) {
            auto id = label_id(name);
            if (!id) {
              outcome = Error("conversation " + conversation.value("name", "?") + ": unknown label " + name);
              return;
            }
            labels.insert(*id);
          }
          int unread = conversation.value("unread", 0);
          std::string thread_id;
          std::string last_id;
          std::vector<MessageSummary> summaries;
          // All summaries are parsed up front, so the unread pass below can see each sender before
          // anything is stored.
          for (const auto& prepared : messages) summaries.push_back(parse_raw_message(prepared.raw, "")->summary);
          // The newest `unread` messages received after the user's last word are unread.
          std::vector<bool> unread_marks(messages.size(), false);
          // Walks back from the newest message, skips drafts and stops at the first message from
          // the mailbox owner. For example, with [them, me, them, them] and unread 3, only the
          // last two are marked.
          for (std::size_t at = messages.size(); at-- > 0 && unread > 0;) {
            if (messages[at].draft) continue;
            if (address_of(summaries[at].from) == me) break;
            unread_marks[at] = true;
            --unread;
          }
          for (std::size_t at = 0; at < messages.size(); ++at) {
            auto& prepared = messages[at];
            StoredMessage message;
            message.summary = std::move(summaries[at]);
            message.size_estimate = static_cast<std::int64_t>(prepared.raw.size());
            message.raw = std::move(prepared.raw);
            message.internal_date = prepared.at;
            // A draft carries only DRAFT. The owner's own messages take the conversation labels
            // without INBOX and UNREAD and gain SENT. Everyone else's messages take the labels,
            // plus UNREAD where marked.
            if (prepared.draft) {
              message.labels = {"DRAFT"};
            } else if (address_of(message.summary.from) == me) {
              message.labels = labels;
              message.labels.erase("INBOX");
              message.labels.erase("UNREAD");
              message.labels.insert("SENT");
            } else {
              message.labels = labels;
              if (unread_marks[at]) message.labels.insert("UNREAD");
            }
            std::string id = mailbox.add(std::move(message), {});
            if (prepared.draft) {
              // The draft is registered under a fresh draft id and does not count as the
              // conversation's last message.
              mailbox.drafts()[mailbox.new_draft_id()] = id;
              ++imported.drafts;
            } else {
              last_id = id;
            }
            // The thread id is taken from the first stored message, and the snooze below refers to
            // it.
            if (thread_id.empty()) thread_id = mailbox.find(id)->thread_id;
            ++imported.messages;
          }
          // The star goes on the newest message that is not a draft, so a conversation made only
          // of drafts gets no star.
          if (conversation.value("star", false) && !last_id.empty()) mailbox.modify(last_id, {"STARRED"}, {});
          if (conversation.contains("snooze")) {
            const auto& snooze = conversation["snooze"];
            auto until = story_time(snooze.value("until", ""), now);
            if (!until) {
              outcome = Error("conversation " + conversation.value("name", "?") + ": unreadable snooze time");
              return;
            }
            // The snooze is only recorded for the caller, with an empty label when the manifest
            // gives none.
            imported.snoozes.push_back({thread_id, *until, snooze.value("label", "")});
          }
          ++imported.conversations;
        }
        mailbox.forget_history();
      },
      email);
  // A mailbox error is returned before any calendar event is inserted.
  if (!outcome.ok()) return std::move(outcome).error();

  for (const auto& event : manifest.value("events", nlohmann::json::array())) {
    auto start = story_time(event.value("start", ""), now);
    if (!start) return Error("event " + event.value("summary", "?") + ": unreadable start");
    // The end is start plus a fixed number of minutes, 30 by default, with no local-calendar
    // adjustment.
    std::int64_t end = *start + event.value("minutes", 30) * kMinute;
    // The event is passed on as it is, except that minutes is dropped, start and end become
    // dateTime objects and uid is renamed to iCalUID.
    nlohmann::json resource = event;
    resource.erase("minutes");
    resource["start"] = {{"dateTime", format_rfc3339(*start)}};
    resource["end"] = {{"dateTime", format_rfc3339(end)}};
    if (event.contains("uid")) {
      resource.erase("uid");
      resource["iCalUID"] = event["uid"];
    }
    Result<void> inserted;
    fake.with_calendar(
        [&](CalendarStore& calendar) {
          if (resource.contains("attendees")) {
            for (auto& attendee : resource["attendees"]) {
              // An attendee whose lower-cased email equals the calendar owner is marked as self.
              if (lower(attendee.value("email", "")) == calendar.owner()) attendee["self"] = true;
            }
          }
          // Each event is inserted in its own with_calendar call, so a failure stops the later
          // events while earlier ones stay.
          auto stored = calendar.insert("primary", resource, now, false);
          if (!stored.ok()) inserted = Error("event " + event.value("summary", "?") + ": " + stored.error().message());
        },
        email);
    if (!inserted.ok()) return std::move(inserted).error();
    ++imported.events;
  }
  return imported;
}

// The interval is clamped to at least 1 ms, and the first arrival falls due one interval after
// construction.
LivingMailbox::LivingMailbox(FakeGoogle& fake, Story story, std::chrono::milliseconds interval, std::string email)
    : fake_(fake),
      story_(std::move(story)),
      interval_ms_(std::max<std::int64_t>(1, interval.count())),
      email_(std::move(email)),
      next_due_ms_(fake.clock().now_ms() + interval_ms_) {}

LivingMailbox::~LivingMailbox() {
  // Stopping here means the thread cannot go on running once its object is gone.
  stop();
}

void LivingMailbox::start() {
  std::lock_guard lock(mutex_);
  // A second call while the thread is running does nothing. After stop() has joined the thread,
  // start() can run it again.
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] {
    // The thread polls at a quarter of the interval, kept between 10 and 1000 ms. An interval of
    // 60000 gives 1000, and an interval of 20 gives 10.
    auto pause = std::chrono::milliseconds(std::clamp<std::int64_t>(interval_ms_ / 4, 10, 1000));
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, pause);
      if (stopping_) break;
      // catch_up takes mutex_ itself, and std::mutex is not recursive, so the lock has to be
      // released around the call or the thread would deadlock.
      lock.unlock();
      catch_up();
      lock.lock();
    }
  });
}

void LivingMailbox::stop() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the lock so the waiting thread sees it. notify_all then cuts its wait
    // short, so it does not sleep a full pause.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Delivers one arrival for each interval that has passed. Once three have gone out, the next due
// time resets to now plus one interval and the rest of the backlog is dropped. For example, with a
// 1-minute interval after a 10-minute pause, three messages arrive and the next comes a minute
// later.
std::size_t LivingMailbox::catch_up() {
  std::lock_guard lock(mutex_);
  std::int64_t now = fake_.clock().now_ms();
  std::size_t count = 0;
  while (now >= next_due_ms_) {
    if (count == kMostAtOnce) {
      next_due_ms_ = now + interval_ms_;
      break;
    }
    auto delivered = deliver_next(now);
    next_due_ms_ += interval_ms_;
    // A failed delivery still uses up its slot, but delivered_ does not grow, so the next due time
    // tries the same arrival again.
    if (!delivered.ok()) break;  // a broken file: nothing more arrives
    delivered_.push_back(std::move(delivered).value());
    ++count;
  }
  return count;
}

std::size_t LivingMailbox::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_.size();
}

std::vector<std::string> LivingMailbox::delivered_ids() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

Result<std::string> LivingMailbox::deliver_next(std::int64_t now_ms) {
  const auto& arrivals = story_.manifest.value("arrivals", nlohmann::json::array());
  if (arrivals.empty()) return Error("the story has no arrivals");
  // Arrivals are used in rotation by how many have been delivered, so with two arrivals the fifth
  // delivery uses the first one again. The sequence number is one more than that count, so the
  // first delivery sees "1".
  const auto& arrival = arrivals[delivered_.size() % arrivals.size()];
  auto raw = VELTRIN_TRY(
      message_text(story_, arrival.value("file", ""), now_ms, now_ms, std::to_string(delivered_.size() + 1)));
  // Arrivals without their own labels land as INBOX and UNREAD.
  auto labels = string_list(arrival.value("labels", nlohmann::json::array({"INBOX", "UNREAD"})));
  return fake_.deliver(raw, labels, email_);
}

}  // namespace veltrin::fake_google
