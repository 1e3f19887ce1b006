// The reply box under the open thread: the stale-draft line, the Cc guard, the recipient row, the
// header, the buttons and the rich text box. Everything it shows comes from the `reply` slice; what
// the user types goes up as `reply.type` and `reply.address`.
import { useEffect, useState } from "preact/hooks";

import { state } from "../state";
import { send } from "../views/send";
import { RichText } from "./rich-text";

function missingLine(missing: { name: string; address: string }[]): string {
  const first = missing[0];
  if (!first) return "";
  const name = first.name || first.address;
  if (missing.length === 1) return `${name} is on this thread and missing from your reply.`;
  const others = missing.length - 1;
  return `${name} and ${others} ${others === 1 ? "other" : "others"} on this thread are missing from your reply.`;
}

// The last focus request carried out: the box takes the focus once per request (R), not whenever
// it is drawn again or another thread's box appears.
let focusHandled = 0;

export function ReplyBox() {
  const reply = state.reply.value.reply;
  const [showCc, setShowCc] = useState(false);
  const [showBcc, setShowBcc] = useState(false);
  const [to, setTo] = useState<string | null>(null);
  const [cc, setCc] = useState("");
  const [bcc, setBcc] = useState("");

  // The fields follow the record when the thread changes or a draft comes back.
  const threadId = reply?.threadId ?? "";
  useEffect(() => {
    setTo(reply?.to ?? null);
    setCc(reply?.cc ?? "");
    setBcc(reply?.bcc ?? "");
    setShowCc(false);
    setShowBcc(false);
  }, [threadId, reply?.to, reply?.cc, reply?.bcc]);

  if (!reply || reply.body === null) return null;
  const focusRequest = reply.focus > focusHandled ? reply.focus : 0;
  if (focusRequest > 0) focusHandled = focusRequest;
  const address = (fields: { to?: string | null; cc?: string; bcc?: string }) => {
    const next = { to: fields.to !== undefined ? fields.to : to, cc: fields.cc ?? cc, bcc: fields.bcc ?? bcc };
    send({ t: "reply.address", ...next });
  };
  const ccShown = showCc || cc !== "";
  const bccShown = showBcc || bcc !== "";

  return (
    <section class="reply-box" aria-label="Reply">
      {reply.stale && <div class="reply-stale">A new message arrived after you wrote this — read it before sending.</div>}
      {reply.missing.length > 0 && (
        <div class="reply-guard" title={reply.missing.map((person) => person.address).join(", ")}>
          <span dir="auto">{missingLine(reply.missing)}</span>
          <button type="button" class="small-button" onClick={() => send({ t: "reply.addCc" })}>
            Add to Cc
          </button>
        </div>
      )}
      <div class="reply-recipients">
        <label class="field-row">
          <span class="field-label">To</span>
          <input
            class="field-input"
            type="text"
            value={to ?? ""}
            placeholder={reply.defaultTo}
            onInput={(event) => {
              const value = (event.currentTarget as HTMLInputElement).value;
              setTo(value === "" ? null : value);
              address({ to: value === "" ? null : value });
            }}
          />
          {!ccShown && (
            <button type="button" class="link-button" onClick={() => setShowCc(true)}>
              Cc
            </button>
          )}
          {!bccShown && (
            <button type="button" class="link-button" onClick={() => setShowBcc(true)}>
              Bcc
            </button>
          )}
        </label>
        {ccShown && (
          <label class="field-row">
            <span class="field-label">Cc</span>
            <input
              class="field-input"
              type="text"
              value={cc}
              onInput={(event) => {
                const value = (event.currentTarget as HTMLInputElement).value;
                setCc(value);
                address({ cc: value });
              }}
            />
          </label>
        )}
        {bccShown && (
          <label class="field-row">
            <span class="field-label">Bcc</span>
            <input
              class="field-input"
              type="text"
              value={bcc}
              onInput={(event) => {
                const value = (event.currentTarget as HTMLInputElement).value;
                setBcc(value);
                address({ bcc: value });
              }}
            />
          </label>
        )}
      </div>
      <div class="reply-header">
        <span class="reply-title">{reply.header}</span>
        <span class="gap" />
        <button type="button" class="link-button" title="Throw this reply away · ⌘⌫" onClick={() => send({ t: "discardDraft" })}>
          ⌘⌫ discard
        </button>
        <button type="button" class="primary-button" disabled={reply.sending} onClick={() => send({ t: "send" })}>
          Send · ⌘↵
        </button>
      </div>
      <RichText
        key={threadId}
        label="Reply"
        html={reply.html}
        text={reply.body}
        placeholder="Write your reply…"
        focusRequest={focusRequest}
        onChange={(html, text) => send({ t: "reply.type", body: text, html })}
      />
    </section>
  );
}
