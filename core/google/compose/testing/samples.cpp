#include "core/google/compose/testing/samples.h"

#include "core/google/compose/base64.h"

namespace veltrin::google::compose::testing {
namespace {

// Every byte value, so a part that is not carried byte for byte shows.
std::string all_bytes(size_t copies) {
  std::string bytes;
  for (size_t copy = 0; copy < copies; ++copy) {
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

// Base64 broken into short lines, as files arrive from a reader that wraps its output.
std::string wrapped_base64(std::string_view bytes) {
  const std::string flat = base64_encode(bytes);
  std::string out;
  for (size_t at = 0; at < flat.size(); at += 60) {
    if (at > 0) out += "\n";
    out += flat.substr(at, 60);
  }
  return out;
}

const std::vector<std::string> kMimeHeaders = {"MIME-Version", "Content-Type"};

std::vector<std::string> headers(std::vector<std::string> names) {
  names.insert(names.end(), kMimeHeaders.begin(), kMimeHeaders.end());
  return names;
}

Sample plain_ascii() {
  Sample sample;
  sample.name = "plain_ascii";
  sample.message.to = "alice@example.com";
  sample.message.subject = "Lunch on Friday";
  sample.message.body = "Hi Alice,\nSee you at noon.\n\n-- Bob";
  sample.header_names = headers({"To", "Subject"});
  sample.subject = sample.message.subject;
  sample.to = {{{"", "alice@example.com"}}};
  sample.text = sample.message.body;
  return sample;
}

Sample alternative() {
  Sample sample;
  sample.name = "alternative";
  auto& m = sample.message;
  m.to = "Alice Smith <alice@example.com>, bob@example.com";
  m.cc = "carol@example.com";
  m.bcc = "dave@example.com";
  m.from = "Me Myself <me@example.com>";
  m.subject = "Re: The plan";
  m.body = "See the plan.\n\nOn Mon, Bob wrote:\n> old text";
  m.html = "<div>See the <b>plan</b>.</div><blockquote>old text</blockquote>";
  m.inReplyTo = "<abc.123@mail.example.com>";
  m.references = "<abc.123@mail.example.com>";
  sample.header_names = headers({"To", "Cc", "Bcc", "From", "Subject", "In-Reply-To", "References"});
  sample.subject = m.subject;
  sample.inReplyTo = sample.references = m.inReplyTo;
  sample.to = {{{"Alice Smith", "alice@example.com"}, {"", "bob@example.com"}}};
  sample.cc = {{{"", "carol@example.com"}}};
  sample.from = {{{"Me Myself", "me@example.com"}}};
  sample.text = m.body;
  sample.html = m.html;
  return sample;
}

Sample inline_images() {
  Sample sample;
  sample.name = "inline_images";
  const std::string png = "\x89PNG\r\n\x1a\n" + all_bytes(2);
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"1\" height=\"1\"/></svg>";
  std::string png_data = wrapped_base64(png);
  png_data.insert(10, " \t ");
  auto& m = sample.message;
  m.to = "alice@example.com";
  m.subject = "Two pictures";
  m.body = "Two pictures";
  m.html = "<p>Look:</p><img src=\"  data:image/png;base64," + png_data +
           "  \" alt=\"one\"><IMG alt=two SRC='data:image/svg+xml;base64," + base64_encode(svg) +
           "'><img src=\"data:image/png;base64,\">";
  sample.header_names = headers({"To", "Subject"});
  sample.subject = m.subject;
  sample.text = m.body;
  sample.html =
      "<p>Look:</p><img src=\"cid:img1@veltrin\" alt=\"one\"><IMG alt=two SRC='cid:img2@veltrin'><img "
      "src=\"data:image/png;base64,\">";
  sample.parts = {{"image-1.png", "image/png", "inline", "img1@veltrin", png},
                  {"image-2.svg", "image/svg+xml", "inline", "img2@veltrin", svg}};
  return sample;
}

Sample attachments() {
  Sample sample;
  sample.name = "attachments";
  const std::string pdf = "%PDF-1.4\n" + all_bytes(3);
  const std::string sheet = all_bytes(1).substr(100) + "sheet";
  const std::string binary = all_bytes(1);
  auto& m = sample.message;
  m.to = "alice@example.com";
  m.subject = "Files";
  m.body = "Three files and an empty one.";
  m.attachments = {{"report.pdf", "application/pdf", wrapped_base64(pdf)},
                   {"Übersicht 2026 – Plan.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                    base64_encode(sheet)},
                   {"no-type.bin", "", base64_encode(binary)},
                   {"empty.txt", "text/plain", ""}};
  sample.header_names = headers({"To", "Subject"});
  sample.subject = m.subject;
  sample.text = m.body;
  sample.parts = {{"report.pdf", "application/pdf", "attachment", "", pdf},
                  {"Übersicht 2026 – Plan.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                   "attachment", "", sheet},
                  {"no-type.bin", "application/octet-stream", "attachment", "", binary},
                  {"empty.txt", "text/plain", "attachment", "", ""}};
  return sample;
}

Sample non_ascii() {
  Sample sample;
  sample.name = "non_ascii";
  auto& m = sample.message;
  m.to = "Zoë Brontë <zoe@example.com>, \"Doe, John\" <john@example.com>, \"Ünal, Ayşe\" <ayse@example.com>";
  m.cc = "\"O\\\"Brien, Seán\" <sean@example.com>";
  m.from = "José Núñez <jose@example.com>";
  m.subject = "Grüße aus Köln ☕";
  m.body = "Schöne Grüße\nZoë ☕";
  m.html = "<p>Schöne Grüße</p><p>Zoë ☕</p>";
  m.attachments = {{"Résumé – Zoë.pdf", "application/pdf", base64_encode("%PDF résumé")}};
  sample.header_names = headers({"To", "Cc", "From", "Subject"});
  sample.subject = m.subject;
  sample.to = {
      {{"Zoë Brontë", "zoe@example.com"}, {"Doe, John", "john@example.com"}, {"Ünal, Ayşe", "ayse@example.com"}}};
  sample.cc = {{{"O\"Brien, Seán", "sean@example.com"}}};
  sample.from = {{{"José Núñez", "jose@example.com"}}};
  sample.text = m.body;
  sample.html = m.html;
  sample.parts = {{"Résumé – Zoë.pdf", "application/pdf", "attachment", "", "%PDF résumé"}};
  return sample;
}

Sample non_ascii_plain() {
  Sample sample;
  sample.name = "non_ascii_plain";
  auto& m = sample.message;
  m.to = "Zoë <zoe@example.com>";
  m.subject = "¿Qué tal?";
  m.body = "Línea uno\r\nLínea dos\n€";
  sample.header_names = headers({"To", "Subject"});
  sample.subject = m.subject;
  sample.to = {{{"Zoë", "zoe@example.com"}}};
  sample.text = "Línea uno\nLínea dos\n€";
  return sample;
}

Sample long_values() {
  Sample sample;
  sample.name = "long_values";
  std::string subject;
  while (subject.size() < 100 * 1024) subject += "Quarterly numbers — überall ";
  std::string to;
  std::vector<ExpectedMailbox> expected_to;
  for (int i = 0; i < 40; ++i) {
    const std::string address = "person" + std::to_string(i) + "@example.com";
    if (!to.empty()) to += ", ";
    to += "Person Number " + std::to_string(i) + " <" + address + ">";
    expected_to.push_back({"Person Number " + std::to_string(i), address});
  }
  std::string file_name;
  for (int i = 0; i < 120; ++i) file_name += "ä";
  file_name += ".txt";
  auto& m = sample.message;
  m.to = to;
  m.subject = subject;
  m.body = std::string(5000, 'y') + "\n" + "short line";
  m.attachments = {{file_name, "text/plain", base64_encode("long name")}};
  sample.header_names = headers({"To", "Subject"});
  sample.subject = std::string(subject.substr(0, subject.size() - 1));
  sample.to = expected_to;
  sample.text = m.body;
  sample.parts = {{file_name, "text/plain", "attachment", "", "long name"}};
  return sample;
}

Sample long_ascii_subject() {
  Sample sample;
  sample.name = "long_ascii_subject";
  sample.message.to = "alice@example.com";
  sample.message.subject = std::string(100 * 1024, 'x');
  sample.message.body = "body";
  sample.header_names = headers({"To", "Subject"});
  sample.subject = sample.message.subject;
  sample.text = "body";
  return sample;
}

Sample hostile() {
  Sample sample;
  sample.name = "hostile";
  auto& m = sample.message;
  m.to = "alice@example.com\r\nBcc: evil@example.net";
  m.cc = "Zoë <zoe@example.com>\nX-Injected: cc";
  m.bcc = "\r\n";
  m.from = "Mallory\r\n <m@example.com>";
  m.subject = "Hello\r\nX-Injected: subject\r\n\r\nbody injection";
  m.inReplyTo = "<a@b.example>\r\nX-Injected: irt";
  m.references = "<a@b.example>\nX-Injected: refs\r";
  m.body = "text";
  m.html = "<p>x</p><img src=\"data:image/png;base64,AAEC\">";
  m.attachments = {{"evil\r\nContent-Type: text/html\r\n\r\n<script>.txt", "text/plain\r\nX-Injected: mime",
                    base64_encode("payload")},
                   {"Zoë\r\nX-Injected: name.txt", "text/plain", base64_encode("second")}};
  sample.header_names = headers({"To", "Cc", "From", "Subject", "In-Reply-To", "References"});
  sample.subject = "Hello X-Injected: subject  body injection";
  sample.inReplyTo = "<a@b.example> X-Injected: irt";
  sample.references = "<a@b.example> X-Injected: refs";
  sample.from = {{{"Mallory", "m@example.com"}}};
  sample.text = m.body;
  sample.html = "<p>x</p><img src=\"cid:img1@veltrin\">";
  sample.parts = {
      {"evil Content-Type: text/html  <script>.txt", "application/octet-stream", "attachment", "", "payload"},
      {"Zoë X-Injected: name.txt", "text/plain", "attachment", "", "second"},
      {"image-1.png", "image/png", "inline", "img1@veltrin", std::string("\x00\x01\x02", 3)}};
  return sample;
}

Sample boundary_collision() {
  Sample sample;
  sample.name = "boundary_collision";
  auto& m = sample.message;
  m.to = "alice@example.com";
  m.subject = "Boundaries";
  m.body = "one\n--==veltrin==\n--==veltrin===\n--==veltrin-files==\n--==veltrin-files==--\ntwo";
  m.html = "<p>--==veltrin==</p>\n--==veltrin==--\n";
  m.attachments = {{"a.txt", "text/plain", base64_encode("--==veltrin-files==\r\n")}};
  sample.header_names = headers({"To", "Subject"});
  sample.subject = m.subject;
  sample.text = m.body;
  sample.html = m.html;
  sample.parts = {{"a.txt", "text/plain", "attachment", "", "--==veltrin-files==\r\n"}};
  return sample;
}

Sample boundary_in_plain_text() {
  Sample sample;
  sample.name = "boundary_in_plain_text";
  auto& m = sample.message;
  m.to = "alice@example.com";
  m.subject = "Plain boundary";
  m.body = "before\n--==veltrin-files==\n--==veltrin-files===--\nafter";
  m.attachments = {{"b.bin", "application/octet-stream", base64_encode(all_bytes(1))}};
  sample.header_names = headers({"To", "Subject"});
  sample.subject = m.subject;
  sample.text = m.body;
  sample.parts = {{"b.bin", "application/octet-stream", "attachment", "", all_bytes(1)}};
  return sample;
}

}  // namespace

std::vector<Sample> samples() {
  return {plain_ascii(), alternative(),        inline_images(),         attachments(),
          non_ascii(),   non_ascii_plain(),    long_values(),           long_ascii_subject(),
          hostile(),     boundary_collision(), boundary_in_plain_text()};
}

}  // namespace veltrin::google::compose::testing
