// A phone overlay rising from the bottom: backdrop, grabber, title and
// "Done"; with detents its height follows a drag and snaps on release.
import { useEffect, useRef, useState, type PointerEvent, type ReactNode } from "react";
import { useBackAction } from "./backStack";
import { detents, dragHeight, releaseTo } from "./sheet";

export function BottomSheet(props: { title: string; onClose: () => void; withDetents?: boolean; children: ReactNode }) {
  const { title, onClose, withDetents = false } = props;
  const [height, setHeight] = useState(() => detents(window.innerHeight).medium);
  const drag = useRef<{ y: number; start: number; t: number } | null>(null);
  useBackAction(true, onClose);

  useEffect(() => {
    const escape = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    document.addEventListener("keydown", escape);
    return () => document.removeEventListener("keydown", escape);
  }, [onClose]);

  const handlers = withDetents
    ? {
        onPointerDown: (e: PointerEvent<HTMLDivElement>) => {
          if ((e.target as HTMLElement).closest("button")) return;
          drag.current = { y: e.clientY, start: height, t: e.timeStamp };
          e.currentTarget.setPointerCapture(e.pointerId);
        },
        onPointerMove: (e: PointerEvent<HTMLDivElement>) => {
          if (!drag.current) return;
          setHeight(dragHeight(drag.current.start, e.clientY - drag.current.y, detents(window.innerHeight)));
        },
        onPointerUp: (e: PointerEvent<HTMLDivElement>) => {
          const d = drag.current;
          drag.current = null;
          if (!d) return;
          const sizes = detents(window.innerHeight);
          const now = dragHeight(d.start, e.clientY - d.y, sizes);
          const outcome = releaseTo(now, e.clientY - d.y, e.timeStamp - d.t, sizes);
          if (outcome === "close") onClose();
          else setHeight(sizes[outcome]);
        },
      }
    : {};

  return (
    <div className="fixed inset-0 z-50 flex flex-col justify-end">
      <div data-testid="sheet-backdrop" className="absolute inset-0 bg-black/50" onClick={onClose} />
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-testid="bottom-sheet"
        className="animate-sheet-in relative flex max-h-[92vh] flex-col rounded-t-2xl border-t border-zinc-700 bg-zinc-900 pb-[env(safe-area-inset-bottom)]"
        style={withDetents ? { height } : undefined}
      >
        <div {...handlers} data-testid="sheet-grabber" className="touch-none select-none">
          <div className="mx-auto mt-2 h-1.5 w-10 rounded-full bg-zinc-600" />
          <div className="flex items-center justify-between px-4 py-2">
            <h2 className="text-base font-semibold text-zinc-100">{title}</h2>
            <button type="button" onClick={onClose} className="text-sm font-medium text-sky-400">
              Done
            </button>
          </div>
        </div>
        <div className="min-h-0 flex-1 overflow-auto px-4 pb-4">{props.children}</div>
      </div>
    </div>
  );
}
