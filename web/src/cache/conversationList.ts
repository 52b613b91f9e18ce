// The conversation list the views show: the live rows merged with the cached
// rows of machines that are out of reach.
import type { ConversationSummaryWire, MachineStatusWire, OutboundMessage } from "../wire";
import type { ConversationCache } from "./conversationCache";

export const LIST_LIMIT = 100;

const timeOf = (row: ConversationSummaryWire): number => {
  const t = Date.parse(row.updated_at);
  return Number.isNaN(t) ? -Infinity : t;
};

/** Live rows win over cached ones; newest first, equal times by id. */
export function mergeConversationLists(
  live: ConversationSummaryWire[],
  cachedByOrigin: ReadonlyMap<string, ConversationSummaryWire[]>,
  replaced: ReadonlySet<string>,
  limit = LIST_LIMIT,
): ConversationSummaryWire[] {
  const all = [...live];
  for (const [origin, rows] of cachedByOrigin) if (!replaced.has(origin)) all.push(...rows);
  const seen = new Set<string>();
  const unique = all.filter((r) => !seen.has(r.id) && seen.add(r.id));
  unique.sort((a, b) => timeOf(b) - timeOf(a) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return unique.slice(0, limit);
}

export interface ListView {
  items: ConversationSummaryWire[];
  machines: MachineStatusWire[];
  error?: string;
}

type ConversationsList = Extract<OutboundMessage, { type: "conversations_list" }>;

const machineKey = (m: MachineStatusWire): string => m.stable_id ?? m.id;

/** Which machine serves each profile, learnt from rows carrying both. */
export function profileMachines(items: ConversationSummaryWire[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const r of items) if (r.profile && r.machine) out.set(r.profile, r.machine);
  return out;
}

/**
 * Shows a received list at once, then again with the offline machines'
 * cached rows when there are any, and stores what each online machine sent.
 */
export async function receiveConversationsList(
  msg: ConversationsList,
  cache: ConversationCache | undefined,
  show: (view: ListView) => void,
): Promise<void> {
  const items = msg.items ?? [];
  const machines = msg.machines ?? [];
  const byMachine = new Map<string, ConversationSummaryWire[]>();
  for (const r of items) if (r.machine !== undefined) byMachine.set(r.machine, [...(byMachine.get(r.machine) ?? []), r]);

  const offline = new Set(machines.filter((m) => !m.online).map(machineKey));
  const online = new Set(machines.filter((m) => m.online).map(machineKey));
  for (const name of byMachine.keys()) if (!offline.has(name)) online.add(name);

  const view = (rows: ConversationSummaryWire[]): ListView => ({ items: rows, machines, error: msg.error });
  show(view(mergeConversationLists(items, new Map(), online)));

  if (!cache) return;
  if (offline.size > 0 && (await cache.isOpen())) {
    const cached = new Map<string, ConversationSummaryWire[]>();
    for (const key of offline) {
      const rows = await cache.getOriginList(key);
      if (rows) cached.set(key, rows);
    }
    if (cached.size > 0) show(view(mergeConversationLists(items, cached, online)));
  }
  for (const key of online) await cache.saveOriginList(key, byMachine.get(key) ?? []);
}

/** What the list shows at page start, before any live list arrived. */
export async function cachedStartList(cache: ConversationCache): Promise<ConversationSummaryWire[]> {
  const cached = new Map<string, ConversationSummaryWire[]>();
  for (const origin of await cache.listOrigins()) {
    const rows = await cache.getOriginList(origin);
    if (rows) cached.set(origin, rows);
  }
  return mergeConversationLists([], cached, new Set());
}
