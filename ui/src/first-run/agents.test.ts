import { describe, expect, it } from "vitest";

import { agentLine, connectLabel, installCommand, missingCard, readStatus, type AgentStatus } from "./agents";

const missing: AgentStatus = { loggedIn: false, error: "claude is not installed (looked in Homebrew, /usr/local, ~/.local/bin and PATH)" };
const codexMissing: AgentStatus = { loggedIn: false, error: "codex is not installed (looked in Homebrew, /usr/local, ~/.local/bin and PATH)" };
const signedOut: AgentStatus = { loggedIn: false, error: "Not logged in" };
const signedIn: AgentStatus = { loggedIn: true, email: "sam@example.com", subscriptionType: "pro" };

describe("agent status records", () => {
  it("reads the JSON text, and turns a failed call or a bad text into a not-signed-in record", () => {
    expect(readStatus({ ok: '{"loggedIn":true,"email":"sam@example.com","subscriptionType":"max"}' })).toMatchObject({ loggedIn: true, email: "sam@example.com", subscriptionType: "max" });
    expect(readStatus({ ok: '{"authMethod":"Logged in using ChatGPT","error":null,"loggedIn":true}' })).toMatchObject({ loggedIn: true, authMethod: "Logged in using ChatGPT" });
    expect(readStatus({ error: missing.error as string })).toEqual({ loggedIn: false, error: missing.error });
    expect(readStatus({ ok: "not json" })).toMatchObject({ loggedIn: false });
    expect(readStatus({ ok: "null" })).toMatchObject({ loggedIn: false });
    // A record that says signed in only loosely is not signed in.
    expect(readStatus({ ok: '{"loggedIn":"yes"}' }).loggedIn).toBe(false);
  });
});

describe("first-run texts", () => {
  it.each([
    ["claude", null, null, "Connect Gmail"],
    ["claude", signedIn, null, "Connect Gmail"],
    ["claude", signedOut, codexMissing, "Connect Gmail"],
    ["claude", missing, { loggedIn: true, authMethod: "Logged in using ChatGPT" }, "Switch to Codex or install Claude Code"],
    ["claude", missing, { loggedIn: false, error: "Not logged in" }, "Switch to Codex or install Claude Code"],
    ["claude", missing, codexMissing, "Install Claude Code to continue"],
    ["codex", codexMissing, missing, "Install Codex to continue"],
  ] as const)("connect label for %s with %j / %j", (provider, mine, theirs, label) => {
    expect(connectLabel(provider, mine, theirs)).toBe(label);
  });

  it.each([
    ["claude", null, "…"],
    ["claude", signedIn, "Claude Code connected as sam@example.com (pro) — sorting, drafts and ask are on."],
    ["claude", { loggedIn: true, email: "sam@example.com" }, "Claude Code connected as sam@example.com — sorting, drafts and ask are on."],
    ["claude", missing, "Claude Code isn't installed on this machine — see the card below."],
    ["codex", signedOut, "Sign in to Codex to sort your mail, draft replies and ask questions of it."],
  ] as const)("agent line for %s with %j", (provider, mine, line) => {
    expect(agentLine(provider, mine)).toBe(line);
  });

  it("titles the missing-agent card by whether the other agent is there", () => {
    expect(missingCard("claude", signedOut)).toEqual({
      title: "Claude Code isn't installed — Codex is",
      detail: "Codex is installed on this machine. Use it for this account, or install Claude Code below.",
    });
    expect(missingCard("codex", missing).title).toBe("No coding agent found");
    expect(missingCard("codex", null).title).toBe("No coding agent found");
  });

  it("gives the platform's install command", () => {
    expect(installCommand("claude", "Mozilla/5.0 (X11; Linux x86_64)")).toContain("install.sh");
    expect(installCommand("claude", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)")).toContain("install.ps1");
  });
});
