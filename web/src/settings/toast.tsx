// Short notices of the settings view, shown by the view in the bottom right
// corner just above its save bar, which they never cover.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { ToastKind } from "./editor";
import { Icon, IconText } from "../ui/Icon";

export const TOAST_MS = 4000;

interface Toast {
  id: number;
  text: string;
  kind: ToastKind;
}

interface ToastApi {
  toast: (text: string, kind?: ToastKind) => void;
}

interface ToastList {
  toasts: Toast[];
  dismiss: (id: number) => void;
}

const ToastContext = createContext<ToastApi | null>(null);
const ToastListContext = createContext<ToastList>({ toasts: [], dismiss: () => undefined });

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const next = useRef(1);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const dismiss = useCallback((id: number) => setToasts((ts) => ts.filter((t) => t.id !== id)), []);
  const toast = useCallback(
    (text: string, kind: ToastKind = "info") => {
      const id = next.current++;
      setToasts((ts) => [...ts, { id, text, kind }]);
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        dismiss(id);
      }, TOAST_MS);
      timers.current.add(timer);
    },
    [dismiss],
  );
  const api = useMemo(() => ({ toast }), [toast]);
  const list = useMemo(() => ({ toasts, dismiss }), [toasts, dismiss]);
  return (
    <ToastContext.Provider value={api}>
      <ToastListContext.Provider value={list}>{children}</ToastListContext.Provider>
    </ToastContext.Provider>
  );
}

/** The toasts themselves, placed by the view (above its footer). */
export function Toasts({ className = "" }: { className?: string }) {
  const { toasts, dismiss } = useContext(ToastListContext);
  return (
    <div className={`pointer-events-none z-50 flex flex-col items-end gap-2 ${className}`} data-testid="toasts">
      {toasts.map((t) => (
        <div
          key={t.id}
          role={t.kind === "error" ? "alert" : "status"}
          data-kind={t.kind}
          className={`pointer-events-auto flex items-center gap-3 rounded-md px-3 py-2 text-sm shadow-lg ${
            t.kind === "error" ? "bg-red-900 text-red-100" : "bg-zinc-800 text-zinc-100"
          }`}
        >
          <span>{t.kind === "error" ? <IconText text={`✕ ${t.text}`} /> : t.text}</span>
          <button type="button" aria-label="Dismiss" className="text-zinc-400 hover:text-white" onClick={() => dismiss(t.id)}>
            <Icon name="close" />
          </button>
        </div>
      ))}
    </div>
  );
}

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error("useToast must be used inside <ToastProvider>");
  return api;
}
