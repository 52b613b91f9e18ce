// The first-run wizard as plain values: its mode, steps and checks, the
// configuration it writes and the masked text the review shows.
import { parse as parseWritten, stringify } from "yaml";
import type { ConfigText, SettingsMeta } from "../settings/api";
import { parsePairingLink, remoteFromLink } from "../settings/profileModel";
import { BASE_URLS, type ProviderType } from "../settings/providerData";

export type RemoteProfile = ReturnType<typeof remoteFromLink>;

/** What the wizard reads of the settings snapshot. */
export type WizardMeta = Partial<Pick<SettingsMeta, "needs_setup" | "legacy_layout" | "migrate_error" | "global_path" | "boot" | "facts">>;

/** The global configuration text as the configuration route sends it. */
export type GlobalConfigText = Pick<ConfigText, "path" | "exists" | "text" | "sha256">;

export type InstallPathWire = { status: "on_path" } | { status: "shadowed"; by: string } | { status: "absent"; hint?: string };

/** The install facts' standing on PATH, or null when the snapshot has none or a malformed one. */
export function installPathOf(install: unknown): InstallPathWire | null {
  const path = (install as { path?: unknown } | null | undefined)?.path;
  if (typeof path !== "object" || path === null) return null;
  const p = path as { status?: unknown; by?: unknown; hint?: unknown };
  if (p.status === "on_path") return { status: "on_path" };
  if (p.status === "shadowed" && typeof p.by === "string") return { status: "shadowed", by: p.by };
  if (p.status === "absent") return typeof p.hint === "string" ? { status: "absent", hint: p.hint } : { status: "absent" };
  return null;
}

export type WizardMode = "restart_pending" | "guided" | "ready";

export function wizardMode(meta: WizardMeta, global: GlobalConfigText): WizardMode {
  if (!meta.needs_setup) return "ready";
  return global.exists && !meta.legacy_layout ? "restart_pending" : "guided";
}

export type Edition = "full" | "local";
export const editionOf = (meta: WizardMeta): Edition => (meta.boot?.edition === "local" ? "local" : "full");

export type Step = "welcome" | "provider" | "agent" | "web" | "review" | "connect";
export type WizardPath = "provider" | "connect";

export const STEP_TITLES: Record<Step, string> = {
  welcome: "Welcome",
  provider: "Provider & model",
  agent: "Your first agent",
  web: "Web access",
  review: "Review",
  connect: "Connect to a server",
};

export function stepsFor(path: WizardPath, edition: Edition): Step[] {
  if (path === "connect") return ["welcome", "connect", "review"];
  return edition === "local" ? ["welcome", "provider", "agent", "review"] : ["welcome", "provider", "agent", "web", "review"];
}

export const PROVIDER_TYPES: { type: ProviderType; label: string }[] = [
  { type: "openrouter", label: "OpenRouter" },
  { type: "openai", label: "OpenAI" },
  { type: "anthropic", label: "Anthropic" },
  { type: "llamacpp", label: "llama.cpp" },
  { type: "ollama", label: "Ollama" },
];
const NEEDS_KEY = new Set<ProviderType>(["openrouter", "openai", "anthropic"]);

export interface WizardModel {
  name: string;
  alias: string;
  max_tokens: number;
}

export interface WizardForm {
  provider: { type: ProviderType; name: string; base_url?: string; api_key?: string; models: WizardModel[] };
  agent: { model: string; persona: string | null; subagents: boolean };
  web: { access: "local" | "lan"; token: string | null };
}

export const initialForm = (): WizardForm => ({
  provider: { type: "openrouter", name: "openrouter", models: [] },
  agent: { model: "", persona: null, subagents: false },
  web: { access: "local", token: null },
});

/** A type change also moves the base URL and, while it still follows the type, the name. */
export function withProviderType(form: WizardForm, type: ProviderType): WizardForm {
  const p = form.provider;
  return {
    ...form,
    provider: {
      ...p,
      type,
      base_url: type === "openrouter" ? undefined : BASE_URLS[type],
      name: p.name === p.type ? type : p.name,
    },
  };
}

export function providerProblems(form: WizardForm): string[] {
  const out: string[] = [];
  const p = form.provider;
  if (NEEDS_KEY.has(p.type) && (p.api_key ?? "").trim() === "") out.push(`An API key is required for ${p.type}.`);
  if (p.models.length === 0) out.push("Add at least one model.");
  return out;
}

export const LAN_TOKEN_PROBLEM = "A LAN bind requires a token — generate one, or switch back to local only.";

export const webProblems = (form: WizardForm): string[] =>
  form.web.access === "lan" && (form.web.token ?? "").trim() === "" ? [LAN_TOKEN_PROBLEM] : [];

