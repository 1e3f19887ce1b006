"""Reads the sample messages back with Python's standard email package.

Runs the sample writer given as the first argument into a temporary folder, then parses every
message with email.policy.default (the strict, RFC-aware parser) and compares what it reads with
what was typed: decoded headers, address lists, that no header appears beyond the expected ones,
the text and HTML bodies, and every attachment and inline image byte for byte.
"""

import base64
import email
import email.policy
import json
import os
import subprocess
import sys
import tempfile

failures = []


def check(condition, sample, what):
    if not condition:
        failures.append(f"{sample}: {what}")


def normalise_lines(text):
    return text.replace("\r\n", "\n").replace("\r", "\n")


def check_sample(folder, name):
    with open(os.path.join(folder, name + ".eml"), "rb") as f:
        raw = f.read()
    with open(os.path.join(folder, name + ".json"), encoding="utf-8") as f:
        expected = json.load(f)
    message = email.message_from_bytes(raw, policy=email.policy.default)

    check(not message.defects, name, f"message defects {message.defects}")
    names = list(message.keys())
    check(names == expected["header_names"], name, f"headers {names} != {expected['header_names']}")

    subject = message["Subject"]
    check(str(subject or "") == expected["subject"], name,
          f"subject {str(subject or '')[:80]!r} != {expected['subject'][:80]!r}")
    for header, key in (("In-Reply-To", "in_reply_to"), ("References", "references")):
        value = str(message[header] or "")
        check(value == expected[key], name, f"{header} {value!r} != {expected[key]!r}")
    for header, key in (("To", "to"), ("Cc", "cc"), ("From", "from")):
        if expected[key] is None:
            continue
        got = [{"name": a.display_name, "address": a.addr_spec} for a in message[header].addresses]
        check(got == expected[key], name, f"{header} {got} != {expected[key]}")
        check(not message[header].defects, name, f"{header} defects {message[header].defects}")

    text_part = message.get_body(preferencelist=("plain",))
    check(text_part is not None, name, "no text/plain body")
    if text_part is not None:
        check(normalise_lines(text_part.get_content()) == normalise_lines(expected["text"]), name,
              "text body differs")
    html_part = message.get_body(preferencelist=("html",))
    if expected["html"] is None:
        check(html_part is None, name, "unexpected text/html body")
    else:
        check(html_part is not None and html_part.get_content() == expected["html"], name,
              "html body differs")

    parts = [p for p in message.walk()
             if not p.is_multipart() and p.get_content_disposition() in ("attachment", "inline")]
    check(len(parts) == len(expected["parts"]), name,
          f"{len(parts)} attachment parts, expected {len(expected['parts'])}")
    for part, want in zip(parts, expected["parts"]):
        label = want["filename"][:40]
        check(part.get_filename() == want["filename"], name,
              f"file name {part.get_filename()!r} != {want['filename']!r}")
        check(part.get_content_type() == want["mime"], name, f"{label}: type {part.get_content_type()}")
        check(part.get_content_disposition() == want["disposition"], name, f"{label}: disposition")
        cid = (part["Content-ID"] or "").strip()
        check(cid == (f"<{want['content_id']}>" if want["content_id"] else ""), name, f"{label}: content id {cid!r}")
        check(part.get_payload(decode=True) == base64.b64decode(want["bytes_b64"]), name, f"{label}: bytes differ")
        check(not part.defects, name, f"{label}: defects {part.defects}")
        for header in part.keys():
            check(header in ("Content-Type", "Content-ID", "Content-Disposition", "Content-Transfer-Encoding"),
                  name, f"{label}: unexpected part header {header}")


def main():
    writer = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([writer, folder], check=True)
        names = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".eml"))
        if not names:
            print("no sample messages were written")
            return 1
        for name in names:
            check_sample(folder, name)
    for failure in failures:
        print(failure)
    print(f"{len(names)} messages read back, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
