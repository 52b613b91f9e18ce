// The settings routes the boot gate and the wizard call.
import { setEditionFromSettings } from "../shell";
import type { GlobalConfigText, WizardMeta } from "./wizardModel";

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly body: Record<string, unknown>,
  ) {
    super(typeof body.error === "string" ? body.error : `HTTP ${status}`);
    this.name = "ApiError";
  }
}

async function apiFetch<T>(path: string, init?: RequestInit): Promise<T> {
  const res = await fetch(path, init);
  if (!res.ok) {
    let body: Record<string, unknown> = {};
    try {
      const parsed: unknown = await res.json();
      if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) body = parsed as Record<string, unknown>;
    } catch {
      // not JSON
    }
    throw new ApiError(res.status, body);
  }
  return (await res.json()) as T;
}

export async function getSettings(): Promise<WizardMeta> {
  const meta = await apiFetch<WizardMeta>("/api/settings");
  setEditionFromSettings(meta);
  return meta;
}

export const getGlobalConfig = (): Promise<GlobalConfigText> => apiFetch("/api/config?scope=global");

export interface SaveReply {
  path: string;
  backup: string | null;
  sha256: string;
}

export const putGlobalConfig = (text: string, base: string | null): Promise<SaveReply> =>
  apiFetch("/api/config", {
    method: "PUT",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ scope: "global", text, base_sha256: base }),
  });
