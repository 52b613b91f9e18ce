// The desktop window's conversation tabs as plain values: the stored form,
// the operations on the set, how the set follows the connection and the
// conversation list, and the keys that drive it. The hook and the strip in
// this folder only apply these.
import type { ConversationSummaryWire } from "../wire";

export const TABS_KEY = "corvane.desktop.tabs";
export const MAX_TABS = 100;
const MAX_TITLE = 200;

export interface Tab {
  id: string;
  convo: string | null;
  title: string;
  profile: string | null;
}

/** Never empty; `active` indexes `tabs`. */
export interface TabSet {
  tabs: Tab[];
  active: number;
}

export interface TabActivity {
  running: boolean;
  unread: boolean;
}

/** By conversation id, for tabs other than the active one. */
export type ActivityMap = ReadonlyMap<string, TabActivity>;

let lastId = 0;
/** A page-unique tab id. */
export const newTabId = (): string => `t${++lastId}`;

const makeTab = (convo: string | null, profile: string | null, title = ""): Tab => ({ id: newTabId(), convo, title, profile });

export const activeTab = (set: TabSet): Tab => set.tabs[set.active];

/** The stored set, or null when the text is missing, damaged or of another kind. */
export function readStoredTabs(text: string | null): TabSet | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const { v, tabs, active } = value as { v?: unknown; tabs?: unknown; active?: unknown };
  if (v !== 1 || !Array.isArray(tabs)) return null;
  const out: Tab[] = [];
  const seen = new Set<string>();
  for (const entry of tabs.slice(0, MAX_TABS)) {
    if (typeof entry !== "object" || entry === null || Array.isArray(entry)) continue;
    const { convo, title, profile } = entry as { convo?: unknown; title?: unknown; profile?: unknown };
    if (typeof title !== "string" || (convo !== null && typeof convo !== "string")) continue;
    if (typeof convo === "string") {
      if (seen.has(convo)) continue;
      seen.add(convo);
    }
    out.push(makeTab(convo, typeof profile === "string" ? profile : null, [...title].slice(0, MAX_TITLE).join("")));
  }
  if (out.length === 0) return null;
  const index = typeof active === "number" && Number.isInteger(active) && active >= 0 && active < out.length ? active : 0;
  return { tabs: out, active: index };
}

export function storedTabsText(set: TabSet): string {
  return JSON.stringify({
    v: 1,
    tabs: set.tabs.map((t) => ({ convo: t.convo, title: t.title, profile: t.profile })),
    active: set.active,
  });
}

export interface PageAddress {
  convo: string | null;
  profile: string | null;
}

/** The set the page starts with, from storage and the page address. */
export function initialTabSet(stored: TabSet | null, address: PageAddress): TabSet {
  if (!stored) return { tabs: [makeTab(address.convo, address.profile)], active: 0 };
  if (address.convo) return openConvo(stored, address.convo, address.profile);
  return stored;
}

export const newTab = (set: TabSet): TabSet => ({ tabs: [...set.tabs, makeTab(null, null)], active: set.tabs.length });

export function closeTab(set: TabSet, index: number): TabSet {
  if (index < 0 || index >= set.tabs.length) return set;
  if (set.tabs.length === 1) return { tabs: [makeTab(null, null)], active: 0 };
  const tabs = set.tabs.filter((_, i) => i !== index);
  let active = set.active;
  if (index < set.active) active -= 1;
  else if (index === set.active) active = Math.min(index, tabs.length - 1);
  return { tabs, active };
}

export const activate = (set: TabSet, index: number): TabSet =>
  index < 0 || index >= set.tabs.length || index === set.active ? set : { ...set, active: index };

export const cycle = (set: TabSet, delta: 1 | -1): TabSet =>
  activate(set, (set.active + delta + set.tabs.length) % set.tabs.length);

/** 1 to 8 pick that tab when it exists; 9 picks the last. */
export function jump(set: TabSet, n: number): TabSet {
  if (n === 9) return activate(set, set.tabs.length - 1);
  return n >= 1 && n <= 8 ? activate(set, n - 1) : set;
}

export function openConvo(set: TabSet, convo: string, profile: string | null): TabSet {
  const at = set.tabs.findIndex((t) => t.convo === convo);
  if (at >= 0) return activate(set, at);
  return { tabs: [...set.tabs, makeTab(convo, profile)], active: set.tabs.length };
}

/** The connection followed `convo`: the active tab takes it. */
export function followConvo(set: TabSet, convo: string): TabSet {
  const current = activeTab(set);
  if (current.convo === convo) return set;
  const other = set.tabs.findIndex((t) => t.convo === convo);
  if (other >= 0) {
    const tabs = set.tabs.map((t, i) => (i === set.active ? set.tabs[other] : t)).filter((_, i) => i !== other);
    return { tabs, active: other < set.active ? set.active - 1 : set.active };
  }
  return replaceActive(set, { ...current, convo, title: "" });
}

