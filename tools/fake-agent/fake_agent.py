#!/usr/bin/env python3
"""A stand-in for the agent command-line programs `claude` and `codex`, for tests and the demo.

Installed under both names; the name it was started as decides which program it plays. It accepts
exactly the argument vectors the host builds, reads the prompt from standard input, and answers
through the same channels: claude prints one JSON result record on standard output, codex writes
its final message into the file named by --output-last-message.

It answers like a model, from plain deterministic rules over what it is given, so that the same
input always gets the same answer:
  - the sorting schema (items with n and stream): one item per fenced thread, with a stream chosen
    by the rules in SORTING_RULES, a one-clause reason naming the rule, and due and proposed times
    when the text states them as ISO dates;
  - a schema asking for `points` (a thread summary): the leading sentence of each of the newest
    messages of the transcript; `lines` (a stream roundup): two short sentences;
  - a drafting prompt without a schema: a short reply that quotes the question it answers;
  - any other schema: a small instance that validates against it.
The claude record reports `usage` (about four characters a token) and `total_cost_usd` at the
model's list price.

Behaviour is steered through the environment:

  FAKE_AGENT_ANSWER       the answer text for a prompt without a schema (default: an echo)
  FAKE_AGENT_ANSWER_FILE  a file whose contents are the answer, schema or not
  FAKE_AGENT_RAW_FILE     a file whose bytes are the whole output as they are: claude prints them
                          instead of its record, codex writes them into its answer file
  FAKE_AGENT_HOLD_FILE    wait until this file exists before answering (after recording the call)
  FAKE_AGENT_NO_ANSWER    when set: claude prints nothing, codex leaves its answer file empty
  FAKE_AGENT_FAIL         print this text on standard error and exit with status 1
  FAKE_AGENT_EXIT         exit with this status (after answering, unless FAKE_AGENT_FAIL)
  FAKE_AGENT_STDERR       print this text on standard error
  FAKE_AGENT_STDERR_BYTES write this many bytes of 'e' on standard error first
  FAKE_AGENT_HANG         when set: never exit (after recording the call)
  FAKE_AGENT_IGNORE_STDIN when set: never read standard input
  FAKE_AGENT_STATUS       the text printed by `claude auth status` / `codex login status`
  FAKE_AGENT_LOGGED_OUT   when set: the status commands report that nobody is signed in
  FAKE_AGENT_FEATURES     the text printed by `codex features list`
  FAKE_AGENT_RECORD       append one JSON line per call to this file: program, arguments, working
                          folder, standard input, CLAUDE_CONFIG_DIR, CODEX_HOME and process id

Only the Python standard library is used.
"""

import json
import os
import re
import sys
import time

CLAUDE_DISALLOWED_TOOLS = [
    "Bash", "Read", "Write", "Edit", "MultiEdit", "NotebookEdit", "Glob", "Grep", "WebFetch",
    "WebSearch", "Task", "TodoWrite", "KillShell", "BashOutput", "Skill", "SlashCommand", "Agent",
]

# US dollars per million input and output tokens.
LIST_PRICES = {"haiku": (1, 5), "sonnet": (3, 15), "opus": (15, 75)}

DEFAULT_FEATURES = (
    "web_search_request     experimental  true\n"
    "unified_exec           experimental  false\n"
    "view_image_tool        stable        true\n"
)


def env(name):
    return os.environ.get("FAKE_AGENT_" + name)


def usage_error(program, message):
    sys.stderr.write(f"{program}: {message}\n")
    sys.exit(2)


def read_prompt():
    if env("IGNORE_STDIN"):
        return None
    return sys.stdin.buffer.read().decode("utf-8", errors="replace")


def record(program, arguments, prompt):
    path = env("RECORD")
    if not path:
        return
    entry = {
        "program": program,
        "arguments": arguments,
        "cwd": os.getcwd(),
        "stdin": prompt,
        "CLAUDE_CONFIG_DIR": os.environ.get("CLAUDE_CONFIG_DIR"),
        "CODEX_HOME": os.environ.get("CODEX_HOME"),
        "pid": os.getpid(),
    }
    with open(path, "a", encoding="utf-8") as stream:
        stream.write(json.dumps(entry) + "\n")


