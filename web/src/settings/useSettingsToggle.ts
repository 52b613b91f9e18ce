// The keyboard toggle of the settings view: Ctrl+, or Meta+, (without Shift
// and Alt) opens and closes it; Escape closes it unless something handled
// the key first.
import { useCallback, useEffect, useState } from "react";

export function isSettingsChord(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">): boolean {
  return e.key === "," && (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey;
}

export function useSettingsToggle() {
  const [open, setOpen] = useState(false);
  const show = useCallback(() => setOpen(true), []);
  const close = useCallback(() => setOpen(false), []);
  const toggle = useCallback(() => setOpen((o) => !o), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isSettingsChord(e)) {
        e.preventDefault();
        setOpen((o) => !o);
      } else if (e.key === "Escape" && !e.defaultPrevented) {
        setOpen(false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return { open, show, toggle, close };
}
