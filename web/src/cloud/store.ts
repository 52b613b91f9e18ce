// The page-wide cloud store: it follows this machine's cloud state through
// the server's state stream and posts the user's cloud actions, one at a
// time. The first subscriber starts it (an availability probe, then the
// stream); the last one leaving stops it.

export type LoggedOutReason = "never" | "expired" | "signed_out";
export type TrustErrorName = "genesis_mismatch" | "fork" | "revoked" | "chain_invalid" | "seed_store_error" | "forgotten";

export interface CloudDevice {
  id: string;
  name: string;
  platform: string;
  online: boolean | null;
  slug: string;
  self: boolean;
}

export interface CloudRequest {
  letter_id: string;
  device_id: string;
  name: string;
  platform: string;
  sas: string[];
  expires_at: number;
}

/** `secrets_file`: where the identity is kept when no keyring could be used. */
export type CloudSnapshot = { last_login_error: string | null; secrets_file?: string } & (
  | { state: "disabled" }
  | { state: "logged_out"; reason: LoggedOutReason }
  | { state: "connecting"; attempt: number; last_error: string | null }
  | { state: "pending"; empty_account: boolean; rejected: boolean; sas: string[] | null }
  | { state: "active"; devices: CloudDevice[]; requests: CloudRequest[] }
  | { state: "trust"; trust_error: TrustErrorName }
);

export interface CloudStoreState {
  snapshot: CloudSnapshot | null;
  available: boolean;
  busy: boolean;
  error: string | null;
  error_code: string | null;
  dismissed: ReadonlySet<string>;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string";
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isBool = (v: unknown): v is boolean => typeof v === "boolean";
const isSas = (v: unknown): v is string[] => Array.isArray(v) && v.length === 6 && v.every(isText);

function isDevice(v: unknown): v is CloudDevice {
  return (
    isObj(v) && isText(v.id) && isText(v.name) && isText(v.platform) && isText(v.slug) && isBool(v.self) && (v.online === null || isBool(v.online))
  );
}

function isRequest(v: unknown): v is CloudRequest {
  return isObj(v) && isText(v.letter_id) && isText(v.device_id) && isText(v.name) && isText(v.platform) && isSas(v.sas) && isNum(v.expires_at);
}

/** The state JSON as the client accepts it, or null when anything is off. */
export function parseSnapshot(v: unknown): CloudSnapshot | null {
  if (!isObj(v)) return null;
  const error = v.last_login_error;
  if (error !== null && !isText(error)) return null;
  if (v.secrets_file !== undefined && !isText(v.secrets_file)) return null;
  const base = { last_login_error: error, ...(isText(v.secrets_file) ? { secrets_file: v.secrets_file } : {}) };
  switch (v.state) {
    case "disabled":
      return { ...base, state: "disabled" };
    case "logged_out":
      if (v.reason !== "never" && v.reason !== "expired" && v.reason !== "signed_out") return null;
      return { ...base, state: "logged_out", reason: v.reason };
    case "connecting":
      if (!isNum(v.attempt) || (v.last_error !== null && !isText(v.last_error))) return null;
      return { ...base, state: "connecting", attempt: v.attempt, last_error: v.last_error };
    case "pending":
      if (!isBool(v.empty_account) || !isBool(v.rejected) || (v.sas !== null && !isSas(v.sas))) return null;
      return { ...base, state: "pending", empty_account: v.empty_account, rejected: v.rejected, sas: v.sas };
    case "active":
      if (!Array.isArray(v.devices) || !v.devices.every(isDevice) || !Array.isArray(v.requests) || !v.requests.every(isRequest)) return null;
      return { ...base, state: "active", devices: v.devices, requests: v.requests };
    case "trust": {
      const names: readonly unknown[] = ["genesis_mismatch", "fork", "revoked", "chain_invalid", "seed_store_error", "forgotten"];
      if (!names.includes(v.trust_error)) return null;
      return { ...base, state: "trust", trust_error: v.trust_error as TrustErrorName };
    }
    default:
      return null;
  }
}

/** What the store reaches the server through; tests pass their own. */
export interface CloudTransport {
  fetch: typeof fetch;
  /** None where the browser has no server-sent events. */
  eventSource: ((url: string) => EventSource) | null;
}

const browserTransport = (): CloudTransport => ({
  fetch: (...args) => fetch(...args),
  eventSource: typeof EventSource === "undefined" ? null : (url) => new EventSource(url),
});

export class CloudStore {
  private state: CloudStoreState = { snapshot: null, available: true, busy: false, error: null, error_code: null, dismissed: new Set() };
  private readonly listeners = new Set<() => void>();
  private source: EventSource | null = null;
  private generation = 0;
  private probed = false;
  private readonly snapshotListeners = new Set<(s: CloudSnapshot) => void>();

