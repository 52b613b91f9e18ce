// The socket to the agent program: attach to the followed conversation,
// keep the latest snapshot, reconnect with back-off. The page address carries
// the followed conversation so a reload comes back to it.
import { useEffect, useState } from "react";
import { conversationCache, originOfProfile, type CatalogProfile } from "./cache/conversationCache";
import { parseOutbound, type AppStateJson, type InboundMessage } from "./wire";

export type ConnectionStatus = "connecting" | "connected" | "closed";

export interface ConnectionView {
  status: ConnectionStatus;
  convo: string | null;
  protocol: number | null;
  state: AppStateJson | null;
}

const BACKOFF_MS = [500, 1000, 2000, 4000, 8000];

/** The delay before the next attempt after `failures` failed ones in a row. */
export const backoffDelay = (failures: number): number => BACKOFF_MS[Math.min(failures, BACKOFF_MS.length - 1)];

function socketUrl(): string {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}/ws`;
}

function rememberConvo(convo: string): void {
  const url = new URL(location.href);
  url.searchParams.set("convo", convo);
  history.replaceState(history.state, "", url);
}

export function useConnection(): ConnectionView {
  const [view, setView] = useState<ConnectionView>(() => ({
    status: "connecting",
    convo: new URLSearchParams(location.search).get("convo"),
    protocol: null,
    state: null,
  }));

  useEffect(() => {
    let socket: WebSocket | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let failures = 0;
    let leaving = false;
    const params = new URLSearchParams(location.search);
    let convo = params.get("convo");
    const profile = params.get("profile");

    const send = (s: WebSocket, msg: InboundMessage) => s.send(JSON.stringify(msg));

    const connect = () => {
      const s = new WebSocket(socketUrl());
      socket = s;
      setView((v) => ({ ...v, status: "connecting" }));
      s.onopen = () => {
        failures = 0;
        send(s, { type: "attach", convo, ...(profile ? { profile } : {}) });
      };
      s.onmessage = (event) => {
        if (socket !== s || typeof event.data !== "string") return;
        const msg = parseOutbound(event.data);
        if (!msg) return;
        switch (msg.type) {
          case "attached":
            convo = msg.convo;
            rememberConvo(msg.convo);
            setView((v) => ({ ...v, convo: msg.convo }));
            break;
          case "ready":
            setView((v) => ({ ...v, status: "connected", protocol: msg.v }));
            break;
          case "state":
            setView((v) => ({ ...v, state: msg.state }));
            if (profile && convo) {
              const catalog = Array.isArray(msg.state.catalog) ? (msg.state.catalog as CatalogProfile[]) : [];
              const origin = originOfProfile(profile, new Map(), catalog, []);
              void conversationCache().saveOpenedContent(profile, convo, origin, msg.state);
            }
            break;
          default:
            break;
        }
      };
      s.onclose = () => {
        if (socket !== s || leaving) return;
        setView((v) => ({ ...v, status: "closed" }));
        timer = setTimeout(connect, backoffDelay(failures++));
      };
    };

    connect();
    return () => {
      leaving = true;
      clearTimeout(timer);
      socket?.close();
    };
  }, []);

  return view;
}
