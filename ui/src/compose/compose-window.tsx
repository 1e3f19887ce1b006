// The compose window, in place of the main area while it is open: the recipients with address
// suggestions, the subject, the rich text box, the forwarded block in a message frame, the files
// and the footer. The fields are typed here and sent up as `compose.change`; the window's record
// lives in the controller (`compose` slice).
import { useEffect, useRef, useState } from "preact/hooks";

import { MessageBody } from "../body/message-body";
import { state } from "../state";
import type { AddressSuggestion, ComposeWindow as ComposeRecord } from "../state-types";
import { send } from "../views/send";
import { ATTACHMENT_CAP, acceptSuggestion, matchSuggestions } from "./addresses";
import { RichText } from "./rich-text";

type Field = "to" | "cc" | "bcc" | "subject";

function readFile(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error("the file could not be read"));
    reader.readAsDataURL(file);
  });
}

// Files chosen or dropped: refused as a whole when they would pass the cap, else read and sent up.
async function attachFiles(files: File[], existing: number): Promise<void> {
  if (files.length === 0) return;
  const total = existing + files.reduce((sum, file) => sum + file.size, 0);
  if (total > ATTACHMENT_CAP) {
    // The controller writes the note; the sizes alone are enough for it to refuse.
    send({ t: "compose.attach", files: files.map((file) => ({ name: file.name, mime: file.type, size: file.size, data: "" })) });
    return;
  }
  try {
    const read = [];
    for (const file of files) read.push({ name: file.name, mime: file.type, size: file.size, data: await readFile(file) });
    send({ t: "compose.attach", files: read });
  } catch (error) {
    send({ t: "compose.attach", files: [{ error: error instanceof Error ? error.message : String(error) }] });
  }
}

