// The first-run screen, shown while no Google sign-in is stored: what the app asks for, the connect
// button (Enter anywhere connects), the state of the agent CLI with its login, the missing-agent
// card, and the note start-up passed in. The sign-in itself runs in the controller (`connect`);
// once it succeeds the boot slice says signed in and the main window takes over.
import { useEffect, useState } from "preact/hooks";

import {
  agentLine,
  asProvider,
  billingNote,
  claudeLoginFailure,
  connectLabel,
  docsLink,
  installCommand,
  installed,
  missingCard,
  notInstalled,
  otherProvider,
  providerName,
  readStatus,
  STILL_MISSING,
  type AgentStatus,
  type Provider,
} from "../first-run/agents";
import { callHost } from "../host-calls";
import { state } from "../state";
import { Key, Named } from "./icons";
import { send } from "./send";
import { Mark } from "./top-bar";

type Probes = Record<Provider, AgentStatus | null>;

const ASKS: { title: string; detail: string; asked: boolean }[] = [
  { title: "Read your mail", detail: "To sort it into streams and summarize threads.", asked: true },
  { title: "Write drafts", detail: "Replies are drafted, never sent without you.", asked: true },
  { title: "Read your calendar", detail: "To know when you're free before offering times.", asked: true },
  { title: "Send on your behalf", detail: "Not requested. Sending always takes your keystroke.", asked: false },
  { title: "Contacts and Drive", detail: "Not requested.", asked: false },
];

function configDir(prefs: Record<string, unknown>, provider: Provider): string | null {
  const dirs = prefs.configDirs;
  if (dirs === null || typeof dirs !== "object") return null;
  const dir = (dirs as Record<string, unknown>)[provider];
  return typeof dir === "string" && dir !== "" ? dir : null;
}

async function probe(provider: Provider, dir: string | null): Promise<AgentStatus> {
  try {
    return readStatus({ ok: await callHost(`${provider}_status`, { configDir: dir }) });
  } catch (error) {
    return readStatus({ error: error instanceof Error ? error.message : String(error) });
  }
}

function MissingCard({ provider, probes, onCheck, stillMissing }: { provider: Provider; probes: Probes; onCheck: () => void; stillMissing: boolean }) {
  const other = otherProvider(provider);
  const card = missingCard(provider, probes[other]);
  const otherThere = installed(probes[other]) === true;
  const platform = typeof navigator === "undefined" ? "" : navigator.userAgent;
  return (
    <section class="first-card agent-missing" aria-label={card.title}>
      <h2 class="first-title">{card.title}</h2>
      <p class="first-text">{card.detail}</p>
      {otherThere && (
        <div class="first-use">
          <button type="button" class="quiet-button" onClick={() => send({ t: "settings.change", changes: { provider: other } })}>
            Use {providerName(other)} instead <span class="first-aside">no install</span>
          </button>
          <span class="first-aside">{billingNote(other)}</span>
        </div>
      )}
      <div class="first-providers" role="radiogroup" aria-label="AI backend">
        {(["claude", "codex"] as Provider[]).map((each) => {
          const there = installed(probes[each]);
          return (
            <button
              type="button"
              role="radio"
              aria-checked={each === provider}
              class={`first-provider${each === provider ? " on" : ""}`}
              onClick={() => send({ t: "settings.change", changes: { provider: each } })}
            >
              <span class="first-provider-name">{providerName(each)}</span>
              <span class="first-aside">{there === null ? "" : there ? "installed" : "not found"}</span>
            </button>
          );
        })}
      </div>
      <code class="first-command">{installCommand(provider, platform)}</code>
      <p class="first-aside">{billingNote(provider)}</p>
      <div class="first-buttons">
        <button type="button" class="quiet-button" onClick={onCheck}>
          Check again
        </button>
        <a class="quiet-button" href={docsLink(provider)} target="_blank" rel="noopener noreferrer">
          Install instructions
        </a>
      </div>
      {stillMissing && <p class="first-aside first-checked">{STILL_MISSING}</p>}
    </section>
  );
}

