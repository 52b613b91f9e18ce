// The page's connection as a React hook: every caller shares one socket,
// opened with the first caller and closed shortly after the last leaves.
import { useEffect, useSyncExternalStore } from "react";
import { conversationCache } from "../cache/conversationCache";
import { Connection, type ConnectionDeps, type PageAddress, type SocketLike } from "./controller";
import type { ConnectionView, SlashCommand } from "./types";

function socketUrl(): string {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}/ws`;
}

export function readPageAddress(): PageAddress {
  const params = new URLSearchParams(location.search);
  return { convo: params.get("convo") || null, profile: params.get("profile") || null };
}

export function writePageAddress({ convo, profile }: PageAddress): void {
  try {
    const url = new URL(location.href);
    if (convo === null) url.searchParams.delete("convo");
    else url.searchParams.set("convo", convo);
    if (profile === null) url.searchParams.delete("profile");
    else url.searchParams.set("profile", profile);
    if (url.href !== location.href) history.replaceState(history.state, "", url);
  } catch {
    // a page address that cannot be rewritten changes nothing else
  }
}

const isCommand = (c: unknown): c is SlashCommand =>
  typeof c === "object" && c !== null && typeof (c as SlashCommand).name === "string";

async function fetchCommands(): Promise<SlashCommand[]> {
  const res = await fetch("/commands");
  if (!res.ok) return [];
  const list: unknown = await res.json();
  return Array.isArray(list)
    ? list.filter(isCommand).map((c) => ({
        name: c.name,
        description: typeof c.description === "string" ? c.description : "",
        takes_args: c.takes_args === true,
      }))
    : [];
}

export function browserDeps(): ConnectionDeps {
  return {
    openSocket: () => new WebSocket(socketUrl()) as unknown as SocketLike,
    cache: conversationCache(),
    readAddress: readPageAddress,
    writeAddress: writePageAddress,
    fetchCommands,
    isVisible: () => document.visibilityState === "visible",
    now: () => Date.now(),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id as number),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    clearInterval: (id) => window.clearInterval(id as number),
  };
}

// Page events that may find the socket dead or the page back in use.
function listenToPage(connection: Connection): () => void {
  const onVisibility = () => document.visibilityState === "visible" && connection.resume();
  const onPageShow = (e: PageTransitionEvent) => e.persisted && connection.resume();
  const onResume = () => connection.resume();
  const onOffline = () => connection.offline();
  const onPopState = () => connection.historyStep();
  const listeners: [EventTarget, string, (e: never) => unknown][] = [
    [document, "visibilitychange", onVisibility],
    [window, "pageshow", onPageShow],
    [window, "online", onResume],
    [window, "corvane-resume", onResume],
    [window, "offline", onOffline],
    [window, "popstate", onPopState],
  ];
  for (const [target, type, fn] of listeners) target.addEventListener(type, fn as EventListener);
  return () => {
    for (const [target, type, fn] of listeners) target.removeEventListener(type, fn as EventListener);
  };
}

let shared: Connection | undefined;
let users = 0;
let unlisten: (() => void) | undefined;

/** The page's one connection (created on first use, not started). */
export function pageConnection(): Connection {
  shared ??= new Connection(browserDeps());
  return shared;
}

function retain(connection: Connection): () => void {
  if (users++ === 0 && !unlisten) {
    connection.start();
    unlisten = listenToPage(connection);
  }
  return () => {
    // A remount right after (a strict-mode check) keeps the socket.
    if (--users === 0)
      setTimeout(() => {
        if (users > 0 || !unlisten) return;
        unlisten();
        unlisten = undefined;
        connection.stop();
      }, 0);
  };
}

/** The connection's view; every component may call it, all share one socket. */
export function useConnection(): ConnectionView {
  const connection = pageConnection();
  useEffect(() => retain(connection), [connection]);
  return useSyncExternalStore(connection.subscribe, connection.getView);
}
