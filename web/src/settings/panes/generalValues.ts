// What the General pane derives from the web server's settings: the access
// kind and port of a bind address, the launch command they amount to, fresh
// tokens, and the pairing reply and link it offers to other devices.
export const DEFAULT_PORT = 7823;

export type AccessKind = "local" | "lan";

/** The host of a bind address: inside leading brackets, else before the last colon. */
export function bindHost(bind: string): string {
  if (bind.startsWith("[")) {
    const end = bind.indexOf("]");
    return end < 0 ? bind.slice(1) : bind.slice(1, end);
  }
  const colon = bind.lastIndexOf(":");
  return colon < 0 ? bind : bind.slice(0, colon);
}

export function accessKind(bind: string | undefined | null): AccessKind {
  if (!bind) return "local";
  const host = bindHost(bind);
  return host === "localhost" || host === "::1" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host) ? "local" : "lan";
}

export function bindPort(bind: string | undefined | null): number {
  const m = /:(\d+)$/.exec(bind ?? "");
  if (!m) return DEFAULT_PORT;
  const port = Number(m[1]);
  return port >= 1 && port <= 65535 ? port : DEFAULT_PORT;
}

export const bindFor = (kind: AccessKind, current: string | undefined | null): string =>
  `${kind === "local" ? "127.0.0.1" : "0.0.0.0"}:${bindPort(current)}`;

export const launchPreview = (bind: string, tls: boolean, tokenKnown: boolean): string =>
  `corvane --bind ${bind}${tls ? " --tls" : ""}${tokenKnown ? " --token ••••" : ""}`;

/** 16 random bytes as 32 lowercase hexadecimal characters. */
export function generateToken(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export type PairingState = { kind: "available"; links: string[] } | { kind: "unavailable"; reason: "loopback_bind" | "no_tls" };

export function pairingState(reply: unknown): PairingState {
  const r = (typeof reply === "object" && reply !== null ? reply : {}) as { Available?: { links?: unknown }; Unavailable?: { reason?: unknown } };
  if (typeof r.Available === "object" && r.Available !== null && Array.isArray(r.Available.links)) {
    return { kind: "available", links: r.Available.links.filter((l): l is string => typeof l === "string") };
  }
  const reason = typeof r.Unavailable === "object" && r.Unavailable !== null ? r.Unavailable.reason : undefined;
  return { kind: "unavailable", reason: reason === "loopback_bind" ? "loopback_bind" : "no_tls" };
}

export const UNAVAILABLE_TEXT: Record<"loopback_bind" | "no_tls", string> = {
  loopback_bind: "Phones can't reach a loopback address — set general.web.bind to 0.0.0.0:7823.",
  no_tls: "Turn on general.web.tls first — the mobile app connects over HTTPS only.",
};

/** What a link line shows: its origin only, so the token stays off the screen. */
export function linkOrigin(link: string): string {
  try {
    return new URL(link).origin;
  } catch {
    return "(unparseable link)";
  }
}

/**
 * The link offered for a profile. The name is percent-encoded: profile names
 * may hold blanks and other characters that would break the query.
 */
export const offeredLink = (first: string, profile: string): string => `${first}&profile=${encodeURIComponent(profile)}`;

/** Local profiles of a document's `profiles` map: those whose `remote` is absent or null. */
export function localProfiles(profiles: unknown): string[] {
  if (typeof profiles !== "object" || profiles === null || Array.isArray(profiles)) return [];
  return Object.entries(profiles as Record<string, unknown>)
    .filter(([, entry]) => !(typeof entry === "object" && entry !== null && (entry as { remote?: unknown }).remote != null))
    .map(([name]) => name);
}

/**
 * Which access token the running server asks for and where it lives: the
 * server always asks for one, a local bind included. `source` is the boot
 * facts' token_source; `saved` whether the file holds general.web.token.
 */
export function tokenInUse(source: string | undefined, saved: boolean): string {
  switch (source) {
    case "cli":
      return "In use: the token given with --token when the server started.";
    case "env":
      return "In use: the token in CORVANE_WEB_TOKEN when the server started.";
    case "config":
      return "In use: general.web.token from config.yaml (this field).";
    default:
      return saved
        ? "In use until a restart: the token kept in web-access-token in Corvane's data folder; this one takes over after."
        : "In use: the token kept in web-access-token in Corvane's data folder (made on the first start).";
  }
}
