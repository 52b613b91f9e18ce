// The desktop window's tab set over the one connection: stored on every
// change, driven by keys and by the desktop program's notification clicks,
// following what the connection attaches to and what the list reports.
import { useCallback, useEffect, useRef, useState } from "react";
import { readPageAddress, writePageAddress } from "../connection/useConnection";
import type { ConversationSummaryWire } from "../wire";
import { useListRefresh } from "./useListRefresh";
import {
  TABS_KEY,
  activate,
  activeTab,
  activityFromList,
  activityOnSwitch,
  applyList,
  closeTab,
  cycle,
  followConvo,
  followProfile,
  initialTabSet,
  jump,
  newTab,
  openConvo,
  readStoredTabs,
  storedTabsText,
  tabKeyAction,
  titleActive,
  type ActivityMap,
  type TabSet,
} from "./tabSet";

/** What the tabs need of the connection hook. */
export interface TabsConnection {
  /** The conversation the connection follows, once the server named it. */
  convo: string | null;
  connected: boolean;
  running: boolean;
  /** The snapshot's `selection.profile`. */
  profile: string | null;
  /** The conversation's name once it has a transcript, else null. */
  title: string | null;
  /** The latest conversation list, or null before the first. */
  list: ConversationSummaryWire[] | null;
  switchConvo(convo: string | null, profile: string | null): void;
  requestConversations(): void;
}

/**
 * The tabs the page starts with (read before the first render, so the
 * connection attaches to the active tab's conversation).
 */
export function loadInitialTabs(): TabSet {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(TABS_KEY);
  } catch {
    // storage unavailable: start from the address
  }
  const set = initialTabSet(readStoredTabs(stored), readPageAddress());
  const tab = activeTab(set);
  writePageAddress({ convo: tab.convo, profile: tab.profile });
  return set;
}

// The open operation for views outside the strip (the conversation picker),
// while a tab set exists.
let tabOpener: ((convo: string, profile: string | null) => void) | null = null;

/** Opens the conversation in a tab; false when the page has no tabs. */
export function openInTab(convo: string, profile: string | null): boolean {
  if (!tabOpener) return false;
  tabOpener(convo, profile);
  return true;
}

declare global {
  interface Window {
    corvaneOpenConvo?: (convo: string) => void;
  }
}

export interface DesktopTabs {
  set: TabSet;
  activity: ActivityMap;
  activate(index: number): void;
  close(index: number): void;
  add(): void;
  open(convo: string, profile: string | null): void;
}

export function useDesktopTabs(initial: TabSet, conn: TabsConnection): DesktopTabs {
  const [set, setSet] = useState(initial);
  const [activity, setActivity] = useState<ActivityMap>(() => new Map());
  const setRef = useRef(set);
  setRef.current = set;
  const connRef = useRef(conn);
  connRef.current = conn;

  // Every operation that may change the active tab goes through here, so
  // leaving a tab records its state and the connection re-attaches.
  const apply = useCallback((op: (s: TabSet) => TabSet) => {
    const before = setRef.current;
    const after = op(before);
    if (after === before) return;
    setRef.current = after;
    setSet(after);
    const from = activeTab(before);
    const to = activeTab(after);
    if (from.id !== to.id || from.convo !== to.convo) {
      setActivity((a) => activityOnSwitch(a, from, after, connRef.current.running));
      connRef.current.switchConvo(to.convo, to.profile);
    }
  }, []);

  const follow = useCallback((op: (s: TabSet) => TabSet) => {
    const after = op(setRef.current);
    if (after === setRef.current) return;
    setRef.current = after;
    setSet(after);
  }, []);

  useEffect(() => {
    try {
      localStorage.setItem(TABS_KEY, storedTabsText(set));
    } catch {
      // a full or refused storage loses the tabs on the next start only
    }
  }, [set]);

  useEffect(() => {
    if (conn.convo !== null) follow((s) => followConvo(s, conn.convo!));
  }, [conn.convo, follow]);
  useEffect(() => {
    if (conn.profile !== null) follow((s) => followProfile(s, conn.profile));
  }, [conn.profile, follow]);
  useEffect(() => {
    if (conn.title !== null) follow((s) => titleActive(s, conn.title!));
  }, [conn.title, follow]);
  useEffect(() => {
    if (!conn.list) return;
    const rows = conn.list;
    follow((s) => applyList(s, rows));
    setActivity((a) => activityFromList(a, setRef.current, rows));
  }, [conn.list, follow]);

  // The list tells the background tabs' state; it is asked for only when
  // there are background tabs.
  const refresh = useCallback(() => {
    if (setRef.current.tabs.length > 1) connRef.current.requestConversations();
  }, []);
  useListRefresh(refresh, conn.connected, conn.running);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = tabKeyAction(e);
      if (action === null) return;
      e.preventDefault();
      if (action === "ignore") return;
      if (action.kind === "next" || action.kind === "prev") apply((s) => cycle(s, action.kind === "next" ? 1 : -1));
      else if (action.kind === "new") apply(newTab);
      else if (action.kind === "close") apply((s) => closeTab(s, s.active));
      else apply((s) => jump(s, action.n));
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, [apply]);

  useEffect(() => {
    window.corvaneOpenConvo = (convo: string) => {
      if (typeof convo === "string" && convo !== "") apply((s) => openConvo(s, convo, null));
    };
    const opener = (convo: string, profile: string | null) => apply((s) => openConvo(s, convo, profile));
    tabOpener = opener;
    return () => {
      delete window.corvaneOpenConvo;
      if (tabOpener === opener) tabOpener = null;
    };
  }, [apply]);

  return {
    set,
    activity,
    activate: useCallback((i: number) => apply((s) => activate(s, i)), [apply]),
    close: useCallback((i: number) => apply((s) => closeTab(s, i)), [apply]),
    add: useCallback(() => apply(newTab), [apply]),
    open: useCallback((convo: string, profile: string | null) => apply((s) => openConvo(s, convo, profile)), [apply]),
  };
}
