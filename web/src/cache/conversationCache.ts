// The offline copy of what this browser has seen: the last conversation list
// of every origin (a machine reached through the agent program) and the last
// idle snapshot of a few opened conversations. Every failure is swallowed:
// the client works without the cache.
import type { AppStateJson, ConversationSummaryWire } from "../wire";
import { readSnapshot } from "../connection/snapshot";

export const DB_NAME = "corvane-conversation-cache";
const DB_VERSION = 1;
const LISTS = "origin_lists";
const CONTENT = "content";
const META = "meta";
const ROSTER_KEY = "authenticated_roster";

export const MAX_ENTRIES = 20;
export const MAX_TOTAL_SIZE = 24 * 1024 * 1024;
export const MAX_ENTRY_SIZE = 8 * 1024 * 1024;

export interface RosterDevice {
  id: string;
  name: string;
}

export interface OpenedContent {
  state: AppStateJson;
  origin: string;
}

interface ContentRecord {
  key: string;
  state: AppStateJson;
  origin: string;
  ts: number;
}

export interface ConversationCache {
  saveOriginList(origin: string, rows: ConversationSummaryWire[]): Promise<void>;
  getOriginList(origin: string): Promise<ConversationSummaryWire[] | undefined>;
  listOrigins(): Promise<string[]>;
  clearOrigin(origin: string): Promise<void>;
  saveAuthenticatedRoster(devices: RosterDevice[]): Promise<void>;
  getAuthenticatedRoster(): Promise<RosterDevice[] | undefined>;
  saveOpenedContent(profile: string, convo: string, origin: string, state: AppStateJson): Promise<void>;
  getOpenedContent(profile: string, convo: string): Promise<OpenedContent | undefined>;
  clearOriginContent(origin: string): Promise<void>;
  purgeOrigin(origin: string): Promise<void>;
  purgeCloud(): Promise<void>;
  close(): void;
  /** False when the browser has no IndexedDB or the database would not open. */
  isOpen(): Promise<boolean>;
}

export const isCloudOrigin = (origin: string): boolean => origin.startsWith("cloud://");

/** A snapshot as shown or stored offline: nothing in it may look busy. */
export function sanitizeSnapshot(state: AppStateJson): AppStateJson {
  return { ...state, is_running: false, command_running: false, status_message: null };
}

export const isIdleSnapshot = (state: AppStateJson): boolean => !state.is_running && !state.command_running;

// Sizes are counted in UTF-16 code units of the JSON text, which is what
// String.length gives.
const snapshotSize = (state: AppStateJson): number => JSON.stringify(state).length;

/**
 * Which stored records survive saving one of `newSize` under `newKey`: the
 * oldest go first until fewer than MAX_ENTRIES remain and the total fits.
 */
export function keptAfterSave<T extends { key: string; ts: number; size: number }>(
  records: T[],
  newKey: string,
  newSize: number,
): T[] {
  const kept = records.filter((r) => r.key !== newKey).sort((a, b) => a.ts - b.ts);
  while (kept.length >= MAX_ENTRIES) kept.shift();
  let total = kept.reduce((sum, r) => sum + r.size, 0);
  while (kept.length > 0 && total + newSize > MAX_TOTAL_SIZE) total -= kept.shift()!.size;
  return kept;
}

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function done(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error);
  });
}

function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const req = factory.open(DB_NAME, DB_VERSION);
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains(LISTS)) db.createObjectStore(LISTS);
      if (!db.objectStoreNames.contains(CONTENT)) {
        db.createObjectStore(CONTENT, { keyPath: "key" }).createIndex("origin", "origin", { unique: false });
      }
      if (!db.objectStoreNames.contains(META)) db.createObjectStore(META);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
    req.onblocked = () => reject(new Error("blocked"));
  });
}

