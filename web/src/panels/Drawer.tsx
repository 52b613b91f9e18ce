// Where the panels open: a drawer at the right edge on the desktop, a
// bottom sheet on the phone. Only one panel is open at a time.
import { useEffect, useRef, type ReactNode } from "react";
import { BottomSheet } from "../pickers/BottomSheet";
import type { PanelId, PanelTab } from "./model";
import { IconText } from "../ui/Icon";

interface DrawerProps {
  tabs: PanelTab[];
  open: PanelId | null;
  setOpen: (id: PanelId | null) => void;
  render: (id: PanelId) => ReactNode;
}

const Badge = ({ n }: { n: number }) =>
  n > 0 ? <span className="ml-1 rounded-full bg-sky-600 px-1.5 text-[10px] leading-4 text-white">{n}</span> : null;

/** `escapeCloses` false: an overlay above the drawer takes Escape. */
export function SideDrawer({ tabs, open, setOpen, render, escapeCloses = true }: DrawerProps & { escapeCloses?: boolean }) {
  useEffect(() => {
    if (open === null || !escapeCloses) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, setOpen, escapeCloses]);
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
              <span aria-hidden>
                <IconText text={t.icon} />
              </span>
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

/** The phone's "Panels" sheet: pills for the panels, the open one below. */
export function PanelSheet({ tabs, open, setOpen, render, working, onStop }: SheetProps) {
  const activeTab = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    activeTab.current?.scrollIntoView({ block: "nearest", inline: "center" });
  }, [open]);
  if (open === null) return null;
  return (
    <BottomSheet title="Panels" onClose={() => setOpen(null)} withDetents>
      {working && (
        <div className="mb-2 flex items-center gap-3 rounded-full bg-zinc-800 px-3 py-1 text-xs text-zinc-300">
          <span className="flex-1">working…</span>
          <button className="rounded bg-red-700 px-2 text-white" onClick={onStop}>
            Stop
          </button>
        </div>
      )}
      <div data-testid="side-panels">
        <div className="flex gap-2 overflow-x-auto pb-2">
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
        {render(open)}
      </div>
    </BottomSheet>
  );
}
