// The names and arguments of everything the page may call over the bridge: the host's commands,
// `ready`, and the controller's calls. The host's command table is the authority; its tests read
// this file and docs/bridge.md and fail when either differs from the table, so keep one command a
// line in the form below.

import type { Json } from "./bridge";

export interface Statement {
  query: string;
  values: Json[];
}

type NoArguments = Record<string, never>;

export interface BridgeCommands {
  sql_batch: { db: string; statements: Statement[] };
  log_write: { line: string };
  have_tool: { name: string };
  cache_read: { key: string };
  cache_write: { key: string; dataB64: string; capBytes: number };
  cache_stats: NoArguments;
  cache_clear: NoArguments;
  secret_set: { key: string; value: string };
  secret_get: { key: string };
  secret_delete: { key: string };
  oauth_wait: { port: number };
  restart_app: NoArguments;
  claude_status: { configDir?: string | null };
  claude_login: { configDir?: string | null };
  claude_prompt: { model: string; system: string; prompt: string; schema?: string | null; configDir?: string | null };
  codex_status: { configDir?: string | null };
  codex_prompt: { model: string; system: string; prompt: string; schema?: string | null; configDir?: string | null };
  resolve_host: { host: string };
  save_download: { name: string; dataB64: string; expectedSize?: number | null; dest?: string | null; mime?: string | null };
  open_download: { path: string };
  read_document: { how: string; name: string; dataB64: string };
  ready: NoArguments;
  dispatch: { action: Json };
  "state.snapshot": NoArguments;
}

export type CommandName = keyof BridgeCommands;
