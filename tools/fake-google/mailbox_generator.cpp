/*
 * Deterministically fills a Mailbox and a CalendarStore from a seed and a fixed "now": populate
 * draws threads of messages, labels, drafts and calendar events from one SplitMix64 stream, and
 * stores each generated message with only a summary and a recipe instead of raw text. The recipe
 * packs the message's running index above its Kind in the low eight bits, and raw() unpacks it to
 * rebuild the full MIME text from the summary on demand, in the shape Mailbox::raw_of expects from
 * a raw builder. The same seed, now and count give the same mailbox, since every draw comes from
 * this generator. populate ends by dropping the history log so the generated mail is not reported
 * as history.
 */
#include "tools/fake-google/mailbox_generator.h"

#include "tools/fake-google/clock.h"

#include <iconv.h>

#include <array>
#include <cstdio>
#include <ctime>

namespace veltrin::fake_google {

namespace {

// Milliseconds per day; all times here are Unix milliseconds in UTC.
constexpr std::int64_t day_ms = 86400000LL;

// SplitMix64: fixed across platforms and library versions, unlike the standard distributions.
struct Random {
  // The whole generator state; seeding with the same value replays the same sequence.
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Maps a draw into [0, bound) by remainder; bound must be non-zero.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  // Keeps the top 53 bits and divides by 2 to the 53rd, giving a double in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  // chance(0.1) is true for about one draw in ten, and chance(0) is never true.
  bool chance(double probability) { return unit() < probability; }
};

// These values are stored in the low byte of a recipe and index pick_kind's weight table, so
// reordering or inserting kinds changes every generated mailbox. attachment_pdf through
// attachment_office must stay contiguous because has_attachment tests that range, and kind_count
// must stay last.
enum Kind : int {
  plain_utf8,
  html_only,
  alternative,
  latin1,
  windows1252,
  iso2022jp,
  shift_jis,
  attachment_pdf,
  attachment_image,
  attachment_office,
  attachment_nameless,
  inline_image,
  invitation_request,
  invitation_cancel,
  newsletter,
  automated,
  kind_count
};

struct Person {
  const char* name;
  const char* address;
};

// Senders of ordinary person-to-person threads, also used for Cc lines, event organizers and
// birthdays.
const std::array<Person, 16> people = {{
    {"Maya Lindqvist", "maya.lindqvist@northwind.example"},
    {"Jonas Berg", "jonas.berg@fabrikam.example"},
    {"Priya Raman", "priya@contoso.example"},
    {"Tomás Ortega", "tomas.ortega@adatum.example"},
    {"Hannah Koch", "hannah.koch@tailspin.example"},
    {"Wei Chen", "wei.chen@litware.example"},
    {"Amara Okafor", "amara@proseware.example"},
    {"Lukas Novak", "lukas.novak@wingtip.example"},
    {"Sofia Rossi", "sofia.rossi@margie.example"},
    {"Daniel Evans", "daniel.evans@fourthcoffee.example"},
    {"Yuki Tanaka", "yuki.tanaka@coho.example"},
    {"Élodie Martin", "elodie.martin@lucerne.example"},
    {"Omar Haddad", "omar.haddad@humongous.example"},
    {"Grace Liu", "grace.liu@trey.example"},
    {"Noah Fischer", "noah.fischer@alpine.example"},
    {"Isabel Costa", "isabel.costa@bellows.example"},
}};

// Senders of newsletter threads, which are filed under CATEGORY_PROMOTIONS.
const std::array<Person, 4> newsletters = {{
    {"The Weekly Byte", "news@weeklybyte.example"},
    {"Trailhead Outfitters", "deals@trailhead.example"},
    {"City Library", "events@citylibrary.example"},
    {"Design Digest", "hello@designdigest.example"},
}};

// Senders of automated notifications, filed under CATEGORY_UPDATES.
const std::array<Person, 4> robots = {{
    {"BuildBot", "noreply@ci.example"},
    {"Acme Bank", "no-reply@alerts.acmebank.example"},
    {"ParcelPost", "tracking@parcelpost.example"},
    {"Calendar", "calendar-notification@calendar.example"},
}};

// Topics feed message subjects, invitation summaries and calendar review titles.
const std::array<const char*, 24> topics = {
    "quarterly planning", "the offsite agenda", "budget review",    "hiring loop",     "launch checklist",
    "design critique",    "travel to Lisbon",   "contract renewal", "Q3 roadmap",      "customer feedback",
    "the migration plan", "on-call handover",   "team dinner",      "conference talk", "invoice 4471",
    "apartment viewing",  "book club",          "server costs",     "release notes",   "the new office",
    "vendor shortlist",   "security audit",     "board deck",       "holiday schedule"};

const std::array<const char*, 16> sentences = {"Could you take a look before Thursday?",
                                               "I have attached the latest version for your review.",
                                               "Let me know if the proposed time works for you.",
                                               "Thanks for the quick turnaround on this.",
                                               "We should loop in the finance team early.",
                                               "I moved the notes into the shared folder.",
                                               "The numbers look better than last quarter.",
                                               "Happy to jump on a call if that is easier.",
                                               "Please confirm the final headcount by Friday.",
                                               "I think we can close this out next week.",
                                               "Here is a summary of what we agreed.",
                                               "Can we push the deadline by two days?",
                                               "The draft still needs a section on risks.",
                                               "Great catch, I have fixed the typo.",
                                               "Reminder: the room is booked from ten.",
                                               "Looking forward to seeing everyone there."};

// Body sentences for the two Japanese charset kinds.
const std::array<const char*, 4> japanese = {"お世話になっております。来週の会議の件でご連絡いたしました。",
                                             "資料を添付いたしましたので、ご確認ください。",
                                             "日程の調整をお願いできますでしょうか。", "よろしくお願いいたします。"};

// populate creates each of these unless a label of the same name, ignoring case, exists; about one
// thread in ten is tagged with one.
const char* user_labels[] = {"Receipts", "Travel", "Projects/Alpha", "Family"};

// Re-encodes UTF-8 text into charset with iconv; if the converter cannot be opened the UTF-8 input
// is returned unchanged. The buffer allows four output bytes per input byte plus room for the
// closing shift sequence, and the final resize keeps only the bytes written.
std::string convert(const std::string& utf8, const char* charset) {
  iconv_t converter = iconv_open(charset, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return utf8;
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in_pointer = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* out_pointer = out.data();
  std::size_t out_left = out.size();
  iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left);
  iconv(converter, nullptr, nullptr, &out_pointer, &out_left);  // return to the initial shift state
  iconv_close(converter);
  out.resize(out.size() - out_left);
  return out;
}

// Standard base64 with '=' padding and a CRLF after each 76 characters (19 groups of three bytes),
// plus a closing CRLF on a partial last line; empty input gives an empty string. "Ma" packs to
// 0x4D6100 and becomes "TWE=".
std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(alphabet[(value >> 18) & 63]);
    out.push_back(alphabet[(value >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(value >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? alphabet[value & 63] : '=');
    column += 4;
    if (column >= 76) {
      out += "\r\n";
      column = 0;
    }
  }
  if (column > 0) out += "\r\n";
  return out;
}

// Quoted-printable encoder: LF becomes a CRLF hard break and CR is dropped, printable ASCII other
// than '=' passes through, and every other byte becomes =XX. A space is literal only when a byte
// other than LF follows, so "a " ends as "a=20". When a piece would pass column 75 a soft break
// "=\r\n" comes first, keeping lines within 76 characters. The output always ends in CRLF, even
// for empty input.
std::string quoted_printable(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      out += "\r\n";
      column = 0;
      continue;
    }
    if (c == '\r') continue;
    std::string piece;
    if ((c >= 33 && c <= 126 && c != '=') || (c == ' ' && i + 1 < bytes.size() && bytes[i + 1] != '\n')) {
      piece.push_back(static_cast<char>(c));
    } else {
      // Each escaped byte takes three characters, so a two-byte UTF-8 character becomes six.
      piece = {'=', digits[c >> 4], digits[c & 15]};
    }
    if (column + piece.size() > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  }
  return out + "\r\n";
}

// Pure ASCII is returned as is; anything else becomes one RFC 2047 B-encoded word over the whole
// string, with base64's line breaks removed.
std::string encoded_word(const std::string& utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 128;
  if (ascii) return utf8;
  std::string encoded = base64(utf8);
  std::string compact;
  for (char c : encoded) {
    if (c != '\r' && c != '\n') compact.push_back(c);
  }
  return "=?UTF-8?B?" + compact + "?=";
}

// Builds "Name <email>", encoding the display name only when it has non-ASCII characters.
std::string address(const char* name, const char* email) {
  return encoded_word(name) + " <" + email + ">";
}

// Dates are always rendered in UTC with a +0000 offset.
std::string rfc2822_date(std::int64_t ms) {
  return format_utc(ms, "%a, %d %b %Y %H:%M:%S +0000");
}

// iCalendar UTC date-time form with the trailing Z.
std::string ics_time(std::int64_t ms) {
  return format_utc(ms, "%Y%m%dT%H%M%SZ");
}

// A minimal one-page PDF, built once and shared by every PDF attachment.
const std::string& pdf_bytes() {
  static const std::string bytes =
      "%PDF-1.4\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n2 0 obj <</Type /Pages /Kids [3 0 R] "
      "/Count 1>> endobj\n3 0 obj <</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]>> endobj\n"
      "trailer <</Root 1 0 R>>\n%%EOF\n";
  return bytes;
}

const std::string& png_bytes() {
  // A 1x1 transparent PNG.
  static const unsigned char data[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
      0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
      0x0d, 0x0a, 0x2d, 0xb4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // Built with an explicit length so embedded zero bytes are kept in the string.
  static const std::string bytes(reinterpret_cast<const char*>(data), sizeof data);
  return bytes;
}

// Weighted choice: the weights sum to 100, so each is the kind's percentage. A roll of 29 minus 24
// leaves 5, minus 6 goes negative, giving html_only. The final return is not reached while the
// total is positive, since the roll is below it.
Kind pick_kind(Random& random) {
  // Weights per kind, in the enum's order.
  static const int weights[kind_count] = {24, 6, 18, 3, 3, 2, 2, 5, 4, 3, 1, 3, 3, 1, 12, 10};
  int total = 0;
  for (int weight : weights) total += weight;
  int roll = static_cast<int>(random.below(total));
  for (int kind = 0; kind < kind_count; ++kind) {
    roll -= weights[kind];
    if (roll < 0) return static_cast<Kind>(kind);
  }
  return plain_utf8;
}

std::string body_for(Kind kind, std::uint64_t seed, std::int64_t index) {
  // A separate stream seeded from seed and index, so a body does not depend on how many draws
  // populate made before it.
  Random random{seed ^ (static_cast<std::uint64_t>(index) * 0x2545F4914F6CDD1DULL)};
  std::string text;
  // Japanese kinds get three sentences joined with no separator and no English text.
  if (kind == iso2022jp || kind == shift_jis) {
    for (int i = 0; i < 3; ++i) text += japanese[random.below(japanese.size())];
    return text;
  }
  // The two single-byte charset kinds get a fixed prefix so their conversion in raw() has
  // non-ASCII characters to encode.
  if (kind == latin1) text = "Bonjour, voilà le résumé de la réunion. ";
  if (kind == windows1252)
    text =
        "Quick note \xE2\x80\x9C"
        "as promised\xE2\x80\x9D \xE2\x80\x94 total \xE2\x82\xAC"
        "120. ";
  // Two to five English sentences joined by single spaces.
  int count = 2 + static_cast<int>(random.below(4));
  for (int i = 0; i < count; ++i) {
    text += sentences[random.below(sentences.size())];
    text += i + 1 < count ? " " : "";
  }
  return text;
}

}  // namespace

// Only stores the inputs; nothing is generated until populate.
MailboxGenerator::MailboxGenerator(std::uint64_t seed, std::int64_t now_ms) : seed_(seed), now_ms_(now_ms) {}

void MailboxGenerator::populate(Mailbox& mailbox, CalendarStore& calendar, std::int64_t count) {
  Random random{seed_};
  std::vector<std::string> label_ids;
  // Existing user labels are reused by name, so populating a mailbox twice does not create
  // duplicate labels.
  for (const char* name : user_labels) {
    const Label* existing = mailbox.find_label_by_name(name);
    label_ids.push_back(existing ? existing->id : mailbox.create_label(name, "show", "labelShow", nullptr).id);
  }
  const std::string me = mailbox.email_address();
  // Mail spreads over about four years before now.
  const std::int64_t span = 4 * 365 * day_ms;
  std::int64_t index = 0;
  while (index < count) {
    double size_roll = random.unit();
    // Thread length: 70% single messages, 20% two to four, 8% five to ten and 2% eleven to forty.
    std::int64_t length = size_roll < 0.70   ? 1
                          : size_roll < 0.90 ? 2 + static_cast<std::int64_t>(random.below(3))
                          : size_roll < 0.98 ? 5 + static_cast<std::int64_t>(random.below(6))
                                             : 11 + static_cast<std::int64_t>(random.below(30));
    // The last thread is cut short so exactly count messages are added.
    length = std::min(length, count - index);
    Kind kind = pick_kind(random);
    // Newsletters, automated mail and cancellations occur only as single-message threads.
    if (length > 1 && (kind == newsletter || kind == automated || kind == invitation_cancel)) kind = plain_utf8;
    // Recent mail is denser than old mail, as in a real mailbox.
    double age = random.unit();
    // Squaring a uniform draw skews ages toward zero: age 0.5 lands a quarter of the span (about a
    // year) back, and one extra hour per message leaves room for the replies.
    std::int64_t thread_start = now_ms_ - static_cast<std::int64_t>(age * age * span) - length * 3600000;
    const Person contact = kind == newsletter  ? newsletters[random.below(newsletters.size())]
                           : kind == automated ? robots[random.below(robots.size())]
                                               : people[random.below(people.size())];
    std::string topic = topics[random.below(topics.size())];
    std::string subject = kind == newsletter           ? std::string(contact.name) + ": what's new this week"
                          : kind == automated          ? "Notification: " + topic
                          : kind == invitation_request ? "Invitation: " + topic
                          : kind == invitation_cancel  ? "Canceled event: " + topic
                          : kind == iso2022jp || kind == shift_jis ? "会議の件 (" + topic + ")"
                                                                   : "About " + topic;
    std::string references;
    std::string previous_id;
    // About one thread in ten gets one user label on all its non-draft messages.
    std::string thread_label = random.chance(0.1) ? label_ids[random.below(label_ids.size())] : "";
    // One multi-message thread in twenty ends in an unsent draft.
    bool draft_at_end = length > 1 && random.chance(0.05);
    for (std::int64_t position = 0; position < length; ++position, ++index) {
      // Only a thread's first message uses the picked kind; replies are plain (70%) or
      // multipart/alternative.
      Kind message_kind = position == 0 ? kind : (random.chance(0.7) ? plain_utf8 : alternative);
      // The contact writes the even positions and the user the odd ones; a closing draft is always
      // the user's.
      bool from_me = position % 2 == 1 || (draft_at_end && position == length - 1);
      bool is_draft = draft_at_end && position == length - 1;
      StoredMessage message;
      // Packs the index above the eight-bit kind: index 5 with alternative (2) gives 1282, which
      // raw() splits back with & 0xff and >> 8.
      message.recipe = (index << 8) | message_kind;
      // The offset is the position times a gap drawn afresh for each message, from 30 minutes to
      // about 24.5 hours; the next line keeps every date at least a minute before now.
      message.internal_date = thread_start + position * (1800000 + static_cast<std::int64_t>(random.below(86400000)));
      message.internal_date = std::min(message.internal_date, now_ms_ - 60000);
      MessageSummary& summary = message.summary;
      summary.from =
          from_me ? address(mailbox.display_name().c_str(), me.c_str()) : address(contact.name, contact.address);
      summary.to =
          from_me ? address(contact.name, contact.address) : address(mailbox.display_name().c_str(), me.c_str());
      if (!from_me && random.chance(0.15))
        summary.cc = address(people[random.below(people.size())].name, people[random.below(people.size())].address);
      summary.subject = position == 0 ? subject : "Re: " + subject;
      // Unique per seed and index, and stored without angle brackets, which raw() adds.
      summary.message_id = "gen." + std::to_string(seed_) + "." + std::to_string(index) + "@veltrin.example";
      // Pointing each reply at the previous message through In-Reply-To and the growing References
      // chain, with a "Re: " subject that normalizes to the same text, makes Mailbox::add place it
      // in the first message's thread.
      summary.in_reply_to = previous_id;
      summary.references = references;
      summary.body_text = body_for(message_kind, seed_, index);
      // attachment_nameless and inline_image are not counted as attachments.
      summary.has_attachment = message_kind >= attachment_pdf && message_kind <= attachment_office;
      summary.date_ms = message.internal_date;
      // Rough size: 900 for headers, three per body byte and 1200 more with an attachment; a
      // 100-byte body with a PDF gives 2400.
      message.size_estimate =
          900 + static_cast<std::int64_t>(summary.body_text.size()) * 3 + (summary.has_attachment ? 1200 : 0);
      // Drafts and sent mail get only their one system label; received mail gets INBOX when under
      // 30 days old (otherwise 8%), UNREAD at 40% when recent or 3% when older, STARRED 3%,
      // IMPORTANT 15% and a category chosen by kind.
      if (is_draft) {
        message.labels = {"DRAFT"};
      } else if (from_me) {
        message.labels = {"SENT"};
      } else {
        bool recent = now_ms_ - message.internal_date < 30 * day_ms;
        if (recent || random.chance(0.08)) message.labels.insert("INBOX");
        if (random.chance(recent ? 0.4 : 0.03)) message.labels.insert("UNREAD");
        if (random.chance(0.03)) message.labels.insert("STARRED");
        if (random.chance(0.15)) message.labels.insert("IMPORTANT");
        message.labels.insert(kind == newsletter  ? "CATEGORY_PROMOTIONS"
                              : kind == automated ? "CATEGORY_UPDATES"
                                                  : "CATEGORY_PERSONAL");
        // A 0.5% draw replaces all labels with SPAM and UNREAD; otherwise a 1% draw adds TRASH
        // alongside the rest.
        if (random.chance(0.005))
          message.labels = {"SPAM", "UNREAD"};
        else if (random.chance(0.01))
          message.labels.insert("TRASH");
      }
      // Applied after the spam reset, so tagged spam keeps the thread label.
      if (!thread_label.empty() && !is_draft) message.labels.insert(thread_label);
      // An empty hint leaves threading to the headers alone.
      std::string id = mailbox.add(std::move(message), {});
      if (is_draft) mailbox.drafts()[mailbox.new_draft_id()] = id;
      // Invitation kinds also get a calendar event starting on a whole hour two to nine days after
      // the message; its iCalUID uses the index of the thread's first message.
      if (message_kind == invitation_request || message_kind == invitation_cancel) {
        std::int64_t start =
            (mailbox.find(id)->internal_date / 3600000 + 24 * (2 + static_cast<std::int64_t>(random.below(8)))) *
            3600000;
        nlohmann::json event = {
            {"summary", topic},
            {"iCalUID", "gen." + std::to_string(seed_) + "." + std::to_string(index - position) + "@veltrin.example"},
            {"start", {{"dateTime", format_rfc3339(start)}}},
            {"end", {{"dateTime", format_rfc3339(start + 3600000)}}},
            {"organizer", {{"email", contact.address}, {"displayName", contact.name}}},
            {"attendees",
             nlohmann::json::array({{{"email", contact.address}, {"organizer", true}, {"responseStatus", "accepted"}},
                                    {{"email", me}, {"responseStatus", "needsAction"}}})}};
        if (message_kind == invitation_cancel) event["status"] = "cancelled";
        (void)calendar.insert("primary", event, mailbox.find(id)->internal_date, false);
      }
      // Read back from the stored copy because message was moved into the mailbox.
      previous_id = mailbox.find(id)->summary.message_id;
      // References grows by one bracketed id per message, so the third message carries "<id0>
      // <id1>".
      references += (references.empty() ? "<" : " <") + previous_id + ">";
    }
  }

  // Recurring meetings, single events, all-day events and birthdays around now.
  std::int64_t today = now_ms_ / day_ms * day_ms;
  auto timed = [&](const std::string& summary, std::int64_t start, std::int64_t minutes) {
    return nlohmann::json{{"summary", summary},
                          {"start", {{"dateTime", format_rfc3339(start)}}},
                          {"end", {{"dateTime", format_rfc3339(start + minutes * 60000)}}}};
  };
  // Weekly 15-minute meeting at 09:00 UTC from 120 days ago, sixty occurrences.
  auto standup = timed("Team standup", today - 120 * day_ms + 9 * 3600000, 15);
  standup["recurrence"] = {"RRULE:FREQ=WEEKLY;COUNT=60"};
  standup["hangoutLink"] = "https://meet.google.com/abc-defg-hij";
  (void)calendar.insert("primary", standup, now_ms_, false);
  // Monthly 30-minute meeting at 14:00 UTC from 200 days ago, with no end, attended by the user
  // and the first contact.
  auto one_on_one = timed("1:1 with Maya", today - 200 * day_ms + 14 * 3600000, 30);
  one_on_one["recurrence"] = {"RRULE:FREQ=MONTHLY;INTERVAL=1"};
  one_on_one["attendees"] = {{{"email", me}, {"responseStatus", "accepted"}},
                             {{"email", people[0].address}, {"responseStatus", "accepted"}}};
  (void)calendar.insert("primary", one_on_one, now_ms_, false);
  // A second, writable calendar, so some single events land outside primary.
  CalendarData& team = calendar.add_calendar("team." + std::to_string(seed_) + "@group.calendar.google.com", "Team",
                                             "writer", "#f691b2", false);
  (void)team;
  // Single events scale with mailbox size, 40 plus one per 200 messages up to 300: count 10000
  // gives 90. These draws continue the mail's stream, so the calendar also depends on count.
  std::int64_t singles = std::min<std::int64_t>(300, 40 + count / 200);
  for (std::int64_t i = 0; i < singles; ++i) {
    // Days range from 360 before today to 179 after, starting on an hour from 08 to 16 UTC and
    // lasting 30 to 120 minutes.
    std::int64_t day = static_cast<std::int64_t>(random.below(540)) - 360;
    std::int64_t start = today + day * day_ms + (8 + static_cast<std::int64_t>(random.below(9))) * 3600000;
    auto event = timed(std::string("Review: ") + topics[random.below(topics.size())], start,
                       30 * (1 + static_cast<std::int64_t>(random.below(4))));
    // 30% get a room number from 100 to 399; 80% go to primary and the rest to the last calendar
    // in calendar.order().
    if (random.chance(0.3)) event["location"] = "Room " + std::to_string(100 + random.below(300));
    (void)calendar.insert(random.chance(0.8) ? "primary" : calendar.order().back(), event, now_ms_, false);
  }
  // Four all-day, transparent events from 30 days ago to 169 days ahead, alternating out-of-office
  // at even i and company holiday at odd i.
  for (int i = 0; i < 4; ++i) {
    std::int64_t start = today + (static_cast<std::int64_t>(random.below(200)) - 30) * day_ms;
    nlohmann::json event = {{"summary", i % 2 ? "Company holiday" : "Out of office"},
                            {"start", {{"date", format_date(start)}}},
                            {"end", {{"date", format_date(start + day_ms)}}},
                            {"transparency", "transparent"}};
    if (i % 2 == 0) event["eventType"] = "outOfOffice";
    (void)calendar.insert("primary", event, now_ms_, false);
  }
  // Five yearly all-day birthdays for the first five contacts, anchored in the year that began
  // three years ago.
  for (int i = 0; i < 5; ++i) {
    std::int64_t start = today - 3 * 365 * day_ms + static_cast<std::int64_t>(random.below(365)) * day_ms;
    nlohmann::json birthday = {{"summary", std::string(people[i].name) + "'s birthday"},
                               {"start", {{"date", format_date(start)}}},
                               {"end", {{"date", format_date(start + day_ms)}}},
                               {"recurrence", {"RRULE:FREQ=YEARLY"}},
                               {"transparency", "transparent"},
                               {"visibility", "private"},
                               {"eventType", "birthday"},
                               {"birthdayProperties", {{"type", "birthday"}}}};
    (void)calendar.insert("primary", birthday, now_ms_, false);
  }
  // Clearing the log here makes syncs start after the generated mail instead of replaying it as
  // history.
  mailbox.forget_history();
}

// Rebuilds the RFC 5322 text of a generated message from its recipe, its summary and seed_, so
// repeated calls give identical text.
std::string MailboxGenerator::raw(const StoredMessage& message, const Mailbox& mailbox) const {
  (void)mailbox;
  const MessageSummary& summary = message.summary;
  Kind kind = static_cast<Kind>(message.recipe & 0xff);
  std::int64_t index = message.recipe >> 8;
  // The boundary is unique per message; nested alternative parts append "_alt" to it.
  std::string boundary = "=_veltrin_" + std::to_string(index);
  // MIME-Version is appended last because the newsletter case cuts it off and re-adds it after the
  // list headers.
  std::string headers = "From: " + summary.from + "\r\nTo: " + summary.to + "\r\n";
  if (!summary.cc.empty()) headers += "Cc: " + summary.cc + "\r\n";
  headers += "Subject: " + encoded_word(summary.subject) + "\r\nDate: " + rfc2822_date(message.internal_date) +
             "\r\nMessage-ID: <" + summary.message_id + ">\r\n";
  if (!summary.in_reply_to.empty()) headers += "In-Reply-To: <" + summary.in_reply_to + ">\r\n";
  if (!summary.references.empty()) headers += "References: " + summary.references + "\r\n";
  headers += "MIME-Version: 1.0\r\n";
  const std::string& text = summary.body_text;
  // The HTML body is the plain text inside a single paragraph.
  std::string html = "<html><body><p>" + text + "</p></body></html>";
  // Every text part is declared UTF-8, quoted-printable encoded and ends in CRLF, so a boundary
  // line can follow directly.
  auto text_part = [&](const char* type, const std::string& content) {
    return std::string("Content-Type: ") + type +
           "; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + quoted_printable(content);
  };
  auto alternative_part = [&](const std::string& inner_boundary) {
    return "Content-Type: multipart/alternative; boundary=\"" + inner_boundary + "\"\r\n\r\n--" + inner_boundary +
           "\r\n" + text_part("text/plain", text) + "--" + inner_boundary + "\r\n" + text_part("text/html", html) +
           "--" + inner_boundary + "--\r\n";
  };
  // Without a filename the part carries neither a name parameter nor a filename, leaving a bare
  // attachment disposition.
  auto attachment = [&](const std::string& type, const std::string& filename, const std::string& bytes) {
    std::string part = "Content-Type: " + type + (filename.empty() ? "" : "; name=\"" + filename + "\"") + "\r\n";
    part += filename.empty() ? "Content-Disposition: attachment\r\n"
                             : "Content-Disposition: attachment; filename=\"" + filename + "\"\r\n";
    return part + "Content-Transfer-Encoding: base64\r\n\r\n" + base64(bytes);
  };
  // multipart/mixed with the alternative body first and the single attachment second.
  auto mixed = [&](const std::string& attached) {
    return headers + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary + "\r\n" +
           alternative_part(boundary + "_alt") + "--" + boundary + "\r\n" + attached + "--" + boundary + "--\r\n";
  };
  switch (kind) {
    case plain_utf8: return headers + text_part("text/plain", text);
    case html_only:
      return headers + "Content-Type: text/html; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             base64(html);
    case alternative: return headers + alternative_part(boundary);
    case latin1:
      return headers +
             "Content-Type: text/plain; charset=\"ISO-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
             quoted_printable(convert(text, "ISO-8859-1"));
    case windows1252:
      return headers +
             "Content-Type: text/plain; charset=\"windows-1252\"\r\nContent-Transfer-Encoding: "
             "quoted-printable\r\n\r\n" +
             quoted_printable(convert(text, "WINDOWS-1252"));
    // ISO-2022-JP output is 7-bit with escape sequences, so it goes out unencoded with a closing
    // CRLF.
    case iso2022jp: {
      std::string body = convert(text, "ISO-2022-JP");
      return headers + "Content-Type: text/plain; charset=\"ISO-2022-JP\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" +
             body + "\r\n";
    }
    // Shift_JIS bytes are 8-bit, so they are base64 encoded.
    case shift_jis:
      return headers + "Content-Type: text/plain; charset=\"Shift_JIS\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             base64(convert(text, "SHIFT_JIS"));
    case attachment_pdf:
      return mixed(attachment("application/pdf", "report-" + std::to_string(index) + ".pdf", pdf_bytes()));
    case attachment_image: return mixed(attachment("image/png", "photo.png", png_bytes()));
    case attachment_office:
      return mixed(attachment("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "notes.docx",
                              "PK\x03\x04 fake office document " + std::to_string(index)));
    case attachment_nameless:
      return mixed(attachment("application/octet-stream", "", "opaque bytes " + std::to_string(index)));
    case inline_image: {
      std::string cid = "logo." + std::to_string(index) + "@veltrin.example";
      std::string related_html = "<html><body><p>" + text + "</p><img src=\"cid:" + cid + "\"></body></html>";
      return headers + "Content-Type: multipart/related; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary + "\r\n" +
             text_part("text/html", related_html) + "--" + boundary + "\r\nContent-Type: image/png\r\nContent-ID: <" +
             cid + ">\r\nContent-Disposition: inline\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             base64(png_bytes()) + "--" + boundary + "--\r\n";
    }
    case invitation_request:
    case invitation_cancel: {
      bool cancel = kind == invitation_cancel;
      // The invited event starts on the whole hour 48 hours after the message.
      std::int64_t start = (message.internal_date / 3600000 + 48) * 3600000;
      std::string method = cancel ? "CANCEL" : "REQUEST";
      // ORGANIZER takes the address between '<' and '>' in From. The parts nest as
      // mixed{alternative{plain text, text/calendar}, application/ics attachment}, and a
      // cancellation sets SEQUENCE to 1 with STATUS CANCELLED.
      std::string ics =
          "BEGIN:VCALENDAR\r\nPRODID:-//Veltrin Fake//EN\r\nVERSION:2.0\r\nMETHOD:" + method +
          "\r\nBEGIN:VEVENT\r\nUID:gen." + std::to_string(seed_) + "." + std::to_string(index) +
          "@veltrin.example\r\nDTSTART:" + ics_time(start) + "\r\nDTEND:" + ics_time(start + 3600000) +
          "\r\nSUMMARY:" + summary.subject + "\r\nORGANIZER:mailto:" +
          summary.from.substr(summary.from.find('<') + 1, summary.from.find('>') - summary.from.find('<') - 1) +
          "\r\nATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:" + mailbox.email_address() +
          "\r\nSEQUENCE:" + (cancel ? "1" : "0") + "\r\nSTATUS:" + (cancel ? "CANCELLED" : "CONFIRMED") +
          "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
      return headers + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary +
             "\r\nContent-Type: multipart/alternative; boundary=\"" + boundary + "_alt\"\r\n\r\n--" + boundary +
             "_alt\r\n" + text_part("text/plain", text) + "--" + boundary +
             "_alt\r\nContent-Type: text/calendar; charset=\"UTF-8\"; method=" + method +
             "\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + ics + "--" + boundary + "_alt--\r\n--" + boundary +
             "\r\n" + attachment("application/ics", "invite.ics", ics) + "--" + boundary + "--\r\n";
    }
    case newsletter: {
      // Takes From after '<' and drops the closing '>' to get the sender address, then its domain
      // after '@'.
      std::string sender = summary.from.substr(summary.from.find('<') + 1);
      sender.pop_back();
      std::string domain = sender.substr(sender.find('@') + 1);
      // Drops the trailing MIME-Version line so the list and Precedence headers go before it, then
      // adds it back ahead of the body.
      return headers.substr(0, headers.size() - std::string("MIME-Version: 1.0\r\n").size()) + "List-Id: <news." +
             domain + ">\r\nList-Unsubscribe: <mailto:unsubscribe@" + domain + "?subject=unsubscribe>, <https://" +
             domain + "/unsubscribe/" + std::to_string(index) +
             ">\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\nPrecedence: bulk\r\nMIME-Version: 1.0\r\n" +
             alternative_part(boundary);
    }
    case automated:
      // Marks the mail as machine-generated and asks for auto-replies to be suppressed.
      return headers + "Auto-Submitted: auto-generated\r\nX-Auto-Response-Suppress: All\r\n" +
             text_part("text/plain", text);
    // Any other kind value falls back to a plain UTF-8 body.
    default: return headers + text_part("text/plain", text);
  }
}

}  // namespace veltrin::fake_google
