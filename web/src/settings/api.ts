// The client of the settings routes: the snapshot, the configuration texts,
// the draft check, the save with its base digest, and the pairing links.
// Every call goes through apiFetch, so a non-2xx reply is always an ApiError.

import { setEditionFromSettings } from "../shell/environment";

export type Scope = "global" | "repo";

/** One configuration problem as the server reports it. */
export interface ConfigError {
  file: Scope;
  path: (string | number)[];
  message: string;
}

export interface McpStatus {
  name: string;
  state: string;
}

export interface SettingsMeta {
  needs_setup: boolean;
  legacy_layout: boolean;
  migrate_error: string | null;
  global_path: string;
  repo_path: string;
  repo_exists: boolean;
  builtin_tools: string[];
  tab_names: string[];
  skills: string[];
  builtin_persona: string;
  mcp_status: McpStatus[];
  boot: { edition?: string; token_source?: string; bind?: string; tls?: boolean };
  facts: { os?: string; exe_path?: string; data_dir?: string; version?: string; install?: unknown; arch?: string };
  [key: string]: unknown;
}

export interface ConfigText {
  scope: Scope;
  path: string;
  exists: boolean;
  text: string;
  sha256: string | null;
}

export interface ValidateOk {
  ok: true;
  restart_required: string[];
  warnings: string[];
}

export interface ValidateProblems {
  error: string;
  errors: ConfigError[];
}

export type ValidateResult = ValidateOk | ValidateProblems;

export const isValidateOk = (v: ValidateResult | null | undefined): v is ValidateOk =>
  !!v && (v as ValidateOk).ok === true;

export interface SaveReply {
  path: string;
  backup: string | null;
  sha256: string;
  restart_required: string[];
  applies_on_next_new: boolean;
}

export class ApiError extends Error {
  readonly status: number;
  readonly body: Record<string, unknown>;
  constructor(status: number, body: unknown) {
    const b = body && typeof body === "object" && !Array.isArray(body) ? (body as Record<string, unknown>) : {};
    super(typeof b.error === "string" ? b.error : `HTTP ${status}`);
    this.name = "ApiError";
    this.status = status;
    this.body = b;
  }
}

/** A failure's message, or the fallback when it has none. */
export function messageOf(e: unknown, fallback: string): string {
  return e instanceof Error && e.message ? e.message : fallback;
}

export async function apiFetch<T>(url: string, init?: RequestInit): Promise<T> {
  const res = await fetch(url, { credentials: "same-origin", ...init });
  const text = await res.text();
  let body: unknown = {};
  try {
    body = text ? JSON.parse(text) : {};
  } catch {
    if (res.ok) throw new Error(`HTTP ${res.status}: the reply is not JSON`);
    body = {};
  }
  if (!res.ok) throw new ApiError(res.status, body);
  return body as T;
}

const withConvo = (body: Record<string, unknown>, convo?: string | null) =>
  convo ? { ...body, convo } : body;

const jsonInit = (method: string, body: unknown): RequestInit => ({
  method,
  headers: { "content-type": "application/json" },
  body: JSON.stringify(body),
});

// The page-wide edition follows every snapshot; a listener may follow too.
let editionListener: ((edition: string) => void) | null = null;
export function onEditionFromSettings(listener: ((edition: string) => void) | null): void {
  editionListener = listener;
}

export async function getSettings(convo?: string | null): Promise<SettingsMeta> {
  const url = convo ? `/api/settings?convo=${encodeURIComponent(convo)}` : "/api/settings";
  const raw = await apiFetch<unknown>(url);
  setEditionFromSettings(raw);
  const meta = normaliseMeta(raw);
  if (meta.boot.edition) editionListener?.(meta.boot.edition);
  return meta;
}

export function getConfig(scope: Scope, convo?: string | null): Promise<ConfigText> {
  const q = new URLSearchParams({ scope });
  if (convo) q.set("convo", convo);
  return apiFetch<ConfigText>(`/api/config?${q.toString()}`);
}

export function validateConfig(scope: Scope, text: string, convo?: string | null): Promise<ValidateResult> {
  return apiFetch<ValidateResult>("/api/config/validate", jsonInit("POST", withConvo({ scope, text }, convo)));
}

export function putConfig(scope: Scope, text: string, base: string | null, convo?: string | null): Promise<SaveReply> {
  return apiFetch<SaveReply>("/api/config", jsonInit("PUT", withConvo({ scope, text, base_sha256: base }, convo)));
}

export function getPairing(): Promise<unknown> {
  return apiFetch<unknown>("/api/pairing");
}

/** The route client as one value, so the view can be given a fake. */
export interface SettingsApi {
  getSettings: typeof getSettings;
  getConfig: typeof getConfig;
  validateConfig: typeof validateConfig;
  putConfig: typeof putConfig;
}

export const settingsApi: SettingsApi = { getSettings, getConfig, validateConfig, putConfig };

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const text = (v: unknown, d = ""): string => (typeof v === "string" ? v : d);
const obj = (v: unknown): Record<string, unknown> =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

// Malformed server data never stops the editor: wrong-typed fields become
// their empty defaults.
export function normaliseMeta(raw: unknown): SettingsMeta {
  const m = obj(raw);
  const boot = obj(m.boot);
  return {
    ...m,
    needs_setup: m.needs_setup === true,
    legacy_layout: m.legacy_layout === true,
    migrate_error: typeof m.migrate_error === "string" ? m.migrate_error : null,
    global_path: text(m.global_path),
    repo_path: text(m.repo_path),
    repo_exists: m.repo_exists === true,
    builtin_tools: texts(m.builtin_tools),
    tab_names: texts(m.tab_names),
    skills: texts(m.skills),
    builtin_persona: text(m.builtin_persona),
    mcp_status: (Array.isArray(m.mcp_status) ? m.mcp_status : [])
      .map(obj)
      .filter((s) => typeof s.name === "string")
      .map((s) => ({ name: s.name as string, state: text(s.state) })),
    boot: { ...boot, edition: typeof boot.edition === "string" ? boot.edition : undefined,
      token_source: typeof boot.token_source === "string" ? boot.token_source : undefined },
    facts: obj(m.facts) as SettingsMeta["facts"],
  };
}
