// The System pane's requests and what it shows of their replies.
import type { Tone } from "../controls";

/**
 * The pane's own fetch: a JSON body goes with its content type; a non-2xx
 * reply fails with the body's `error` text, else "HTTP {status}".
 */
export async function systemFetch(method: string, path: string, body?: unknown, fetcher: typeof fetch = fetch): Promise<unknown> {
  const init: RequestInit = { method, credentials: "same-origin" };
  if (body !== undefined) {
    init.headers = { "content-type": "application/json" };
    init.body = JSON.stringify(body);
  }
  const res = await fetcher(path, init);
  const text = await res.text();
  let parsed: unknown = undefined;
  try {
    parsed = text === "" ? undefined : JSON.parse(text);
  } catch {
    if (res.ok) throw new Error(`HTTP ${res.status}: the reply is not JSON`);
  }
  if (!res.ok) {
    const error = (parsed as { error?: unknown } | undefined)?.error;
    throw new Error(typeof error === "string" && error !== "" ? error : `HTTP ${res.status}`);
  }
  return parsed;
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

export interface ServiceReport {
  manager: string;
  installed: boolean;
  run_state: string;
  notes: string[];
}

export function serviceReportOf(reply: unknown): ServiceReport {
  const r = (typeof reply === "object" && reply !== null ? reply : {}) as Record<string, unknown>;
  return { manager: str(r.manager), installed: r.installed === true, run_state: str(r.run_state), notes: texts(r.notes) };
}

/** "installed → /h/.local/bin/corvane · note" */
export function installResultText(reply: unknown): string {
  const r = (typeof reply === "object" && reply !== null ? reply : {}) as Record<string, unknown>;
  const notes = texts(r.notes);
  return `${str(r.action).replaceAll("_", " ")} → ${str(r.target)}${notes.length > 0 ? ` · ${notes.join(" · ")}` : ""}`;
}

export interface InstallRow {
  target: string;
  badge: { tone: Tone; text: string } | null;
}

/** The "Install to" row, or null without a text `target`. */
export function installRowOf(install: unknown): InstallRow | null {
  const i = (typeof install === "object" && install !== null ? install : {}) as { target?: unknown; path?: unknown };
  if (typeof i.target !== "string") return null;
  const p = (typeof i.path === "object" && i.path !== null ? i.path : {}) as { status?: unknown; by?: unknown; hint?: unknown };
  let badge: InstallRow["badge"] = null;
  if (p.status === "on_path") badge = { tone: "green", text: "on PATH" };
  else if (p.status === "shadowed") badge = { tone: "amber", text: `shadowed by ${str(p.by)}` };
  else if (p.status === "absent") badge = { tone: "amber", text: typeof p.hint === "string" && p.hint !== "" ? `not on PATH — ${p.hint}` : "not on PATH" };
  return { target: i.target, badge };
}
