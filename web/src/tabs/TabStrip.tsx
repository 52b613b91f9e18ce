// The row of conversation tabs in the desktop window: scrolls sideways when
// the tabs no longer fit, keeps the active one in view, and holds the tab
// widths while the pointer closes one tab after another.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { stripOverflows, type TabView } from "./tabSet";

const SCROLL_SHARE = 0.8;
const REPEAT_MS = 90;
const FADE_PX = 28;

export interface TabStripProps {
  tabs: TabView[];
  onActivate(index: number): void;
  onClose(index: number): void;
  onAdd(): void;
}

export function TabStrip({ tabs, onActivate, onClose, onAdd }: TabStripProps) {
  const stripRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [edges, setEdges] = useState({ left: false, right: false });
  const [frozen, setFrozen] = useState<number | null>(null);
  const pointerInside = useRef(false);
  const count = tabs.length;
  const overflow = width > 0 && stripOverflows(count, width);
  const activeIndex = tabs.findIndex((t) => t.active);

  useLayoutEffect(() => {
    const strip = stripRef.current;
    if (!strip) return;
    const observer = new ResizeObserver(() => setWidth(strip.clientWidth));
    observer.observe(strip);
    setWidth(strip.clientWidth);
    return () => observer.disconnect();
  }, []);

  const measureEdges = () => {
    const list = listRef.current;
    if (!list) return;
    setEdges({ left: list.scrollLeft > 1, right: list.scrollLeft + list.clientWidth < list.scrollWidth - 1 });
  };

  useEffect(() => {
    const list = listRef.current;
    const tab = list?.children[activeIndex] as HTMLElement | undefined;
    tab?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
    measureEdges();
  }, [activeIndex, width, count]);

  // A new tab ends the frozen widths.
  const lastCount = useRef(count);
  useEffect(() => {
    if (count > lastCount.current) setFrozen(null);
    lastCount.current = count;
  }, [count]);

  const scrollBy = (dir: 1 | -1) => {
    const list = listRef.current;
    if (list) list.scrollBy({ left: dir * list.clientWidth * SCROLL_SHARE, behavior: "smooth" });
  };
  const holdTimer = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const stopHold = () => clearInterval(holdTimer.current);
  const startHold = (dir: 1 | -1) => {
    scrollBy(dir);
    stopHold();
    holdTimer.current = setInterval(() => {
      const list = listRef.current;
      const atEnd = !list || (dir < 0 ? list.scrollLeft <= 1 : list.scrollLeft + list.clientWidth >= list.scrollWidth - 1);
      if (atEnd) stopHold();
      else scrollBy(dir);
    }, REPEAT_MS);
  };
  useEffect(() => stopHold, []);

  const close = (index: number) => {
    if (pointerInside.current && count > 1) {
      const tab = listRef.current?.children[index] as HTMLElement | undefined;
      if (tab) setFrozen(tab.getBoundingClientRect().width);
    }
    onClose(index);
  };

  const onTabKey = (e: ReactKeyboardEvent, index: number) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onActivate(index);
    }
  };

  const mask =
    edges.left || edges.right
      ? `linear-gradient(to right, ${edges.left ? "transparent" : "black"} 0, black ${FADE_PX}px, black calc(100% - ${FADE_PX}px), ${edges.right ? "transparent" : "black"} 100%)`
      : undefined;

  return (
    <nav
      ref={stripRef}
      aria-label="Conversations"
      className="flex h-9 items-stretch gap-0.5 border-b border-zinc-800 bg-zinc-950 px-1"
      onPointerEnter={(e) => e.pointerType === "mouse" && (pointerInside.current = true)}
      onPointerLeave={() => {
        pointerInside.current = false;
        setFrozen(null);
      }}
    >
      {overflow && <ScrollButton side="left" disabled={!edges.left} onHold={() => startHold(-1)} onRelease={stopHold} />}
      <div
        ref={listRef}
        role="tablist"
        className="flex min-w-0 flex-1 items-stretch gap-0.5 overflow-x-auto [scrollbar-width:none]"
        style={{ maskImage: mask, WebkitMaskImage: mask }}
        onScroll={measureEdges}
        onWheel={(e) => {
          if (listRef.current && Math.abs(e.deltaY) > Math.abs(e.deltaX)) listRef.current.scrollLeft += e.deltaY;
        }}
      >
        {tabs.map((t, i) => (
          <div
            key={t.key}
            role="tab"
            tabIndex={0}
            aria-selected={t.active}
            data-testid="conversation-tab"
            title={t.label}
            onClick={() => onActivate(i)}
            onKeyDown={(e) => onTabKey(e, i)}
            style={frozen !== null ? { width: frozen, flex: "none" } : undefined}
            className={`group flex min-w-9 max-w-56 flex-1 cursor-pointer items-center gap-1.5 rounded-t px-2 text-sm ${
              t.active ? "bg-zinc-800 text-zinc-100" : "text-zinc-400 hover:bg-zinc-900"
            }`}
          >
            <span className="h-3 w-1 shrink-0 rounded" style={{ background: t.color ?? "transparent" }} />
            {t.running ? (
              <span title="Agent running" className="h-2 w-2 shrink-0 animate-pulse rounded-full bg-amber-400" />
            ) : (
              t.unread && <span title="New reply" data-testid="tab-unread" className="h-2 w-2 shrink-0 rounded-full bg-sky-400" />
            )}
            <span className={`min-w-0 flex-1 truncate ${t.untitled ? "italic" : ""}`}>{t.label}</span>
            <button
              type="button"
              title="Close tab"
              aria-label="Close tab"
              className="shrink-0 rounded px-1 text-zinc-500 hover:bg-zinc-700 hover:text-zinc-100"
              onClick={(e) => {
                e.stopPropagation();
                close(i);
              }}
            >
              ×
            </button>
          </div>
        ))}
      </div>
      {overflow && <ScrollButton side="right" disabled={!edges.right} onHold={() => startHold(1)} onRelease={stopHold} />}
      <button
        type="button"
        className="w-11 shrink-0 text-lg text-zinc-400 hover:text-zinc-100"
        title="New conversation"
        aria-label="New conversation tab"
        onClick={onAdd}
      >
        +
      </button>
    </nav>
  );
}

function ScrollButton(p: { side: "left" | "right"; disabled: boolean; onHold(): void; onRelease(): void }) {
  const label = `Scroll tabs ${p.side}`;
  return (
    <button
      type="button"
      className="w-7 shrink-0 text-zinc-400 disabled:opacity-30"
      title={label}
      aria-label={label}
      disabled={p.disabled}
      onPointerDown={p.onHold}
      onPointerUp={p.onRelease}
      onPointerLeave={p.onRelease}
    >
      {p.side === "left" ? "‹" : "›"}
    </button>
  );
}