const replaceActive = (set: TabSet, tab: Tab): TabSet => ({ ...set, tabs: set.tabs.map((t, i) => (i === set.active ? tab : t)) });

export function followProfile(set: TabSet, profile: string | null): TabSet {
  const current = activeTab(set);
  return current.profile === profile ? set : replaceActive(set, { ...current, profile });
}

/** The active tab's title once its conversation has a transcript. */
export function titleActive(set: TabSet, name: string): TabSet {
  const current = activeTab(set);
  return current.title === name ? set : replaceActive(set, { ...current, title: name });
}

/** Titles and missing profiles of the other tabs from the conversation list. */
export function applyList(set: TabSet, rows: ConversationSummaryWire[]): TabSet {
  const byId = new Map(rows.map((r) => [r.id, r]));
  let changed = false;
  const tabs = set.tabs.map((t, i) => {
    const row = t.convo === null ? undefined : byId.get(t.convo);
    if (!row) return t;
    let next = t;
    if (i !== set.active && row.message_count >= 1 && typeof row.name === "string" && row.name !== t.title) {
      next = { ...next, title: [...row.name].slice(0, MAX_TITLE).join("") };
    }
    if (next.profile === null && typeof row.profile === "string") next = { ...next, profile: row.profile };
    if (next !== t) changed = true;
    return next;
  });
  return changed ? { ...set, tabs } : set;
}

/** Background activity after a new conversation list. */
export function activityFromList(prev: ActivityMap, set: TabSet, rows: ConversationSummaryWire[]): Map<string, TabActivity> {
  const byId = new Map(rows.map((r) => [r.id, r]));
  const out = new Map<string, TabActivity>();
  set.tabs.forEach((t, i) => {
    if (i === set.active || t.convo === null) return;
    const before = prev.get(t.convo);
    const row = byId.get(t.convo);
    if (!row) {
      if (before) out.set(t.convo, before);
      return;
    }
    const running = row.running === true;
    out.set(t.convo, { running, unread: (before?.unread ?? false) || ((before?.running ?? false) && !running) });
  });
  return out;
}

/** Activity after the active tab moved from `from` to `to`'s active tab. */
export function activityOnSwitch(prev: ActivityMap, from: Tab, to: TabSet, liveRunning: boolean): Map<string, TabActivity> {
  const out = new Map(prev);
  if (from.convo !== null && to.tabs.some((t) => t.convo === from.convo)) out.set(from.convo, { running: liveRunning, unread: false });
  const now = activeTab(to).convo;
  if (now !== null) out.delete(now);
  return out;
}

export interface TabView {
  key: string;
  label: string;
  untitled: boolean;
  active: boolean;
  running: boolean;
  unread: boolean;
  color: string | null;
}

export const UNTITLED = "New conversation";

export function tabViews(set: TabSet, activity: ActivityMap, liveRunning: boolean, colorOf: (profile: string) => string | null): TabView[] {
  return set.tabs.map((t, i) => {
    const active = i === set.active;
    const a = t.convo === null ? undefined : activity.get(t.convo);
    return {
      key: t.id,
      label: t.title === "" ? UNTITLED : t.title,
      untitled: t.title === "",
      active,
      running: active ? liveRunning : (a?.running ?? false),
      unread: !active && (a?.unread ?? false),
      color: t.profile === null ? null : colorOf(t.profile),
    };
  });
}

export const TAB_MIN_WIDTH = 36;
export const TAB_GAP = 2;
export const CONTROLS_WIDTH = 56 + 28 + 44 + 6;

export const stripOverflows = (count: number, stripWidth: number): boolean =>
  count * TAB_MIN_WIDTH + (count - 1) * TAB_GAP > stripWidth - CONTROLS_WIDTH;

export type TabKeyAction = { kind: "next" } | { kind: "prev" } | { kind: "new" } | { kind: "close" } | { kind: "jump"; n: number };

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  repeat: boolean;
}

/**
 * What a key press does to the tabs, or null. Repeats of new and close are
 * swallowed (`ignore`) so that a held key opens or closes one tab only.
 */
export function tabKeyAction(e: KeyLike): TabKeyAction | "ignore" | null {
  if (e.altKey) return null;
  if (e.ctrlKey && e.key === "Tab") return { kind: e.shiftKey ? "prev" : "next" };
  if (!(e.ctrlKey || e.metaKey) || e.shiftKey) return null;
  const key = e.key.toLowerCase();
  if (key === "t" || key === "w") return e.repeat ? "ignore" : { kind: key === "t" ? "new" : "close" };
  const digit = /^Digit([1-9])$/.exec(e.code);
  return digit ? { kind: "jump", n: Number(digit[1]) } : null;
}
