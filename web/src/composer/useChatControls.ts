// What the app shell needs to mount the composer and the pickers: the
// submit hook, the layout, a short-lived notice and the composer's handle
// for dropped files.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useSubmit, type ConnectionView } from "../connection";
import type { ComposerApi } from "./Composer";
import type { Layout } from "./composerTexts";

const PHONE_QUERY = "(max-width: 640px)";

function subscribeLayout(listener: () => void): () => void {
  if (typeof matchMedia !== "function") return () => undefined;
  const query = matchMedia(PHONE_QUERY);
  query.addEventListener("change", listener);
  return () => query.removeEventListener("change", listener);
}

const currentLayout = (): Layout =>
  typeof matchMedia === "function" && matchMedia(PHONE_QUERY).matches ? "phone" : "desktop";

export function useLayout(): Layout {
  return useSyncExternalStore(subscribeLayout, currentLayout, () => "desktop");
}

const NOTICE_MS = 4000;

export function useChatControls(connection: ConnectionView) {
  const [notice, setNotice] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const notify = useCallback((text: string) => {
    clearTimeout(timer.current);
    setNotice(text);
    timer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  const { submit, switchCwd } = useSubmit(connection, { onError: notify });
  const composer = useRef<ComposerApi | null>(null);
  const addFiles = useCallback((files: File[]) => composer.current?.add(files), []);
  return { submit, switchCwd, layout: useLayout(), notice, notify, composer, addFiles };
}
