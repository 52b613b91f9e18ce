// When a view that shows the conversation list asks for a fresh one: the
// connection came back, the page became visible, the followed run ended.
// `refresh` decides itself whether a request is due.
import { useEffect, useRef } from "react";

export function useListRefresh(refresh: () => void, connected: boolean, running: boolean): void {
  useEffect(() => {
    if (connected) refresh();
  }, [connected, refresh]);
  const wasRunning = useRef(running);
  useEffect(() => {
    if (wasRunning.current && !running) refresh();
    wasRunning.current = running;
  }, [running, refresh]);
  useEffect(() => {
    const onVisible = () => document.visibilityState === "visible" && refresh();
    document.addEventListener("visibilitychange", onVisible);
    return () => document.removeEventListener("visibilitychange", onVisible);
  }, [refresh]);
}
