// The agent CLIs as the first-run screen shows them: their names, how to install them, and the
// texts drawn from a probe's status record. Pure functions; the screen does the probing.

export type Provider = "claude" | "codex";

// What `claude_status` / `codex_status` answer (as JSON text), or the failure of the call.
export interface AgentStatus {
  loggedIn: boolean;
  error?: string | null;
  email?: string | null;
  subscriptionType?: string | null;
  authMethod?: string | null;
}

interface ProviderFacts {
  name: string;
  billing: string;
  install: string;
  installWindows: string;
  docs: string;
}

// The install commands and documentation pages are configuration: the vendors' own instructions.
const PROVIDERS: Record<Provider, ProviderFacts> = {
  claude: {
    name: "Claude Code",
    billing: "Billed per token to the Anthropic account the CLI signs in to.",
    install: "curl -fsSL https://claude.ai/install.sh | bash",
    installWindows: "irm https://claude.ai/install.ps1 | iex",
    docs: "https://docs.anthropic.com/en/docs/claude-code/setup",
  },
  codex: {
    name: "Codex",
    billing: "Included in a ChatGPT Plus, Pro or Business plan. The CLI signs in with ChatGPT.",
    install: "npm install -g @openai/codex",
    installWindows: "npm install -g @openai/codex",
    docs: "https://developers.openai.com/codex/cli",
  },
};

export function asProvider(value: unknown): Provider {
  return value === "codex" ? "codex" : "claude";
}

export function otherProvider(provider: Provider): Provider {
  return provider === "claude" ? "codex" : "claude";
}

export function providerName(provider: Provider): string {
  return PROVIDERS[provider].name;
}

export function billingNote(provider: Provider): string {
  return PROVIDERS[provider].billing;
}

export function installCommand(provider: Provider, platform: string): string {
  return /windows/i.test(platform) ? PROVIDERS[provider].installWindows : PROVIDERS[provider].install;
}

export function docsLink(provider: Provider): string {
  return PROVIDERS[provider].docs;
}

// The record a probe answered: the parsed JSON text, or { loggedIn: false, error } when the call
// or the parse failed.
export function readStatus(answer: { ok: unknown } | { error: string }): AgentStatus {
  if ("error" in answer) return { loggedIn: false, error: answer.error };
  try {
    const record: unknown = typeof answer.ok === "string" ? JSON.parse(answer.ok) : answer.ok;
    if (record === null || typeof record !== "object") return { loggedIn: false, error: "the status is not a record" };
    const fields = record as Record<string, unknown>;
    const text = (value: unknown) => (typeof value === "string" ? value : null);
    return {
      loggedIn: fields.loggedIn === true,
      error: text(fields.error),
      email: text(fields.email),
      subscriptionType: text(fields.subscriptionType),
      authMethod: text(fields.authMethod),
    };
  } catch (error) {
    return { loggedIn: false, error: error instanceof Error ? error.message : String(error) };
  }
}

export function notInstalled(status: AgentStatus | null): boolean {
  return status !== null && !status.loggedIn && (status.error ?? "").includes("not installed");
}

// Whether the CLI is there at all (signed in or not); null until probed.
export function installed(status: AgentStatus | null): boolean | null {
  return status === null ? null : !notInstalled(status);
}

// The connect button's label.
export function connectLabel(provider: Provider, mine: AgentStatus | null, theirs: AgentStatus | null): string {
  if (!notInstalled(mine)) return "Connect Gmail";
  const other = otherProvider(provider);
  if (installed(theirs) === true) return `Switch to ${providerName(other)} or install ${providerName(provider)}`;
  return `Install ${providerName(provider)} to continue`;
}

// The agent line under the card; "…" while the chosen provider is being probed.
export function agentLine(provider: Provider, mine: AgentStatus | null): string {
  const name = providerName(provider);
  if (mine === null) return "…";
  if (mine.loggedIn) {
    const who = mine.email ?? mine.authMethod ?? "";
    const plan = mine.subscriptionType ? ` (${mine.subscriptionType})` : "";
    return `${name} connected as ${who}${plan} — sorting, drafts and ask are on.`;
  }
  if (notInstalled(mine)) return `${name} isn't installed on this machine — see the card below.`;
  return `Sign in to ${name} to sort your mail, draft replies and ask questions of it.`;
}

// The missing-agent card's title and text.
export function missingCard(provider: Provider, theirs: AgentStatus | null): { title: string; detail: string } {
  const name = providerName(provider);
  const otherName = providerName(otherProvider(provider));
  if (installed(theirs) === true) {
    return {
      title: `${name} isn't installed — ${otherName} is`,
      detail: `${otherName} is installed on this machine. Use it for this account, or install ${name} below.`,
    };
  }
  return {
    title: "No coding agent found",
    detail: "Every AI feature runs through a coding agent on this machine. Install either one, then check again.",
  };
}

export const STILL_MISSING = "Checked just now — still not finding it. Install it, then check again; no relaunch needed.";

export function claudeLoginFailure(message: string): string {
  return `Claude login failed: ${message} — run \`claude auth login\` in a terminal instead.`;
}
