// Opening a link from a message body: `mailto:` goes to the composer, web and phone links to the
// default handler through the host's opener, anything else does nothing. Failures become toasts.
import { dispatch } from "../actions";
import type { ActionRecord } from "../state-types";

// Records the body renderer sends that the controller's catalogue does not carry yet (asked for in the notes).
export type BodyAction =
  | { t: "compose.mailto"; url: string }
  | { t: "link.open"; url: string }
  | { t: "toast.show"; text: string; ms: number };

export type LinkKind = "mailto" | "external" | "ignored";

export function linkKind(href: string): LinkKind {
  const scheme = /^\s*([a-z][a-z0-9+.-]*):/i.exec(href)?.[1]?.toLowerCase();
  if (scheme === "mailto") return "mailto";
  if (scheme === "http" || scheme === "https" || scheme === "tel") return "external";
  return "ignored";
}

const ERROR_TOAST_MS = 6000;

function sendBody(action: BodyAction): Promise<void> {
  return dispatch(action as unknown as ActionRecord);
}

function toast(text: string): void {
  sendBody({ t: "toast.show", text, ms: ERROR_TOAST_MS }).catch((error: unknown) => console.warn("toast not shown:", error));
}

export async function openLink(href: string): Promise<void> {
  const kind = linkKind(href);
  if (kind === "ignored") return;
  if (kind === "mailto") {
    let url: URL;
    try {
      url = new URL(href.trim());
    } catch {
      return; // a mailto: link that cannot be read does nothing
    }
    try {
      await sendBody({ t: "compose.mailto", url: url.href });
    } catch {
      toast("Couldn't open that address");
    }
    return;
  }
  try {
    await sendBody({ t: "link.open", url: href.trim() });
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    toast(`Couldn't open that link: ${message.slice(0, 90)}`);
  }
}