def misbehave_before_answering():
    flood = env("STDERR_BYTES")
    if flood:
        remaining = int(flood)
        chunk = b"e" * 65536
        while remaining > 0:
            sys.stderr.buffer.write(chunk[: min(remaining, len(chunk))])
            remaining -= len(chunk)
        sys.stderr.buffer.flush()
    if env("STDERR"):
        sys.stderr.write(env("STDERR"))
        sys.stderr.flush()
    if env("HANG"):
        while True:
            time.sleep(3600)
    if env("HOLD_FILE"):
        while not os.path.exists(env("HOLD_FILE")):
            time.sleep(0.02)
    if env("FAIL") is not None:
        sys.stderr.write(env("FAIL"))
        sys.exit(1)


def finish():
    sys.stdout.flush()
    sys.exit(int(env("EXIT") or "0"))


# ---------------------------------------------------------------------------------------------
# A minimal instance of a JSON Schema: every listed property, the smallest allowed array, the
# first enum value, numbers at their lower bound. Covers the keywords the assistant's schemas use.


def resolve_reference(reference, root):
    if not reference.startswith("#/"):
        raise ValueError(f"unsupported $ref {reference}")
    node = root
    for part in reference[2:].split("/"):
        node = node[part.replace("~1", "/").replace("~0", "~")]
    return node


def instance_of(schema, root, depth=0):
    if depth > 32:
        return None
    if schema is True or schema == {} or schema is None:
        return None
    if "$ref" in schema:
        return instance_of(resolve_reference(schema["$ref"], root), root, depth + 1)
    if "const" in schema:
        return schema["const"]
    if "enum" in schema:
        return schema["enum"][0]
    for combinator in ("anyOf", "oneOf"):
        if combinator in schema:
            return instance_of(schema[combinator][0], root, depth + 1)
    if "allOf" in schema:
        merged = {}
        for part in schema["allOf"]:
            merged.update(part)
        return instance_of(merged, root, depth + 1)

    kind = schema.get("type")
    if isinstance(kind, list):
        kind = next((k for k in kind if k != "null"), "null")
    if kind is None:
        kind = "object" if "properties" in schema else "string"

    if kind == "object":
        properties = schema.get("properties", {})
        result = {name: instance_of(sub, root, depth + 1) for name, sub in properties.items()}
        for name in schema.get("required", []):
            if name not in result:
                result[name] = ""
        return result
    if kind == "array":
        count = schema.get("minItems", 0)
        items = schema.get("items", {})
        if isinstance(items, list):
            return [instance_of(sub, root, depth + 1) for sub in items]
        return [instance_of(items, root, depth + 1) for _ in range(count)]
    if kind == "string":
        text = "fake"
        minimum = schema.get("minLength", 0)
        maximum = schema.get("maxLength")
        if len(text) < minimum:
            text = text + "x" * (minimum - len(text))
        if maximum is not None:
            text = text[:maximum]
        return text
    if kind in ("integer", "number"):
        value = 0
        if "minimum" in schema:
            value = schema["minimum"]
        elif "exclusiveMinimum" in schema:
            value = schema["exclusiveMinimum"] + 1
        if "maximum" in schema and value > schema["maximum"]:
            value = schema["maximum"]
        return int(value) if kind == "integer" else value
    if kind == "boolean":
        return False
    return None


# ---------------------------------------------------------------------------------------------
# Answering like a model: deterministic rules over the fenced blocks of the prompt.

FENCE = re.compile(r"<<(VLT[0-9A-Z]{6}) (.*?)>>\n(.*?)\n<</\1>>", re.S)

NEWSLETTER_SENDERS = re.compile(r"newsletter|digest|news@|weekly@|updates@|substack|mailchimp", re.I)

