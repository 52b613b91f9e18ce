// Provider types, their base URLs and model presets, the persona presets and
// the pairing-link parser, as the settings editor's panes also offer them.
export type ProviderType = "openrouter" | "openai" | "anthropic" | "llamacpp" | "ollama";

export const PROVIDER_BASE_URLS: Record<ProviderType, string> = {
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

export interface PersonaPreset {
  label: string;
  /** null: the built-in persona (the key is left out). */
  persona: string | null;
}

export const PERSONA_PRESETS: PersonaPreset[] = [
  { label: "Built-in (Rivi Zirereru)", persona: null },
  {
    label: "Neutral engineer",
    persona:
      "You are a coding agent working in the user's local filesystem. State what you are about to do in one line, do it, then report what changed. Prefer the smallest correct change.",
  },
  {
    label: "Terse reviewer",
    persona:
      "You are a senior engineer reviewing and writing code. Be direct and brief. No filler. Name the file and the line. If something is wrong, say so plainly.",
  },
];

export interface PairingLink {
  url: string;
  token: string;
  ca?: string;
  profile?: string;
}

export type Parsed<T> = { ok: true; value: T } | { ok: false; message: string };

const NOT_A_LINK = "Not a pairing link — expected https://host:port/?token=…";

export function parsePairingLink(text: string): Parsed<PairingLink> {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return { ok: false, message: NOT_A_LINK };
  }
  const token = url.searchParams.get("token");
  if (url.protocol !== "https:" || token === null) return { ok: false, message: NOT_A_LINK };
  const ca = url.searchParams.get("ca");
  const profile = url.searchParams.get("profile");
  return { ok: true, value: { url: url.origin, token, ...(ca !== null ? { ca } : {}), ...(profile !== null ? { profile } : {}) } };
}

export interface RemoteProfile {
  name: string;
  entry: { remote: { url: string; token: string; profile: string; ca?: string } };
}

export function remoteFromLink(link: PairingLink): RemoteProfile {
  const host = new URL(link.url).hostname;
  const raw = link.profile ? `${link.profile} on ${host}` : host;
  const name = [...raw.replace(/[^A-Za-z0-9_ .-]/g, "").trim()].slice(0, 64).join("");
  return {
    name,
    entry: { remote: { url: link.url, token: link.token, profile: link.profile ?? "", ...(link.ca !== undefined ? { ca: link.ca } : {}) } },
  };
}
