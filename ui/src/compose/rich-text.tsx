// The rich text box of the reply box and the compose window: an editable area with the toolbar of
// the ten format commands. It shows the HTML it is given, cleans what it holds after every change
// and reports the cleaned HTML with its text form.
//
// Reporting is collected for a short moment so that a burst of typing costs one report, and is
// sent at once before a key that acts on the text (⌘Enter, ⌘S, Escape) and when the box loses
// the focus, so the controller always has the last text before it sends or saves.
import { useEffect, useRef, useState } from "preact/hooks";

import { FORMAT_CHORDS } from "../keys/model";
import { keyText, onMac } from "../keys/listener";
import { cleanFragment, linkAddress, serialise, textForm, textToBlocks, textToFragment } from "./clean";
import { NOTE_HTML_AS_TEXT, PASTE_HTML_LIMIT, boundText, chooseImages, keepsFormatting } from "./paste";
import { QuietTimer } from "./quiet-timer";

export interface RichTextProps {
  html: string | null;
  text: string;
  placeholder: string;
  autofocus?: boolean;
  focusRequest?: number; // a new number focuses the box with the caret at the end
  onChange: (html: string, text: string) => void;
  label: string;
}

const REPORT_DELAY_MS = 500;
const ACTIVE_DELAY_MS = 120;

type Active = Record<string, boolean>;

function closest(node: Node | null, tag: string, root: HTMLElement): Element | null {
  for (let current = node; current !== null && current !== root; current = current.parentNode) {
    if (current.nodeName === tag) return current as Element;
  }
  return null;
}

// The toolbar's states at a caret from the elements around it: the inline formats of any enclosing
// element, the innermost list's kind, a quote or code anywhere above. These are the tags the
// editor's commands write and the cleaner keeps.
const INLINE_FORMATS: Record<string, string> = { B: "bold", STRONG: "bold", I: "italic", EM: "italic", U: "underline", S: "strikeThrough", STRIKE: "strikeThrough", DEL: "strikeThrough" };

export function activeAt(node: Node | null, root: HTMLElement): Active {
  const active: Active = {
    bold: false,
    italic: false,
    underline: false,
    strikeThrough: false,
    insertUnorderedList: false,
    insertOrderedList: false,
    quote: false,
    code: false,
  };
  let listSeen = false;
  for (let current = node; current !== null && current !== root; current = current.parentNode) {
    const tag = current.nodeName;
    const format = INLINE_FORMATS[tag];
    if (format) active[format] = true;
    else if (tag === "BLOCKQUOTE") active.quote = true;
    else if (tag === "CODE") active.code = true;
    else if ((tag === "UL" || tag === "OL") && !listSeen) {
      listSeen = true;
      active[tag === "UL" ? "insertUnorderedList" : "insertOrderedList"] = true;
    }
  }
  return active;
}

function selectionIn(root: HTMLElement): Range | null {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  return root.contains(range.commonAncestorContainer) ? range : null;
}

function insertFragment(root: HTMLElement, fragment: DocumentFragment, at?: Range | null): void {
  const range = at ?? selectionIn(root);
  if (!range) {
    root.appendChild(fragment);
    return;
  }
  range.deleteContents();
  const last = fragment.lastChild;
  range.insertNode(fragment);
  if (last) {
    const after = document.createRange();
    after.setStartAfter(last);
    after.collapse(true);
    const selection = window.getSelection();
    selection?.removeAllRanges();
    selection?.addRange(after);
  }
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("could not read the image"));
    reader.readAsDataURL(file);
  });
}

async function imagesFragment(files: File[]): Promise<DocumentFragment> {
  const fragment = document.createDocumentFragment();
  for (const file of files) {
    const url = await readAsDataUrl(file);
    const holder = cleanFragment(`<img src="${url.replace(/"/g, "")}">`);
    fragment.appendChild(holder);
  }
  return fragment;
}

// The readable text of markup, from an inert parsed document: nothing in it runs or loads. Only the
// start of the markup is read: the text is cut to the paste limit anyway.
function textOfMarkup(html: string): string {
  const body = new DOMParser().parseFromString(html.slice(0, PASTE_HTML_LIMIT / 2), "text/html").body;
  if (!body) return "";
  body.querySelectorAll("script, style, noscript, template").forEach((element) => element.remove());
  return body.textContent ?? "";
}