  constructor(private readonly transport: CloudTransport = browserTransport()) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    if (this.listeners.size === 1) this.start();
    return () => {
      if (!this.listeners.delete(listener)) return;
      if (this.listeners.size === 0) this.stop();
    };
  };

  getSnapshot = (): CloudStoreState => this.state;

  /** Told every accepted snapshot (the offline cache follows them). */
  onSnapshot(listener: (s: CloudSnapshot) => void): () => void {
    this.snapshotListeners.add(listener);
    return () => this.snapshotListeners.delete(listener);
  }

  /** Posts one action; its reply's JSON (null when not JSON), or undefined while another runs. */
  act = async (url: string, body?: unknown): Promise<unknown> => {
    if (this.state.busy) return undefined;
    this.set({ busy: true, error: null, error_code: null });
    let failed = false;
    try {
      // Always declared as JSON: the server takes no other posts.
      const reply = await this.transport.fetch(url, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const json: unknown = await reply.json().catch(() => null);
      if (!reply.ok) {
        const message = isObj(json) && isText(json.message) ? json.message : `HTTP ${reply.status}`;
        const code = isObj(json) && isText(json.error) ? json.error : null;
        failed = true;
        this.set({ error: message, error_code: code });
        throw new Error(message);
      }
      return json;
    } catch (e) {
      if (!failed) this.set({ error: e instanceof Error ? e.message : String(e) });
      throw e;
    } finally {
      this.set({ busy: false });
    }
  };

  dismiss = (letterId: string) => {
    if (this.state.dismissed.has(letterId)) return;
    this.set({ dismissed: new Set([...this.state.dismissed, letterId]) });
  };

  undismiss = (letterId: string) => {
    if (!this.state.dismissed.has(letterId)) return;
    const next = new Set(this.state.dismissed);
    next.delete(letterId);
    this.set({ dismissed: next });
  };

  private set(patch: Partial<CloudStoreState>) {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  private start() {
    if (this.probed) {
      if (this.state.available) this.open();
      return;
    }
    const generation = this.generation;
    this.transport
      .fetch("/api/cloud/state")
      .then((reply) => {
        if (generation !== this.generation) return;
        this.probed = true;
        if (reply.status === 404) {
          this.set({ available: false });
          return;
        }
        this.set({ available: true });
        this.open();
      })
      .catch(() => {
        if (generation === this.generation) this.open();
      });
  }

  private stop() {
    this.generation += 1;
    this.source?.close();
    this.source = null;
  }

  private open() {
    if (this.source || !this.transport.eventSource) return;
    const source = this.transport.eventSource("/api/cloud/events");
    source.addEventListener("state", (e) => {
      let parsed: unknown;
      try {
        parsed = JSON.parse((e as MessageEvent<string>).data);
      } catch {
        return;
      }
      const snapshot = parseSnapshot(parsed);
      if (!snapshot) return;
      this.set({ snapshot });
      for (const l of [...this.snapshotListeners]) l(snapshot);
    });
    this.source = source;
  }
}

/** The request to ask about: not postponed, not expired, expiring first. */
export function requestToShow(requests: readonly CloudRequest[], dismissed: ReadonlySet<string>, now: number): CloudRequest | null {
  let shown: CloudRequest | null = null;
  for (const r of requests) {
    if (dismissed.has(r.letter_id) || r.expires_at <= now) continue;
    if (!shown || r.expires_at < shown.expires_at) shown = r;
  }
  return shown;
}

export const cloudStore = new CloudStore();
