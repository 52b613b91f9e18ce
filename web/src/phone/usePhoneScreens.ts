// The phone's two screens over the one connection: which one shows, what is
// running or unread, the stored last chat and the list refreshes.
import { useCallback, useEffect, useRef, useState } from "react";
import { useBackAction } from "../pickers/backStack";
import { useListRefresh } from "../tabs/useListRefresh";
import type { ConversationSummaryWire } from "../wire";
import { LAST_CHAT_KEY, lastChatText, nextActivity, readLastChat, type ChatActivity } from "./chatList";

export type PhoneScreen = "conversation" | "chats";

/** What the phone screens need of the connection hook. */
export interface PhoneConnection {
  convo: string | null;
  connected: boolean;
  running: boolean;
  /** A snapshot has arrived for the followed conversation. */
  hasSnapshot: boolean;
  /** The server's error for the attach, if any. */
  error: string | null;
  list: ConversationSummaryWire[] | null;
  switchConvo(convo: string | null, profile: string | null): void;
  requestConversations(): void;
}

let restoredThisPage = false;

/**
 * Before the first render: when the address names neither a conversation nor
 * a profile, the last chat is put into it so the connection reopens it.
 */
export function restoreLastChat(): void {
  const url = new URL(location.href);
  if (url.searchParams.has("convo") || url.searchParams.has("profile")) return;
  let last = null;
  try {
    last = readLastChat(localStorage.getItem(LAST_CHAT_KEY));
  } catch {
    return;
  }
  if (!last) return;
  url.searchParams.set("convo", last.convo);
  if (last.profile !== null) url.searchParams.set("profile", last.profile);
  history.replaceState(history.state, "", url);
  restoredThisPage = true;
}

export const REOPEN_FAILED = (error: string) => `Couldn't reopen your last chat — ${error}`;

export interface PhoneScreens {
  screen: PhoneScreen;
  loaded: boolean;
  activity: ChatActivity;
  open(convo: string, profile: string | null): void;
  newChat(profile: string | null): void;
  showChats(): void;
}

export function usePhoneScreens(conn: PhoneConnection, notify: (text: string) => void): PhoneScreens {
  const [screen, setScreen] = useState<PhoneScreen>("conversation");
  const [loaded, setLoaded] = useState(false);
  const [activity, setActivity] = useState<ChatActivity>({ running: new Set(), unread: new Set() });
  const connRef = useRef(conn);
  connRef.current = conn;
  const screenRef = useRef(screen);
  screenRef.current = screen;

  // The list present at start only seeds the sets; the first change loads.
  const startList = useRef(conn.list);
  useEffect(() => {
    if (!conn.list) return;
    const rows = conn.list;
    setActivity((a) => nextActivity(a, rows, screenRef.current === "conversation" ? connRef.current.convo : null));
    if (rows !== startList.current) setLoaded(true);
  }, [conn.list]);

  useEffect(() => {
    if (conn.convo === null) return;
    const profile = new URLSearchParams(location.search).get("profile");
    try {
      localStorage.setItem(LAST_CHAT_KEY, lastChatText({ convo: conn.convo, profile }));
    } catch {
      // not kept: the next start opens a new chat
    }
  }, [conn.convo]);

  // A restored chat the server could not give back: say so once, start anew.
  useEffect(() => {
    if (!restoredThisPage || conn.error === null || conn.hasSnapshot) return;
    restoredThisPage = false;
    notify(REOPEN_FAILED(conn.error));
    connRef.current.switchConvo(null, null);
  }, [conn.error, conn.hasSnapshot, notify]);
  useEffect(() => {
    if (conn.hasSnapshot) restoredThisPage = false;
  }, [conn.hasSnapshot]);

  const refresh = useCallback(() => {
    if (screenRef.current === "chats") connRef.current.requestConversations();
  }, []);
  useEffect(() => {
    if (screen === "chats") refresh();
  }, [screen, refresh]);
  useListRefresh(refresh, conn.connected, conn.running);

  // The conversation screen holds a place on the back-action stack: the
  // phone's back gesture returns to the list instead of leaving the page.
  const showChats = useCallback(() => setScreen("chats"), []);
  useBackAction(screen === "conversation", showChats);

  const showConversation = (convo: string | null) => {
    setScreen("conversation");
    if (convo !== null) setActivity((a) => (a.unread.has(convo) ? { ...a, unread: new Set([...a.unread].filter((id) => id !== convo)) } : a));
  };

  return {
    screen,
    loaded,
    activity,
    open: useCallback((convo: string, profile: string | null) => {
      if (convo !== connRef.current.convo) connRef.current.switchConvo(convo, profile);
      showConversation(convo);
    }, []),
    newChat: useCallback((profile: string | null) => {
      connRef.current.switchConvo(null, profile);
      showConversation(null);
    }, []),
    showChats,
  };
}