export function stepProblems(step: Step, form: WizardForm, link: string): string[] {
  if (step === "provider") return providerProblems(form);
  if (step === "web") return webProblems(form);
  if (step === "connect") {
    const parsed = parsePairingLink(link);
    return "error" in parsed ? [parsed.error] : [];
  }
  return [];
}

/** The chosen alias when it is still declared, else the first one. */
export function agentModel(form: WizardForm): string {
  const aliases = form.provider.models.map((m) => m.alias);
  return aliases.includes(form.agent.model) ? form.agent.model : (aliases[0] ?? "");
}

export const profileNameFor = (edition: Edition): string => (edition === "local" ? "On this phone" : "default");
export const HELPER_PROMPT = "Take focused sub-tasks and report back.";

function providerConfigValue(form: WizardForm, edition: Edition): Record<string, unknown> {
  const p = form.provider;
  const apiKey = (p.api_key ?? "").trim();
  const baseUrl = (p.base_url ?? "").trim();
  const main: Record<string, unknown> = { model: agentModel(form) };
  if (form.agent.persona !== null) main.persona = form.agent.persona;
  if (form.agent.subagents) main.subagents = { helper: { prompt: HELPER_PROMPT } };
  const value: Record<string, unknown> = {
    providers: [
      {
        name: p.name,
        type: p.type,
        ...(apiKey !== "" ? { api_key: apiKey } : {}),
        ...(baseUrl !== "" && p.type !== "openrouter" ? { base_url: baseUrl } : {}),
        models: p.models.map((m) => ({ name: m.name, alias: m.alias, max_tokens: m.max_tokens })),
      },
    ],
    mcps: [],
    profiles: { [profileNameFor(edition)]: { agents: { main } } },
  };
  if (edition === "full") {
    const lan = form.web.access === "lan";
    const token = (form.web.token ?? "").trim();
    value.general = { web: { bind: lan ? "0.0.0.0:7823" : "127.0.0.1:7823", ...(lan && token !== "" ? { token } : {}) } };
  }
  return value;
}

export type WrittenConfig =
  | { path: "provider"; text: string; secrets: string[] }
  | { path: "connect"; text: string; secrets: string[]; remote: RemoteProfile };

export function providerConfig(form: WizardForm, edition: Edition): WrittenConfig {
  const secrets = [form.provider.api_key ?? ""];
  if (edition === "full" && form.web.access === "lan") secrets.push(form.web.token ?? "");
  return { path: "provider", text: stringify(providerConfigValue(form, edition)), secrets: cleanSecrets(secrets) };
}

/** Null while the link does not parse. */
export function connectConfig(link: string): WrittenConfig | null {
  const parsed = parsePairingLink(link);
  if ("error" in parsed) return null;
  const remote = remoteFromLink(parsed);
  return { path: "connect", text: stringify({ profiles: { [remote.name]: remote.entry } }), secrets: cleanSecrets([parsed.token]), remote };
}

const cleanSecrets = (secrets: string[]): string[] => secrets.map((s) => s.trim()).filter((s) => s !== "");

export const MASK = "••••••••";

/**
 * The text the review shows: every secret replaced wherever it occurs. The
 * text is parsed and every string in it masked before it is written again,
 * so a secret that the writer quoted, escaped or folded is caught too; a
 * last pass over the text catches what is left.
 */
export function maskedText(written: WrittenConfig): string {
  const secrets = [...written.secrets].sort((a, b) => b.length - a.length);
  if (secrets.length === 0) return written.text;
  const maskString = (s: string) => secrets.reduce((acc, secret) => acc.split(secret).join(MASK), s);
  const walk = (v: unknown): unknown => {
    if (typeof v === "string") return maskString(v);
    if (Array.isArray(v)) return v.map(walk);
    if (typeof v === "object" && v !== null) return Object.fromEntries(Object.entries(v).map(([k, x]) => [maskString(k), walk(x)]));
    return v;
  };
  return maskString(stringify(walk(parseWritten(written.text))));
}

export const UNCONFIGURED = "Corvane isn't configured yet — no provider or model is set up.";
export const LEGACY = "Corvane couldn't migrate your old config";

export function installPathText(path: InstallPathWire | null): string {
  if (!path) return "unknown";
  if (path.status === "on_path") return "on PATH";
  if (path.status === "shadowed") return `shadowed by ${path.by}`;
  return path.hint ? `not on PATH — ${path.hint}` : "not on PATH";
}

/** The message of a refused save, with the server's problems when it gave any. */
export function finishError(e: unknown): string {
  const message = e instanceof Error ? e.message : String(e);
  const body = (e as { body?: { errors?: unknown } } | null)?.body;
  const problems = Array.isArray(body?.errors)
    ? body.errors.map((p) => (typeof p === "object" && p !== null && typeof (p as { message?: unknown }).message === "string" ? (p as { message: string }).message : null)).filter((m): m is string => m !== null)
    : [];
  return problems.length > 0 ? `${message}: ${problems.join("; ")}` : message;
}