function parseJson(text: unknown): unknown {
  if (typeof text !== "string") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export interface CacheOptions {
  /** The browser's IndexedDB; absent in browsers without one. */
  indexedDB?: IDBFactory;
  now?: () => number;
}

/** Opens lazily on first use; every later call shares that one opening. */
export function createConversationCache(options: CacheOptions = {}): ConversationCache {
  const factory = "indexedDB" in options ? options.indexedDB : globalThis.indexedDB;
  const now = options.now ?? Date.now;
  let opening: Promise<IDBDatabase | null> | undefined;
  const db = (): Promise<IDBDatabase | null> => {
    opening ??= factory ? openDatabase(factory).catch(() => null) : Promise.resolve(null);
    return opening;
  };

  // Runs one operation on the open database; no database or any failure
  // gives the fallback.
  async function use<T>(fallback: T, op: (d: IDBDatabase) => Promise<T>): Promise<T> {
    try {
      const d = await db();
      return d ? await op(d) : fallback;
    } catch {
      return fallback;
    }
  }

  async function deleteContentOf(d: IDBDatabase, matches: (origin: string) => boolean): Promise<void> {
    const tx = d.transaction(CONTENT, "readwrite");
    const store = tx.objectStore(CONTENT);
    const records = (await request(store.getAll())) as ContentRecord[];
    for (const r of records) if (matches(r.origin)) store.delete(r.key);
    await done(tx);
  }

  const cache: ConversationCache = {
    saveOriginList: (origin, rows) =>
      use(undefined, async (d) => {
        const tx = d.transaction(LISTS, "readwrite");
        tx.objectStore(LISTS).put(JSON.stringify(rows), origin);
        await done(tx);
      }),

    getOriginList: (origin) =>
      use(undefined, async (d) => {
        const text = await request(d.transaction(LISTS).objectStore(LISTS).get(origin));
        const rows = parseJson(text);
        return Array.isArray(rows) ? (rows as ConversationSummaryWire[]) : undefined;
      }),

    listOrigins: () =>
      use([] as string[], async (d) => {
        const keys = await request(d.transaction(LISTS).objectStore(LISTS).getAllKeys());
        return keys.filter((k): k is string => typeof k === "string");
      }),

    clearOrigin: (origin) =>
      use(undefined, async (d) => {
        const tx = d.transaction(LISTS, "readwrite");
        tx.objectStore(LISTS).delete(origin);
        await done(tx);
      }),

    saveAuthenticatedRoster: (devices) =>
      use(undefined, async (d) => {
        const tx = d.transaction(META, "readwrite");
        tx.objectStore(META).put(JSON.stringify(devices), ROSTER_KEY);
        await done(tx);
      }),

    getAuthenticatedRoster: () =>
      use(undefined as RosterDevice[] | undefined, async (d) => {
        const list = parseJson(await request(d.transaction(META).objectStore(META).get(ROSTER_KEY)));
        if (!Array.isArray(list)) return undefined;
        return list.filter(
          (e): e is RosterDevice =>
            typeof e === "object" && e !== null && typeof e.id === "string" && typeof e.name === "string",
        );
      }),

    saveOpenedContent: (profile, convo, origin, snapshot) =>
      use(undefined, async (d) => {
        if (!isIdleSnapshot(snapshot)) return;
        const state = sanitizeSnapshot(snapshot);
        const key = JSON.stringify([profile, convo]);
        const size = snapshotSize(state);
        if (size > MAX_ENTRY_SIZE) return;
        const stored = (await request(d.transaction(CONTENT).objectStore(CONTENT).getAll())) as ContentRecord[];
        const sized = stored.map((r) => ({ key: r.key, ts: r.ts, size: snapshotSize(r.state), record: r }));
        const kept = keptAfterSave(sized, key, size);
        const tx = d.transaction(CONTENT, "readwrite");
        const store = tx.objectStore(CONTENT);
        store.clear();
        for (const k of kept) store.put(k.record);
        store.put({ key, state, origin, ts: now() } satisfies ContentRecord);
        await done(tx);
      }),

    getOpenedContent: (profile, convo) =>
      use(undefined as OpenedContent | undefined, async (d) => {
        const key = JSON.stringify([profile, convo]);
        const r = (await request(d.transaction(CONTENT).objectStore(CONTENT).get(key))) as ContentRecord | undefined;
        if (!r || typeof r.state !== "object" || r.state === null) return undefined;
        // Stored by an older page, perhaps: read like a snapshot from the server.
        return { state: sanitizeSnapshot(readSnapshot(r.state)), origin: r.origin };
      }),

    clearOriginContent: (origin) =>
      use(undefined, async (d) => {
        const tx = d.transaction(CONTENT, "readwrite");
        const store = tx.objectStore(CONTENT);
        const keys = await request(store.index("origin").getAllKeys(origin));
        for (const k of keys) store.delete(k);
        await done(tx);
      }),

    purgeOrigin: async (origin) => {
      await cache.clearOrigin(origin);
      await cache.clearOriginContent(origin);
    },

    purgeCloud: () =>
      use(undefined, async (d) => {
        const tx = d.transaction([META, LISTS], "readwrite");
        tx.objectStore(META).delete(ROSTER_KEY);
        const lists = tx.objectStore(LISTS);
        const origins = await request(lists.getAllKeys());
        for (const o of origins) if (typeof o === "string" && isCloudOrigin(o)) lists.delete(o);
        await done(tx);
        await deleteContentOf(d, isCloudOrigin);
      }),

    close: () => {
      void opening?.then((d) => d?.close());
    },

    isOpen: () => db().then((d) => d !== null),
  };
  return cache;
}

let shared: ConversationCache | undefined;

/** The page's one cache. */
export function conversationCache(): ConversationCache {
  shared ??= createConversationCache();
  return shared;
}

/** The cloud state as far as the cache follows it. */
export interface CloudStateForCache {
  state: string;
  devices?: RosterDevice[];
  trust_error?: string | null;
}

/**
 * Drops the copies of cloud devices that left the account, and all cloud
 * copies after signing out or when this device was revoked.
 */
export async function followCloudState(cache: ConversationCache, cloud: CloudStateForCache): Promise<void> {
  if (cloud.state === "active") {
    const current = cloud.devices ?? [];
    const ids = new Set(current.map((d) => d.id));
    for (const gone of (await cache.getAuthenticatedRoster()) ?? []) {
      if (!ids.has(gone.id)) await cache.purgeOrigin(`cloud://${gone.id}`);
    }
    await cache.saveAuthenticatedRoster(current);
  } else if (cloud.state === "logged_out" || (cloud.state === "trust" && cloud.trust_error === "revoked")) {
    await cache.purgeCloud();
  }
}

/** A profile as the snapshot's catalog lists it; only `machine` matters here. */
export interface CatalogProfile {
  name: string;
  machine?: string | null;
}

/**
 * The origin a conversation of `profile` is cached under: the machine the
 * conversation list named for it, else what its catalog entry's machine
 * says (an address, a device of the cloud account), else the profile itself.
 */
export function originOfProfile(
  profile: string,
  listedMachines: ReadonlyMap<string, string>,
  catalog: readonly CatalogProfile[],
  cloudDevices: readonly { id: string; slug: string }[],
): string {
  const listed = listedMachines.get(profile);
  if (listed !== undefined) return listed;
  const machine = catalog.find((p) => p.name === profile)?.machine;
  if (!machine) return profile;
  if (machine.includes("://")) return machine;
  const device = cloudDevices.find((d) => d.slug === machine);
  return device ? `cloud://${device.id}` : profile;
}
