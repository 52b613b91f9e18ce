// Provider types with the base URL a type change writes, the model presets
// offered per type, and the MCP transports and auth kinds.

export const PROVIDER_TYPES = ["openrouter", "openai", "anthropic", "llamacpp", "ollama"] as const;
export type ProviderType = (typeof PROVIDER_TYPES)[number];

export const BASE_URLS: Record<ProviderType, string> = {
  openrouter: "https://openrouter.ai/api/v1",
  openai: "https://api.openai.com/v1",
  anthropic: "https://api.anthropic.com",
  llamacpp: "http://127.0.0.1:8080",
  ollama: "http://127.0.0.1:11434",
};

export interface ModelPreset {
  name: string;
  alias: string;
  max_tokens: number;
}

export const MODEL_PRESETS: Record<ProviderType, ModelPreset[]> = {
  openrouter: [
    { name: "anthropic/claude-sonnet-4.5", alias: "sonnet", max_tokens: 8192 },
    { name: "google/gemini-2.5-flash", alias: "flash", max_tokens: 8192 },
    { name: "openai/gpt-5", alias: "gpt5", max_tokens: 8192 },
  ],
  openai: [
    { name: "gpt-5", alias: "gpt5", max_tokens: 8192 },
    { name: "gpt-4o-mini", alias: "mini", max_tokens: 4096 },
  ],
  anthropic: [
    { name: "claude-sonnet-4-5", alias: "sonnet", max_tokens: 8192 },
    { name: "claude-haiku-4-5", alias: "haiku", max_tokens: 4096 },
  ],
  llamacpp: [{ name: "local-model", alias: "local", max_tokens: 4096 }],
  ollama: [
    { name: "qwen2.5-coder:14b", alias: "coder", max_tokens: 4096 },
    { name: "llama3.2:3b", alias: "llama", max_tokens: 4096 },
  ],
};

export const CACHING_MODES = ["auto", "auto_1h", "manual", "off"] as const;

export const MCP_TYPES = ["stdio", "streamable-http", "sse"] as const;
export const MCP_AUTH_KINDS = ["none", "bearer", "oauth"] as const;
export type McpAuthKind = (typeof MCP_AUTH_KINDS)[number];

/** A text counts only when it is a non-empty text. */
export const textOf = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);
/** A number counts only when it is finite. */
export const numOf = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

export const providerType = (v: unknown): ProviderType =>
  (PROVIDER_TYPES as readonly string[]).includes(v as string) ? (v as ProviderType) : "openrouter";

/**
 * The extra_params text as typed: empty removes the key, a JSON object is
 * written, anything else is refused with the field's message.
 */
export function parseExtraParams(text: string): { value: Record<string, unknown> | undefined } | { error: string } {
  if (text.trim() === "") return { value: undefined };
  try {
    const v: unknown = JSON.parse(text);
    if (v && typeof v === "object" && !Array.isArray(v)) return { value: v as Record<string, unknown> };
  } catch {
    // falls through to the refusal
  }
  return { error: "Must be a JSON object." };
}

/** The auth kind of an MCP entry's `auth` value. */
export function authKind(auth: unknown): McpAuthKind {
  if (!auth || typeof auth !== "object" || Array.isArray(auth)) return "none";
  const t = (auth as Record<string, unknown>).type;
  return t === "bearer" ? "bearer" : t === "oauth" ? "oauth" : "none";
}

const strs = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : undefined);

/** The `auth` value written on choosing a kind, keeping what the entry already has. */
export function authForKind(kind: McpAuthKind, current: unknown): unknown {
  const c = current && typeof current === "object" && !Array.isArray(current) ? (current as Record<string, unknown>) : {};
  if (kind === "none") return undefined;
  if (kind === "bearer") return { type: "bearer", ...(textOf(c.token) ? { token: c.token } : {}) };
  return oauthAuth(textOf(c.client_id), textOf(c.client_secret), strs(c.scopes) ?? []);
}

export function bearerAuth(token: string | undefined): unknown {
  return { type: "bearer", ...(token ? { token } : {}) };
}

export function oauthAuth(clientId: string | undefined, clientSecret: string | undefined, scopes: string[]): unknown {
  return {
    type: "oauth",
    ...(clientId ? { client_id: clientId } : {}),
    ...(clientSecret ? { client_secret: clientSecret } : {}),
    scopes,
  };
}

/** The alias options of every provider's models in file order, the first of an alias winning. */
export function aliasOptions(providers: unknown): { alias: string; provider: string; model: string }[] {
  const out: { alias: string; provider: string; model: string }[] = [];
  const seen = new Set<string>();
  for (const p of Array.isArray(providers) ? providers : []) {
    const pr = (p ?? {}) as Record<string, unknown>;
    for (const m of Array.isArray(pr.models) ? pr.models : []) {
      const mo = (m ?? {}) as Record<string, unknown>;
      const alias = textOf(mo.alias);
      if (!alias || seen.has(alias)) continue;
      seen.add(alias);
      out.push({ alias, provider: textOf(pr.name) ?? "", model: textOf(mo.name) ?? "" });
    }
  }
  return out;
}
