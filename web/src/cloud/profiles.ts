// The profiles the other devices of the cloud account offer, as rows of
// the profile picker: "name@slug" with the device as its machine. Each
// device is asked once per change of the device list; one that does not
// answer is asked again after 2 s, doubling up to 30 s, and at once when
// the page comes back into view.
import { useEffect, useState } from "react";
import type { CatalogEntry } from "../pickers/address";
import { useCloudDevices } from "./hooks";
import type { CloudDevice } from "./store";

export const RETRY_FIRST_MS = 2000;
export const RETRY_MAX_MS = 30000;

export interface DeviceProfilesResult {
  ready: boolean;
  rows: CatalogEntry[];
}

interface Listed {
  name: string;
  color?: string;
}

/** The devices worth asking: not this one, not known to be offline. */
export const askedDevices = (devices: readonly CloudDevice[]): CloudDevice[] => devices.filter((d) => !d.self && d.online !== false);

/** What decides a new round of requests. */
export const devicesKey = (devices: readonly CloudDevice[]): string => devices.map((d) => `${d.id}/${d.slug}/${d.online}`).join(",");

function listed(body: unknown): Listed[] {
  const list = typeof body === "object" && body !== null ? (body as { profiles?: unknown }).profiles : undefined;
  if (!Array.isArray(list)) return [];
  return list
    .filter((p): p is { name: string; color?: unknown } => typeof p === "object" && p !== null && typeof (p as { name?: unknown }).name === "string")
    .map((p) => (typeof p.color === "string" ? { name: p.name, color: p.color } : { name: p.name }));
}

export interface ProfilesDeps {
  fetch: typeof fetch;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (t: unknown) => void;
}

/** One round over one device list; `onRows` hears every changed row list. */
export class DeviceProfiles {
  private readonly abort = new AbortController();
  private readonly collected = new Map<string, Listed[]>();
  private readonly delay = new Map<string, number>();
  private readonly timers = new Map<string, unknown>();
  private readonly failed = new Set<string>();
  private rows: CatalogEntry[] = [];
  private ended = false;

  constructor(
    private readonly devices: readonly CloudDevice[],
    private readonly onRows: (result: DeviceProfilesResult) => void,
    private readonly deps: ProfilesDeps,
  ) {
    if (devices.length === 0) {
      onRows({ ready: true, rows: [] });
      return;
    }
    onRows({ ready: false, rows: [] });
    for (const d of devices) void this.ask(d);
  }

  /** The page is visible again: failed devices are asked now, their delay reset. */
  retryFailed(): void {
    for (const id of [...this.failed]) {
      const device = this.devices.find((d) => d.id === id);
      this.deps.clearTimeout(this.timers.get(id));
      this.timers.delete(id);
      this.delay.delete(id);
      if (device) void this.ask(device);
    }
  }

  end(): void {
    this.ended = true;
    this.abort.abort();
    for (const t of this.timers.values()) this.deps.clearTimeout(t);
    this.timers.clear();
  }

  private async ask(device: CloudDevice): Promise<void> {
    let ok = false;
    let body: unknown = null;
    try {
      const reply = await this.deps.fetch(`/api/cloud/devices/${device.id}/profiles`, { signal: this.abort.signal });
      ok = reply.ok;
      if (ok) body = await reply.json().catch(() => null);
    } catch {
      ok = false;
    }
    if (this.ended) return;
    if (ok) {
      this.collected.set(device.id, listed(body));
      this.failed.delete(device.id);
      this.delay.delete(device.id);
      this.deps.clearTimeout(this.timers.get(device.id));
      this.timers.delete(device.id);
      this.publish();
      return;
    }
    this.failed.add(device.id);
    const wait = this.delay.get(device.id) ?? RETRY_FIRST_MS;
    this.delay.set(device.id, Math.min(wait * 2, RETRY_MAX_MS));
    this.timers.set(
      device.id,
      this.deps.setTimeout(() => {
        this.timers.delete(device.id);
        void this.ask(device);
      }, wait),
    );
  }

  private publish() {
    const rows: CatalogEntry[] = [];
    for (const d of this.devices) {
      for (const p of this.collected.get(d.id) ?? []) {
        const row: CatalogEntry = { name: `${p.name}@${d.slug}`, origin: "remote", overrides_global: false, agents: [], machine: d.slug };
        if (p.color !== undefined) row.color = p.color;
        rows.push(row);
      }
    }
    const same = rows.length === this.rows.length && rows.every((r, i) => r.name === this.rows[i].name && r.color === this.rows[i].color);
    if (!same) this.rows = rows;
    this.onRows({ ready: true, rows: this.rows });
  }
}

const browserDeps = (): ProfilesDeps => ({
  fetch: (...args) => fetch(...args),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (t) => window.clearTimeout(t as number),
});

export function useCloudProfiles(): DeviceProfilesResult {
  const devices = useCloudDevices();
  const key = devicesKey(askedDevices(devices));
  const [result, setResult] = useState<DeviceProfilesResult>({ ready: true, rows: [] });
  useEffect(() => {
    const round = new DeviceProfiles(askedDevices(devices), setResult, browserDeps());
    const visible = () => document.visibilityState === "visible" && round.retryFailed();
    document.addEventListener("visibilitychange", visible);
    return () => {
      document.removeEventListener("visibilitychange", visible);
      round.end();
    };
    // The round follows the asked devices' ids, slugs and online flags only.
  }, [key]);
  return result;
}