function AddressInput(props: {
  label: string;
  value: string;
  autofocus: boolean;
  suggestions: readonly AddressSuggestion[] | null;
  onChange: (value: string) => void;
}) {
  const [highlight, setHighlight] = useState(0);
  const [focused, setFocused] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (props.autofocus) input.current?.focus();
  }, []);
  const matches = props.suggestions && focused ? matchSuggestions(props.suggestions, props.value) : [];
  useEffect(() => setHighlight(0), [props.value]);
  const accept = (address: string) => props.onChange(acceptSuggestion(props.value, address));
  return (
    <div class="field-row compose-field">
      <span class="field-label">{props.label}</span>
      <input
        ref={input}
        class="field-input"
        type="text"
        aria-label={props.label}
        value={props.value}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onInput={(event) => props.onChange((event.currentTarget as HTMLInputElement).value)}
        onKeyDown={(event) => {
          if (matches.length === 0 || event.metaKey || event.ctrlKey) return;
          if (event.key === "ArrowDown" || event.key === "ArrowUp") {
            event.preventDefault();
            const step = event.key === "ArrowDown" ? 1 : -1;
            setHighlight((highlight + step + matches.length) % matches.length);
          } else if (event.key === "Enter" || event.key === "Tab" || event.key === ",") {
            event.preventDefault();
            accept((matches[highlight] ?? matches[0])!.address);
          }
        }}
      />
      {matches.length > 0 && (
        <ul class="suggestions" role="listbox">
          {matches.map((entry, index) => (
            <li
              key={entry.address}
              role="option"
              aria-selected={index === highlight}
              class={index === highlight ? "suggestion highlighted" : "suggestion"}
              onMouseDown={(event) => {
                event.preventDefault();
                accept(entry.address);
              }}
            >
              <span class="suggestion-name" dir="auto">
                {entry.name}
              </span>
              {entry.name !== entry.address && <span class="suggestion-address">{entry.address}</span>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function ComposeWindow() {
  const record: ComposeRecord = state.compose.value;
  const theme = state.appearance.value.theme;
  const [fields, setFields] = useState({ to: "", cc: "", bcc: "", subject: "" });
  const [reveal, setReveal] = useState({ cc: false, bcc: false });
  const [forwardShown, setForwardShown] = useState(false);
  const [imagesShown, setImagesShown] = useState(false);
  const [dragging, setDragging] = useState(false);

  // A window that opens (or is replaced) starts from its record.
  useEffect(() => {
    setFields({ to: record.to ?? "", cc: record.cc ?? "", bcc: record.bcc ?? "", subject: record.subject ?? "" });
    setReveal({ cc: false, bcc: false });
    setForwardShown(false);
    setImagesShown(false);
  }, [record.composeId]);

  const change = (field: Field, value: string) => {
    setFields((current) => ({ ...current, [field]: value }));
    send({ t: "compose.change", fields: { [field]: value } });
  };
  const files = record.files ?? [];
  const existing = files.reduce((sum, file) => sum + file.size, 0);
  const quoted = record.quoted ?? null;
  const check = record.sendCheck ?? null;

  return (
    <section
      class={`main-area compose-window${dragging ? " dragging" : ""}`}
      aria-label="Compose"
      onDragOver={(event) => {
        event.preventDefault();
        setDragging(true);
      }}
      onDragLeave={() => setDragging(false)}
      onDrop={(event) => {
        event.preventDefault();
        setDragging(false);
        void attachFiles(Array.from(event.dataTransfer?.files ?? []), existing);
      }}
    >
      <div class="compose-column">
        <header class="compose-head">
          <h2 class="compose-title">{record.title ?? "New message"}</h2>
          <span class="compose-hint">esc saves to Drafts · ⌘↵ sends</span>
        </header>
        <div class="compose-fields">
          <div class="compose-to-row">
            <AddressInput label="To" value={fields.to} autofocus={fields.to === ""} suggestions={record.suggestions ?? []} onChange={(value) => change("to", value)} />
            {!(reveal.cc || fields.cc !== "") && (
              <button type="button" class="link-button" onClick={() => setReveal({ ...reveal, cc: true })}>
                Cc
              </button>
            )}
            {!(reveal.bcc || fields.bcc !== "") && (
              <button type="button" class="link-button" onClick={() => setReveal({ ...reveal, bcc: true })}>
                Bcc
              </button>
            )}
          </div>
          {(reveal.cc || fields.cc !== "") && <AddressInput label="Cc" value={fields.cc} autofocus={false} suggestions={null} onChange={(value) => change("cc", value)} />}
          {(reveal.bcc || fields.bcc !== "") && <AddressInput label="Bcc" value={fields.bcc} autofocus={false} suggestions={null} onChange={(value) => change("bcc", value)} />}
          <label class="field-row compose-field">
            <span class="field-label">Subject</span>
            <input class="field-input" type="text" aria-label="Subject" value={fields.subject} onInput={(event) => change("subject", (event.currentTarget as HTMLInputElement).value)} />
          </label>
        </div>
        <RichText
          key={record.composeId}
          label="Message"
          html={record.html ?? null}
          text={record.body ?? ""}
          placeholder="Write your message…"
          autofocus={(record.to ?? "") !== ""}
          onChange={(html, text) => send({ t: "compose.change", fields: { body: text, html } })}
        />
        {quoted && (
          <div class="forwarded">
            <button type="button" class="link-button" onClick={() => setForwardShown(!forwardShown)}>
              {forwardShown ? "Hide the forwarded message" : "Show the forwarded message"} · {quoted.count === 1 ? "1 message" : `${quoted.count} messages`}
            </button>
            {forwardShown && (
              <MessageBody
                html={quoted.html}
                text={quoted.text}
                images={Boolean(record.imagesAllowed) || imagesShown}
                theme={theme}
                retheme={false}
                collapseQuoted={false}
                find={null}
                onShowImages={() => setImagesShown(true)}
              />
            )}
          </div>
        )}
        {files.length > 0 && (
          <ul class="compose-files">
            {files.map((file, index) => (
              <li key={`${file.name}-${index}`} class="compose-file">
                <span class="file-name" dir="auto">
                  {file.name}
                </span>
                <span class="file-size">{file.sizeText}</span>
                <button type="button" class="icon-button" title={`Remove ${file.name}`} aria-label={`Remove ${file.name}`} onClick={() => send({ t: "compose.removeFile", index })}>
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
        {record.note ? <div class="compose-note">{record.note}</div> : null}
        <footer class="compose-foot">
          <label class="small-button attach-button">
            Attach
            <input
              type="file"
              multiple
              hidden
              onChange={(event) => {
                const input = event.currentTarget as HTMLInputElement;
                void attachFiles(Array.from(input.files ?? []), existing);
                input.value = "";
              }}
            />
          </label>
          <span class="compose-held">Held for a few seconds after you send, so Z can stop it.</span>
          <span class="gap" />
          <button type="button" class="link-button" title="Throw this message away · ⌘⌫" onClick={() => send({ t: "compose.discard" })}>
            ⌘⌫ discard
          </button>
          <button type="button" class="link-button" title="Close and save it to Gmail Drafts · esc" onClick={() => send({ t: "compose.close" })}>
            esc save to Drafts
          </button>
          <button type="button" class="primary-button" title={check ?? "Send · ⌘↵"} aria-disabled={check !== null} onClick={() => send({ t: "send" })}>
            Send · ⌘↵
          </button>
        </footer>
      </div>
    </section>
  );
}
