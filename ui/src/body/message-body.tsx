// One message body in a thread card: a sanitised HTML document in an isolated frame, or the text
// with its quote cut, signature folded and links made live. The frame is the only place mail
// markup is ever parsed, and it runs no script but the renderer's own, which sanitises it there.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { boundedText, fitsFrame } from "./bounds";
import { buildFrameDocument } from "./frame-document";
import { replayFrameKey, type ForwardedKey } from "./frame-keys";
import { applyReportedHeight, MAX_HEIGHT, type HeightState } from "./heights";
import { frameFlags } from "./lightness";
import { openLink } from "./links";
import { decideFramed, hasRemoteContent } from "./remote";
import { cutQuote, linkify, signatureStart } from "./text-rules";

export interface FindRequest {
  q: string;
  idx: number; // the active match inside this message, -1 when it is elsewhere
}

export interface MessageBodyProps {
  html: string | null;
  text: string;
  images: boolean;
  theme: "light" | "dark";
  retheme: boolean;
  collapseQuoted: boolean;
  find: FindRequest | null;
  onFind?: (n: number, top: number, markHeight: number) => void;
  onShowImages?: () => void;
}

export const SHOW_IMAGES_LABEL = "Show remote images — they tell the sender you opened this";

export function MessageBody(props: MessageBodyProps) {
  // Markup too large or too deeply nested to sanitise without holding the window is shown as its text.
  // Each of these reads the whole markup: worked out once per body, not on every render (a find
  // query typed in the thread draws every card again).
  const framed = useMemo(() => decideFramed(props.html) && fitsFrame(props.html ?? ""), [props.html]);
  const remote = useMemo(() => framed && hasRemoteContent(props.html ?? ""), [framed, props.html]);
  const built = useMemo(() => {
    if (!framed || !props.html) return null;
    const flags = frameFlags(props.html, props.theme, props.retheme);
    const origin = location.origin && location.origin !== "null" ? location.origin : "*";
    return buildFrameDocument({ html: props.html, showImages: props.images, collapseQuoted: props.collapseQuoted, ...flags }, origin);
  }, [framed, props.html, props.images, props.theme, props.retheme, props.collapseQuoted]);
  // The frame says so when the cleaned body has nothing to show (a frameset-only body, say).
  const [emptySource, setEmptySource] = useState<string | null>(null);
  const blocked = remote && !props.images;
  if (!built || emptySource === built.source) return <TextBody text={props.text} collapseQuoted={props.collapseQuoted} find={props.find} />;
  return (
    <div class="message-body">
      {blocked && (
        <button type="button" class="show-images" onClick={props.onShowImages}>
          {SHOW_IMAGES_LABEL}
        </button>
      )}
      <FramedBody source={built.source} find={props.find} onFind={props.onFind} onEmpty={setEmptySource} />
    </div>
  );
}

interface FrameMessage {
  __veltrin: string;
  [field: string]: unknown;
}

export interface FramedBodyProps {
  source: string;
  find: FindRequest | null;
  onFind?: MessageBodyProps["onFind"];
  onEmpty?: (source: string) => void;
}

export function FramedBody({ source, find, onFind, onEmpty }: FramedBodyProps) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [sizing, setSizing] = useState<HeightState>({ height: 120, history: [] });
  const findRef = useRef(find);
  findRef.current = find;

  const postToFrame = (message: FrameMessage) => frame.current?.contentWindow?.postMessage(message, "*");
  const sendWidth = () => frame.current && postToFrame({ __veltrin: "w", w: frame.current.getBoundingClientRect().width });
  const sendFind = () => findRef.current && postToFrame({ __veltrin: "find", q: findRef.current.q, idx: findRef.current.idx });

  useEffect(() => {
    const listener = (event: MessageEvent) => {
      const element = frame.current;
      const data = event.data as FrameMessage | null;
      // Only this frame's own window speaks for it; every other sender is ignored.
      if (!element || event.source !== element.contentWindow || !data || typeof data.__veltrin !== "string") return;
      if (data.__veltrin === "h") setSizing((state) => applyReportedHeight(state, Number(data.h), data.user === true));
      else if (data.__veltrin === "key") replayFrameKey(data as unknown as ForwardedKey);
      else if (data.__veltrin === "link" && typeof data.href === "string") void openLink(data.href);
      else if (data.__veltrin === "find") onFind?.(Number(data.n), Number(data.top), Number(data.mh));
      else if (data.__veltrin === "empty") onEmpty?.(source);
    };
    window.addEventListener("message", listener);
    return () => window.removeEventListener("message", listener);
  }, [onFind, onEmpty, source]);

  useEffect(() => {
    const element = frame.current;
    if (!element || typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => sendWidth());
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    sendFind();
  }, [find?.q, find?.idx]);

  return (
    <iframe
      ref={frame}
      class="body-frame"
      title="message"
      sandbox="allow-scripts"
      srcdoc={source}
      style={{ height: `${sizing.height}px`, width: "100%", border: "0", display: "block", overflow: sizing.height >= MAX_HEIGHT ? "auto" : "hidden" }}
      onLoad={() => {
        setSizing({ height: 120, history: [] });
        sendWidth();
        sendFind();
      }}
    />
  );
}

export function TextBody({ text: whole, collapseQuoted, find }: { text: string; collapseQuoted: boolean; find: FindRequest | null }) {
  const [signatureShown, setSignatureShown] = useState(false);
  const { text, leftOut } = boundedText(whole);
  const shown = collapseQuoted ? cutQuote(text) : text;
  const rest = leftOut > 0 && <div class="body-left-out">The rest of this message, {Math.ceil(leftOut / 1024)} KB more, is too long to show here.</div>;
  if (find && find.q)
    return (
      <div class="body-text" dir="auto">
        {markMatches(shown, find)}
        {rest}
      </div>
    );
  const lines = shown.split("\n");
  const start = signatureStart(shown);
  const head = start > 0 ? lines.slice(0, start).join("\n") : shown;
  const tail = start > 0 ? lines.slice(start).join("\n") : "";
  return (
    <div class="body-text" dir="auto">
      <Linked text={head} />
      {tail &&
        (signatureShown ? (
          <>
            {"\n"}
            <Linked text={tail} />
          </>
        ) : (
          <button type="button" class="signature-toggle" title="Show the signature" onClick={() => setSignatureShown(true)}>
            ···
          </button>
        ))}
      {rest}
    </div>
  );
}

function Linked({ text }: { text: string }) {
  return (
    <>
      {linkify(text).map((run, index) =>
        run.href ? (
          <a
            key={index}
            href={run.href}
            onClick={(event) => {
              event.preventDefault();
              void openLink(run.href as string);
            }}
          >
            {run.text}
          </a>
        ) : (
          run.text
        ),
      )}
    </>
  );
}

function markMatches(text: string, find: FindRequest) {
  const parts: Array<string | preact.JSX.Element> = [];
  const lower = text.toLowerCase();
  const needle = find.q.toLowerCase();
  let from = 0;
  let count = 0;
  for (let at = lower.indexOf(needle); at >= 0 && count < 500; at = lower.indexOf(needle, at + needle.length), count += 1) {
    parts.push(text.slice(from, at));
    parts.push(
      <mark key={at} class={count === find.idx ? "find-active" : undefined}>
        {text.slice(at, at + needle.length)}
      </mark>,
    );
    from = at + needle.length;
  }
  parts.push(text.slice(from));
  return parts;
}