# (stream, pattern over subject and body, reason). The first rule that matches decides.
SORTING_RULES = [
    (4, re.compile(r"\binvitation\b|\binvited you\b|\.ics\b|\brsvp\b", re.I), "an invitation to an event"),
    (8, re.compile(r"\b(flights?|boarding pass|itinerary|hotel|booking|check-in|reservation)\b", re.I),
     "a flight, hotel or booking of yours"),
    (2, re.compile(r"\b(receipt|your order|order confirmation|payment received)\b", re.I), "a receipt for you"),
    (1, re.compile(r"\b(verify your|reset your password|security alert|payment is due|renew|expires)\b", re.I),
     "it asks you to act"),
    (6, re.compile(r"\b(quick call|i came across|reaching out|partnership|book a demo|our platform)\b", re.I),
     "a cold pitch from a stranger"),
    (7, re.compile(r"\b(works for me|does .{1,30} work for you|are you free|let's meet)\b", re.I),
     "a meeting time is being settled"),
]

ISO_DATE = r"\d{4}-\d{2}-\d{2}"
ISO_DATETIME = r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2})?(?:Z|[+-]\d{2}:\d{2})?"


def fenced_blocks(text):
    return [(match.group(2), match.group(3)) for match in FENCE.finditer(text or "")]


def label_fields(label):
    fields = {}
    number = re.match(r"\[(\d+)\]", label)
    if number:
        fields["n"] = int(number.group(1))
    for part in label.split(" | "):
        key, _, value = part.partition(": ")
        fields[key.split("] ")[-1].strip()] = value.strip()
    return fields


def sort_item(position, label, body):
    fields = label_fields(label)
    subject = fields.get("Subject", "")
    sender = fields.get("From", "")
    category = fields.get("Gmail-category", "")
    text = subject + "\n" + body
    stream, reason = None, None
    if re.search(r"\bunsubscribe\b", body, re.I):
        stream, reason = 5, "an unsubscribe footer marks it as bulk mail"
    elif NEWSLETTER_SENDERS.search(sender) or category == "PROMOTIONS":
        stream, reason = 5, "a known newsletter sender"
    for rule_stream, pattern, rule_reason in SORTING_RULES:
        if pattern.search(text):
            # An invitation or a trip beats the footer a bulk sender adds to everything.
            if stream is None or rule_stream in (4, 8):
                stream, reason = rule_stream, rule_reason
            break
    if stream is None and "?" in body:
        stream, reason = 0, "they asked you a question"
    if stream is None:
        stream, reason = 2, "nothing is asked of you"
    lowered = text.lower()
    urgency = 2 if re.search(r"\b(today|urgent|asap)\b", lowered) else 1 if re.search(r"\b(tomorrow|soon)\b", lowered) else 0
    due = re.search(r"\b(?:by|due|before|expires on)\s+(" + ISO_DATE + r")\b", text, re.I)
    proposed = re.search(r"(" + ISO_DATETIME + r")", text) if stream == 7 else None
    return {
        "n": fields.get("n", position),
        "stream": stream,
        "needs_reply": stream == 0,
        "no_reply_needed": stream in (2, 5, 6),
        "urgency": urgency,
        "reason": reason,
        "due": due.group(1) if due else "",
        "proposed_start": proposed.group(1) if proposed else "",
    }


def transcript_messages(text):
    """The (sender, body) pairs of a thread transcript: '--- name (time)' lines, then the body."""
    parts = re.split(r"^--- (.*?) \((\d{4}-\d{2}-\d{2}T\d{2}:\d{2})\)\n", text or "", flags=re.M)
    return [(parts[i], parts[i + 2].strip()) for i in range(1, len(parts) - 2, 3)]


def leading_sentence(text):
    sentence = re.split(r"(?<=[.!?])\s", text.strip(), maxsplit=1)[0]
    return sentence.strip()[:200]


def summary_points(prompt):
    messages = transcript_messages(prompt)
    newest = [leading_sentence(body) for _, body in reversed(messages) if body.strip()][:3]
    return [point for point in reversed(newest) if point] or ["The thread has no text to summarize."]


def draft_reply(prompt):
    messages = transcript_messages(prompt)
    newest = messages[-1][1] if messages else (prompt or "")
    questions = re.findall(r"[^.!?\n]*\?", newest)
    if questions:
        return 'Thanks for asking. On "' + questions[-1].strip() + '" — yes, that works for me.'
    return "Thanks — noted. I'll get back to you if anything changes."