export function FirstRun() {
  const boot = state.boot.value;
  const prefs = state.settings.value.prefs;
  const provider = asProvider(prefs.provider);
  const [probes, setProbes] = useState<Probes>({ claude: null, codex: null });
  const [stillMissing, setStillMissing] = useState(false);
  const [login, setLogin] = useState<{ waiting: boolean; error: string | null }>({ waiting: false, error: null });
  const claudeDir = configDir(prefs, "claude");
  const codexDir = configDir(prefs, "codex");

  const probeBoth = async (): Promise<Probes> => {
    const [claude, codex] = await Promise.all([probe("claude", claudeDir), probe("codex", codexDir)]);
    const next = { claude, codex };
    setProbes(next);
    return next;
  };
  useEffect(() => {
    void probeBoth();
  }, [claudeDir, codexDir]);

  const mine = probes[provider];
  const missing = notInstalled(mine);
  const busy = boot.connecting || login.waiting;
  const connect = () => {
    if (missing || busy) return;
    send({ t: "connect" });
  };
  const checkAgain = () => {
    setStillMissing(false);
    setProbes({ claude: null, codex: null });
    void probeBoth().then((next) => setStillMissing(notInstalled(next[provider])));
  };
  const signInToClaude = () => {
    if (busy) return;
    setLogin({ waiting: true, error: null });
    callHost("claude_login", { configDir: claudeDir })
      .then(() => setLogin({ waiting: false, error: null }))
      .catch((error: unknown) => setLogin({ waiting: false, error: claudeLoginFailure(error instanceof Error ? error.message : String(error)) }))
      .then(() => probeBoth());
  };

  // Enter anywhere connects, unless a control of its own has the focus.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Enter" || event.isComposing || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest("button:not(.first-connect), a, input, textarea, select, [contenteditable]")) return;
      event.preventDefault();
      connect();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  });

  return (
    <main class="shell first-run-screen" dir="auto">
      <section class="first-card first-main" aria-labelledby="first-name">
        <div class="first-brand">
          <Mark />
          <h1 id="first-name" class="first-name">
            Veltrin
          </h1>
        </div>
        <p class="first-text">Your mail, sorted into streams and answered from the keyboard. Connect an account to begin.</p>
        <h2 class="first-label">What Veltrin asks for</h2>
        <ul class="first-asks">
          {ASKS.map((ask) => (
            <li class={`first-ask${ask.asked ? " on" : ""}`}>
              <span class="first-ask-mark" aria-label={ask.asked ? "asked" : "not asked"}>
                {ask.asked ? <Named name="check" size={14} /> : "—"}
              </span>
              <span class="first-ask-title">{ask.title}</span>
              <span class="first-ask-detail">{ask.detail}</span>
            </li>
          ))}
        </ul>
        <button type="button" class="primary-button first-connect" aria-disabled={missing || busy} onClick={connect}>
          {boot.connecting ? "Waiting for Google…" : connectLabel(provider, mine, probes[otherProvider(provider)])}
          {!boot.connecting && <Key>↵</Key>}
        </button>
      </section>
      {boot.connectError && (
        <p class="first-error" role="alert">
          {boot.connectError}
        </p>
      )}
      <p class="first-note">Mail is indexed on this device. Revoke access at any time from your Google account, or from Settings here.</p>
      <div class="first-agent">
        <span class="first-agent-line">{agentLine(provider, mine)}</span>
        {provider === "claude" && mine !== null && !mine.loggedIn && !missing && (
          <button type="button" class="small-button" onClick={signInToClaude} disabled={login.waiting}>
            {login.waiting ? "Waiting for browser…" : "Sign in to Claude"}
          </button>
        )}
      </div>
      {login.error && (
        <p class="first-error" role="alert">
          {login.error}
        </p>
      )}
      {missing && <MissingCard provider={provider} probes={probes} onCheck={checkAgain} stillMissing={stillMissing} />}
      {boot.firstRunNote && (
        <p class="first-startup-note" role="status">
          {boot.firstRunNote}
        </p>
      )}
    </main>
  );
}