// Whether the box shows nothing: no text, no image, no list item. It runs on every typed key, so it
// stops at the first text it finds instead of reading the whole text (textContent would copy all of
// a long reply each time).
export function holdsNothing(root: HTMLElement): boolean {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if ((node as Text).length > 0) return false;
  }
  return root.querySelector("img, li") === null;
}

export function RichText(props: RichTextProps) {
  const box = useRef<HTMLDivElement>(null);
  const shown = useRef<string | null>(null); // the HTML last put in or reported
  // Reports once typing pauses; the action reads the latest `report` of this render.
  const reportSoon = useRef<QuietTimer | null>(null);
  reportSoon.current ??= new QuietTimer(REPORT_DELAY_MS, () => reportNow.current());
  const [empty, setEmpty] = useState(props.text.trim() === "");
  const [active, setActive] = useState<Active>({});
  const [link, setLink] = useState<{ value: string; range: Range | null } | null>(null);
  // What the last paste or drop left out, until the next change.
  const [note, setNote] = useState<string | null>(null);
  const onChange = useRef(props.onChange);
  onChange.current = props.onChange;

  // Content from outside (a restored draft, another thread) replaces what the box shows.
  useEffect(() => {
    const root = box.current;
    if (!root) return;
    const wanted = props.html ?? null;
    if (wanted !== null && wanted === shown.current) return;
    if (wanted === null && shown.current !== null && textForm(root) === props.text) return;
    root.replaceChildren(wanted !== null ? cleanFragment(wanted) : textToBlocks(props.text));
    shown.current = wanted;
    setEmpty(textForm(root).trim() === "");
  }, [props.html, props.text]);

  const focusEnd = () => {
    const root = box.current;
    if (!root) return;
    root.focus();
    const range = document.createRange();
    range.selectNodeContents(root);
    range.collapse(false);
    const selection = window.getSelection();
    selection?.removeAllRanges();
    selection?.addRange(range);
  };

  useEffect(() => {
    if ((props.focusRequest ?? 0) > 0) focusEnd();
  }, [props.focusRequest]);

  useEffect(() => {
    if (props.autofocus) focusEnd();
  }, []);

  const report = () => {
    reportSoon.current?.cancel();
    const root = box.current;
    if (!root) return;
    const cleaned = cleanFragment(root);
    const html = serialise(cleaned);
    const holder = document.createElement("div");
    holder.appendChild(cleaned);
    if (html === shown.current) return;
    shown.current = html;
    onChange.current(html, textForm(holder));
  };

  const reportNow = useRef(report);
  reportNow.current = report;

  const changed = () => {
    const root = box.current;
    if (root) setEmpty(holdsNothing(root));
    reportSoon.current?.poke();
  };

  useEffect(() => () => report(), []);

  // Where the caret was when the editor was last asked: a format switched on there shows until
  // the caret moves.
  const exactAt = useRef<{ node: Node; offset: number } | null>(null);
  // `exact` asks the editor itself, which also knows a format switched on at a collapsed caret
  // before anything is typed; it is used right after a command. A caret at rest reads the tags
  // around it, which costs no layout (each editor query computes the style at the caret again).
  const updateActive = (exact: boolean) => {
    const root = box.current;
    const range = root ? selectionIn(root) : null;
    if (!root || !range) return;
    const at = { node: range.startContainer, offset: range.startOffset };
    if (!exact && range.collapsed && exactAt.current?.node === at.node && exactAt.current.offset === at.offset) return;
    exactAt.current = exact ? at : null;
    const next = activeAt(range.startContainer, root);
    if (exact) {
      for (const name of ["bold", "italic", "underline", "strikeThrough"]) {
        try {
          next[name] = document.queryCommandState(name);
        } catch {
          // An engine without the query keeps what the tags say.
        }
      }
    }
    // A new object each time would draw the toolbar (and diff the box) again on every caret move.
    setActive((previous) => (Object.keys(next).every((name) => previous[name] === next[name]) ? previous : next));
  };

  // The toolbar follows the caret once it rests, not on every typed key.
  const updateActiveNow = useRef(updateActive);
  updateActiveNow.current = updateActive;
  useEffect(() => {
    const settled = new QuietTimer(ACTIVE_DELAY_MS, () => updateActiveNow.current(false));
    const later = () => settled.poke();
    document.addEventListener("selectionchange", later);
    return () => {
      document.removeEventListener("selectionchange", later);
      settled.cancel();
    };
  }, []);

  const run = (command: string) => {
    const root = box.current;
    if (!root) return;
    if (document.activeElement !== root) root.focus();
    const range = selectionIn(root);
    switch (command) {
      case "bold":
      case "italic":
      case "underline":
      case "strikeThrough":
      case "insertUnorderedList":
      case "insertOrderedList":
        document.execCommand(command);
        break;
      case "quote":
        document.execCommand("formatBlock", false, range && closest(range.startContainer, "BLOCKQUOTE", root) ? "div" : "blockquote");
        break;
      case "code": {
        if (!range || range.collapsed) return;
        const code = document.createElement("code");
        code.appendChild(range.extractContents());
        const fragment = document.createDocumentFragment();
        fragment.append(code, document.createTextNode("\u00a0"));
        insertFragment(root, fragment, range);
        break;
      }
      case "link": {
        const anchor = range ? closest(range.startContainer, "A", root) : null;
        setLink({ value: anchor?.getAttribute("href") ?? "", range: range ? range.cloneRange() : null });
        return;
      }
      case "clear":
        document.execCommand("removeFormat");
        document.execCommand("unlink");
        if (range && closest(range.startContainer, "BLOCKQUOTE", root)) document.execCommand("formatBlock", false, "div");
        if (document.queryCommandState("insertUnorderedList")) document.execCommand("insertUnorderedList");
        if (document.queryCommandState("insertOrderedList")) document.execCommand("insertOrderedList");
        break;
      default:
        return;
    }
    changed();
    updateActive(true);
  };

  const applyLink = (value: string) => {
    const root = box.current;
    const saved = link?.range ?? null;
    setLink(null);
    if (!root) return;
    root.focus();
    if (saved) {
      const selection = window.getSelection();
      selection?.removeAllRanges();
      selection?.addRange(saved);
    }
    const address = linkAddress(value);
    if (address === "") {
      document.execCommand("unlink");
    } else if (!/^(https?:|mailto:)/i.test(address)) {
      return;
    } else if (saved && !saved.collapsed) {
      document.execCommand("createLink", false, address);
    } else {
      const anchor = document.createElement("a");
      anchor.setAttribute("href", address);
      anchor.textContent = value.trim();
      const fragment = document.createDocumentFragment();
      fragment.append(anchor, document.createTextNode("\u00a0"));
      insertFragment(root, fragment, saved);
    }
    changed();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const command = event.metaKey || event.ctrlKey;
    // Keys that act on the text see its last state first.
    if ((command && (event.key === "Enter" || event.key.toLowerCase() === "s" || event.key === "Backspace")) || event.key === "Escape") {
      report();
    }
    if (!(onMac() ? event.metaKey : event.ctrlKey) || event.altKey) return;
    const key = event.key.toLowerCase();
    const chord = FORMAT_CHORDS.find((candidate) => candidate.shift === event.shiftKey && (candidate.key === key || candidate.code === event.code));
    if (!chord) return;
    event.preventDefault();
    run(chord.cmd);
  };

  const insertText = (root: HTMLElement, text: string, notes: string[]) => {
    const bounded = boundText(text);
    if (bounded.note) notes.push(bounded.note);
    insertFragment(root, textToFragment(bounded.text));
  };

  const insertImages = (root: HTMLElement, files: File[], at: Range | null) => {
    const { taken, note: left } = chooseImages(files);
    setNote(left);
    void imagesFragment(taken).then((fragment) => {
      insertFragment(root, fragment, at);
      changed();
    });
  };

  const onPaste = (event: ClipboardEvent) => {
    const root = box.current;
    const data = event.clipboardData;
    if (!root || !data) return;
    event.preventDefault();
    const notes: string[] = [];
    const html = data.getData("text/html");
    if (html && keepsFormatting(html)) {
      insertFragment(root, cleanFragment(html));
    } else if (html) {
      // Too large to clean at once: its plain text (the clipboard's own, else the markup read as
      // text by the parser without running or loading anything) goes in instead.
      notes.push(NOTE_HTML_AS_TEXT);
      insertText(root, data.getData("text/plain") || textOfMarkup(html), notes);
    } else {
      const images = Array.from(data.files).filter((file) => file.type.startsWith("image/"));
      if (images.length > 0 && images.length === data.files.length) {
        insertImages(root, images, selectionIn(root)?.cloneRange() ?? null);
        return;
      }
      insertText(root, data.getData("text/plain"), notes);
    }
    changed();
    setNote(notes.length > 0 ? notes.join(" ") : null);
  };

  const onDrop = (event: DragEvent) => {
    const root = box.current;
    const files = Array.from(event.dataTransfer?.files ?? []).filter((file) => file.type.startsWith("image/"));
    if (!root || files.length === 0) return;
    event.preventDefault();
    event.stopPropagation();
    const at = (document as Document & { caretRangeFromPoint?: (x: number, y: number) => Range | null }).caretRangeFromPoint?.(event.clientX, event.clientY) ?? null;
    insertImages(root, files, at && root.contains(at.startContainer) ? at : null);
  };

  return (
    <div class="rich-text">
      <div class="format-bar" role="toolbar" aria-label="Formatting">
        {FORMAT_CHORDS.map((chord) => (
          <>
            <button
              type="button"
              class={`format-button${active[chord.cmd] || (chord.cmd === "link" && link !== null) ? " active" : ""}`}
              title={`${chord.title} · ${keyText(chord.chord)}`}
              aria-label={chord.title}
              aria-pressed={Boolean(active[chord.cmd])}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => run(chord.cmd)}
            >
              <FormatIcon cmd={chord.cmd} />
            </button>
            {(chord.cmd === "strikeThrough" || chord.cmd === "code") && <span class="format-separator" />}
          </>
        ))}
        {link !== null && (
          <span class="link-input">
            <span class="link-label">Link</span>
            <input
              type="text"
              placeholder="https://"
              value={link.value}
              autoFocus
              onInput={(event) => setLink({ ...link, value: (event.currentTarget as HTMLInputElement).value })}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  applyLink(link.value);
                } else if (event.key === "Escape") {
                  event.preventDefault();
                  setLink(null);
                  box.current?.focus();
                }
              }}
            />
          </span>
        )}
      </div>
      <div
        ref={box}
        class={`rich-text-area${empty ? " is-empty" : ""}`}
        contentEditable
        role="textbox"
        aria-multiline="true"
        aria-label={props.label}
        data-placeholder={props.placeholder}
        spellcheck
        onInput={() => {
          if (note !== null) setNote(null);
          changed();
        }}
        onBlur={report}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
        onDrop={onDrop}
      />
      {note !== null && (
        <div class="rich-text-note" role="status">
          {note}
        </div>
      )}
    </div>
  );
}

function FormatIcon({ cmd }: { cmd: string }) {
  switch (cmd) {
    case "bold":
      return <b>B</b>;
    case "italic":
      return <i>I</i>;
    case "underline":
      return <u>U</u>;
    case "strikeThrough":
      return <s>S</s>;
    case "insertUnorderedList":
      return <span>•≡</span>;
    case "insertOrderedList":
      return <span>1≡</span>;
    case "quote":
      return <span>❝</span>;
    case "code":
      return <span class="mono">{"</>"}</span>;
    case "link":
      // Two links of a chain, drawn in the line style of the other icons at the size of the letters.
      return (
        <svg class="icon format-icon" width={14} height={14} viewBox="0 0 16 16" aria-hidden="true">
          <path d="M6.6 9.4 L9.4 6.6 M7.3 4.5 L8.7 3.1 a2.6 2.6 0 0 1 3.7 3.7 L11 8.2 M8.7 11.5 L7.3 12.9 a2.6 2.6 0 0 1 -3.7 -3.7 L5 7.8" />
        </svg>
      );
    default:
      return <span>T̸</span>;
  }
}
