#!/usr/bin/env python3
"""A stand-in for the agent command-line programs `claude` and `codex`, for tests and the demo.

Installed under both names; the name it was started as decides which program it plays. It accepts
exactly the argument vectors the host builds, reads the prompt from standard input, and answers
through the same channels: claude prints one JSON result record on standard output, codex writes
its final message into the file named by --output-last-message. A prompt that comes with a JSON
Schema is answered with a small instance that validates against that schema, built by fixed rules
so the answer is the same on every run.

Behaviour is steered through the environment:

  FAKE_AGENT_ANSWER       the answer text for a prompt without a schema (default: an echo)
  FAKE_AGENT_ANSWER_FILE  a file whose contents are the answer, schema or not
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
import sys
import time

CLAUDE_DISALLOWED_TOOLS = [
    "Bash", "Read", "Write", "Edit", "MultiEdit", "NotebookEdit", "Glob", "Grep", "WebFetch",
    "WebSearch", "Task", "TodoWrite", "KillShell", "BashOutput", "Skill", "SlashCommand", "Agent",
]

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


def answer_for(prompt, schema_text):
    if env("ANSWER_FILE"):
        with open(env("ANSWER_FILE"), encoding="utf-8") as stream:
            return stream.read(), None
    if schema_text is not None:
        schema = json.loads(schema_text)
        instance = instance_of(schema, schema)
        return json.dumps(instance), instance
    if env("ANSWER") is not None:
        return env("ANSWER"), None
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
    text, structured = answer_for(prompt, options["schema"])
    result = {
        "type": "result",
        "subtype": "success",
        "is_error": False,
        "result": text,
        "stop_reason": "end_turn",
        "session_id": "fake-session",
        "usage": {
            "input_tokens": len((prompt or "").split()),
            "output_tokens": len(text.split()),
            "cache_creation_input_tokens": 0,
            "cache_read_input_tokens": 0,
        },
        "total_cost_usd": 0.0,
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