def schema_shape(schema):
    properties = schema.get("properties", {}) if isinstance(schema, dict) else {}
    items = properties.get("items", {})
    if isinstance(items, dict) and "stream" in items.get("items", {}).get("properties", {}):
        return "sorting"
    if "points" in properties:
        return "summary"
    if "lines" in properties:
        return "roundup"
    return None


def model_answer(system, prompt, schema):
    """The structured answer for a recognised schema, or nothing."""
    shape = schema_shape(schema)
    whole = (system or "") + "\n\n" + (prompt or "")
    if shape == "sorting":
        blocks = fenced_blocks(whole)
        return {"items": [sort_item(position, label, body) for position, (label, body) in enumerate(blocks)]}
    if shape == "summary":
        return {"points": summary_points(prompt)}
    if shape == "roundup":
        count = len(fenced_blocks(whole))
        return {"lines": [f"{count} items in this stack.", "Nothing here needs you today."]}
    return None


def is_drafting(system, prompt):
    return "Output only the body text" in (system or "") + (prompt or "")


def answer_for(prompt, schema_text, system=None):
    if env("ANSWER_FILE"):
        with open(env("ANSWER_FILE"), encoding="utf-8") as stream:
            return stream.read(), None
    if schema_text is not None:
        schema = json.loads(schema_text)
        instance = model_answer(system, prompt, schema)
        if instance is None:
            instance = instance_of(schema, schema)
        return json.dumps(instance), instance
    if env("ANSWER") is not None:
        return env("ANSWER"), None
    if is_drafting(system, prompt):
        return draft_reply(prompt), None
    first_line = (prompt or "").strip().splitlines()[0] if (prompt or "").strip() else ""
    return "fake answer: " + first_line[:80], None


# ---------------------------------------------------------------------------------------------
# claude


def claude_prompt(arguments):
    options = {"system": None, "schema": None, "model": None}
    index = 1
    seen = set()
    while index < len(arguments):
        flag = arguments[index]
        if flag == "--model":
            options["model"] = arguments[index + 1]
            index += 2
        elif flag == "--output-format":
            if arguments[index + 1] != "json":
                usage_error("claude", "only --output-format json is faked")
            index += 2
        elif flag == "--strict-mcp-config":
            index += 1
        elif flag == "--disallowed-tools":
            names = arguments[index + 1 : index + 1 + len(CLAUDE_DISALLOWED_TOOLS)]
            if names != CLAUDE_DISALLOWED_TOOLS:
                usage_error("claude", f"unexpected --disallowed-tools list {names}")
            index += 1 + len(CLAUDE_DISALLOWED_TOOLS)
        elif flag == "--append-system-prompt":
            options["system"] = arguments[index + 1]
            index += 2
        elif flag == "--json-schema":
            options["schema"] = arguments[index + 1]
            index += 2
        else:
            usage_error("claude", f"unknown option '{flag}'")
        seen.add(flag)
    for required in ("--model", "--output-format", "--strict-mcp-config", "--disallowed-tools"):
        if required not in seen:
            usage_error("claude", f"missing {required}")

    prompt = read_prompt()
    record("claude", arguments, prompt)
    misbehave_before_answering()
    if env("NO_ANSWER"):
        finish()
    if env("RAW_FILE"):
        with open(env("RAW_FILE"), "rb") as stream:
            sys.stdout.buffer.write(stream.read())
        finish()
    text, structured = answer_for(prompt, options["schema"], options["system"])
    input_tokens = max(1, round(len((options["system"] or "") + (prompt or "")) / 4))
    output_tokens = max(1, round(len(text) / 4))
    price_in, price_out = LIST_PRICES.get(options["model"], LIST_PRICES["sonnet"])
    result = {
        "type": "result",
        "subtype": "success",
        "is_error": False,
        "result": text,
        "stop_reason": "end_turn",
        "session_id": "fake-session",
        "usage": {
            "input_tokens": input_tokens,
            "output_tokens": output_tokens,
            "cache_creation_input_tokens": 0,
            "cache_read_input_tokens": 0,
        },
        "total_cost_usd": round((input_tokens * price_in + output_tokens * price_out) / 1e6, 8),
    }
    if options["schema"] is not None:
        result["structured_output"] = structured
    sys.stdout.write(json.dumps(result))
    finish()


