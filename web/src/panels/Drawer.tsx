// Where the panels open: a drawer at the right edge on the desktop, a
// bottom sheet on the phone. Only one panel is open at a time.
import { useEffect, useRef, type ReactNode } from "react";
import type { PanelId, PanelTab } from "./model";

interface DrawerProps {
  tabs: PanelTab[];
  open: PanelId | null;
  setOpen: (id: PanelId | null) => void;
  render: (id: PanelId) => ReactNode;
}

const Badge = ({ n }: { n: number }) =>
  n > 0 ? <span className="ml-1 rounded-full bg-sky-600 px-1.5 text-[10px] leading-4 text-white">{n}</span> : null;

export function SideDrawer({ tabs, open, setOpen, render }: DrawerProps) {
  useEffect(() => {
    if (open === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, setOpen]);
  if (open === null) return null;
  return (
    <aside
      data-testid="side-panels"
      className="flex w-72 max-w-[94vw] shrink-0 flex-col border-l border-zinc-800 bg-zinc-950"
    >
      <div role="tablist" className="flex flex-wrap gap-1 border-b border-zinc-800 p-1">
        {tabs.map((t) => {
          const active = t.id === open;
          return (
            <button
              key={t.id}
              role="tab"
              aria-selected={active}
              aria-label={`${active ? "Close" : "Open"} ${t.label}`}
              title={t.label}
              className={`flex items-center rounded px-1.5 py-1 text-xs ${active ? "bg-zinc-800 text-zinc-100" : "text-zinc-400 hover:bg-zinc-900"}`}
              onClick={() => setOpen(active ? null : t.id)}
            >
              <span aria-hidden>{t.icon}</span>
              <span className="ml-1">{t.label}</span>
              <Badge n={t.badge} />
            </button>
          );
        })}
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-3">{render(open)}</div>
    </aside>
  );
}

interface SheetProps extends DrawerProps {
  working: boolean;
  onStop: () => void;
}

export function BottomSheet({ tabs, open, setOpen, render, working, onStop }: SheetProps) {
  const activeTab = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    activeTab.current?.scrollIntoView({ block: "nearest", inline: "center" });
  }, [open]);
  if (open === null) return null;
  return (
    <div className="fixed inset-0 z-40 flex flex-col justify-end bg-black/40" onClick={() => setOpen(null)}>
      {working && (
        <div className="mx-auto mb-1 flex items-center gap-3 rounded-full bg-zinc-900 px-3 py-1 text-xs text-zinc-300" onClick={(e) => e.stopPropagation()}>
          <span>working…</span>
          <button className="rounded bg-red-700 px-2 text-white" onClick={onStop}>
            Stop
          </button>
        </div>
      )}
      <div
        role="dialog"
        aria-label="Panels"
        data-testid="side-panels"
        className="max-h-[80dvh] rounded-t-2xl border-t border-zinc-800 bg-zinc-950 pb-[env(safe-area-inset-bottom)]"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="flex gap-2 overflow-x-auto p-2">
          {tabs.map((t) => (
            <button
              key={t.id}
              ref={t.id === open ? activeTab : undefined}
              className={`shrink-0 rounded-full px-3 py-1 text-xs ${t.id === open ? "bg-zinc-100 text-zinc-900" : "bg-zinc-800 text-zinc-300"}`}
              onClick={() => setOpen(t.id)}
            >
              {t.label}
              <Badge n={t.badge} />
            </button>
          ))}
        </div>
        <div className="max-h-[65dvh] overflow-auto p-3">{render(open)}</div>
      </div>
    </div>
  );
}