def claude_auth(arguments):
    if len(arguments) != 2 or arguments[1] not in ("status", "login"):
        usage_error("claude", f"unknown auth command {arguments[1:]}")
    record("claude", arguments, None)
    misbehave_before_answering()
    if arguments[1] == "login":
        sys.stdout.write("Login successful.\n")
        finish()
    if env("STATUS") is not None:
        sys.stdout.write(env("STATUS"))
    elif env("LOGGED_OUT"):
        sys.stdout.write(json.dumps({"loggedIn": False}) + "\n")
        sys.exit(1)
    else:
        status = {"loggedIn": True, "email": "fake@example.com", "subscriptionType": "pro"}
        sys.stdout.write(json.dumps(status) + "\n")
    finish()


def claude(arguments):
    if arguments[:1] == ["-p"]:
        claude_prompt(arguments)
    elif arguments[:1] == ["auth"]:
        claude_auth(arguments)
    usage_error("claude", f"unexpected arguments {arguments}")


# ---------------------------------------------------------------------------------------------
# codex


def codex_exec(arguments):
    answer_file = None
    schema_file = None
    index = 1
    seen = set()
    single_flags = {"--ignore-user-config", "--ignore-rules", "--ephemeral", "--skip-git-repo-check", "--json"}
    while index < len(arguments):
        flag = arguments[index]
        if flag in ("--model", "--disable"):
            index += 2
        elif flag == "--sandbox":
            if arguments[index + 1] != "read-only":
                usage_error("codex", "only --sandbox read-only is faked")
            index += 2
        elif flag == "--output-last-message":
            answer_file = arguments[index + 1]
            index += 2
        elif flag == "--output-schema":
            schema_file = arguments[index + 1]
            index += 2
        elif flag in single_flags:
            index += 1
        else:
            usage_error("codex", f"unexpected argument '{flag}'")
        seen.add(flag)
    for required in ["--model", "--sandbox", "--output-last-message"] + sorted(single_flags):
        if required not in seen:
            usage_error("codex", f"missing {required}")

    prompt = read_prompt()
    record("codex", arguments, prompt)
    sys.stdout.write(json.dumps({"type": "thread.started", "thread_id": "fake-thread"}) + "\n")
    misbehave_before_answering()
    if env("RAW_FILE") and not env("NO_ANSWER"):
        with open(env("RAW_FILE"), "rb") as source, open(answer_file, "wb") as stream:
            stream.write(source.read())
        sys.stdout.write(json.dumps({"type": "turn.completed"}) + "\n")
        finish()
    text = ""
    if not env("NO_ANSWER"):
        schema_text = None
        if schema_file is not None:
            with open(schema_file, encoding="utf-8") as stream:
                schema_text = stream.read()
        text, _ = answer_for(prompt, schema_text)
    with open(answer_file, "w", encoding="utf-8") as stream:
        stream.write(text)
    sys.stdout.write(json.dumps({"type": "turn.completed"}) + "\n")
    finish()


def codex(arguments):
    if arguments[:1] == ["exec"]:
        codex_exec(arguments)
    if arguments == ["features", "list"]:
        record("codex", arguments, None)
        misbehave_before_answering()
        sys.stdout.write(env("FEATURES") if env("FEATURES") is not None else DEFAULT_FEATURES)
        finish()
    if arguments == ["login", "status"]:
        record("codex", arguments, None)
        misbehave_before_answering()
        if env("STATUS") is not None:
            sys.stderr.write(env("STATUS"))
        elif env("LOGGED_OUT"):
            sys.stderr.write("Not logged in\n")
            sys.exit(1)
        else:
            sys.stderr.write("Logged in using ChatGPT\n")
        finish()
    usage_error("codex", f"unexpected arguments {arguments}")


def main():
    program = os.path.basename(sys.argv[0])
    arguments = sys.argv[1:]
    if program == "claude":
        claude(arguments)
    elif program == "codex":
        codex(arguments)
    usage_error(program, "the fake agent must be started as claude or codex")


if __name__ == "__main__":
    main()
