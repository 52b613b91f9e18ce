// The followed conversation's rows in a windowed list: only the rows in
// view (and a few beyond) are in the page. It follows new rows while the
// user is at the bottom and counts the rows that arrive while they are not.
import { elementScroll, useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { EmptyState } from "./EmptyState";
import { DaySeparator, Row } from "./Row";
import {
  BOTTOM_SLACK_PX,
  estimateRowHeight,
  followOnScroll,
  keyScrollTop,
  newMessagesLabel,
  OVERSCAN,
  reuseRows,
  startsDay,
  toViewRow,
  TOP_BUTTON_AFTER_PX,
  TOP_TRAVEL_MS,
  unreadCount,
  type FollowState,
  type Layout,
  type ViewRow,
} from "./rows";
import type { ChatMessage, WelcomeState } from "../connection/snapshot";
import { Icon, IconText } from "../ui/Icon";

const SEPARATOR_PX = 28;

export interface TranscriptProps {
  /** The chat rows to show, already filtered by scope and focus mode. */
  messages: readonly ChatMessage[];
  /** "/r/{profile}" for a remote profile, else "". */
  prefix: string;
  layout: Layout;
  /** A side drawer covers the right edge: the scroll buttons move aside. */
  drawerOpen?: boolean;
  /** The welcome data; give it only when the chat has no messages at all. */
  welcome?: WelcomeState;
  /** The label of the scope watched, for the empty text. */
  scope?: string | null;
}

// The mounted transcript's jump, for the composer after a send.
let jump: (() => void) | null = null;

/** Scrolls the transcript to the newest row and pins it there. */
export function jumpToLatest(): void {
  jump?.();
}

export function Transcript({ messages, prefix, layout, drawerOpen = false, welcome, scope }: TranscriptProps) {
  const previous = useRef<ViewRow[]>([]);
  const rows = useMemo(() => {
    const next = reuseRows(previous.current, messages.map((m) => toViewRow(m, prefix)));
    previous.current = next;
    return next;
  }, [messages, prefix]);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  const scrollRef = useRef<HTMLDivElement>(null);
  // The ref is the follow state the scroll handling reads and writes; the
  // state copy only redraws the buttons when pinning or the count changes.
  const followRef = useRef<FollowState>({ pinned: true, lastTop: 0, rowsWhenLeft: 0 });
  const [follow, setFollow] = useState<FollowState>(followRef.current);
  const [scrolledFar, setScrolledFar] = useState(false);
  const empty = rows.length === 0;

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => {
      const r = rowsRef.current;
      return estimateRowHeight(r[i]) + (layout === "phone" && startsDay(r, i) ? SEPARATOR_PX : 0);
    },
    overscan: OVERSCAN,
    // The list's own corrections (rows above the view measured at their
    // real heights) move the view with its rows: not a scroll of the
    // user's, so where the user last was moves with them, and a row that
    // grows in view at the same moment cannot pass for a scroll up.
    scrollToFn: (offset, options, instance) => {
      if (options.adjustments) {
        followRef.current = { ...followRef.current, lastTop: followRef.current.lastTop + options.adjustments };
      }
      elementScroll(offset, options, instance);
    },
  });

  const toBottom = useCallback(() => {
    const el = scrollRef.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    followRef.current = { ...followRef.current, lastTop: el.scrollTop };
  }, []);

  // While pinned, every change of rows or measured heights ends at the
  // bottom, unless the user has just scrolled up (the next frame unpins).
  useLayoutEffect(() => {
    const el = scrollRef.current;
    const f = followRef.current;
    if (!el || !f.pinned) return;
    const fromBottom = el.scrollHeight - el.scrollTop - el.clientHeight;
    if (fromBottom > 1 && (el.scrollTop >= f.lastTop - 1 || fromBottom < BOTTOM_SLACK_PX)) {
      toBottom();
    } else if (fromBottom <= 1 && el.scrollTop !== f.lastTop) {
      // At the bottom, yet not where it was left: the view grew taller (the
      // composer below it shrinking, say) and the browser moved it up to its
      // new end. A move of the layout's, not a scroll of the user's: the
      // bottom is where it now stays.
      followRef.current = { ...f, lastTop: el.scrollTop };
    }
  });

  // The travel to the top under way (its next frame): the view's scrolls
  // meanwhile are the travel's own, not the user's.
  const travel = useRef<number | null>(null);
  const stopTravel = useCallback(() => {
    if (travel.current !== null) cancelAnimationFrame(travel.current);
    travel.current = null;
  }, []);
  useEffect(() => stopTravel, [stopTravel]);

  const pinToBottom = useCallback(() => {
    stopTravel();
    followRef.current = { ...followRef.current, pinned: true };
    setFollow(followRef.current);
    toBottom();
  }, [stopTravel, toBottom]);

  // Leaving the newest row on purpose: the follow must not pull the view
  // back down while it is still near the bottom.
  const unpin = useCallback(() => {
    if (!followRef.current.pinned) return;
    followRef.current = { ...followRef.current, pinned: false, rowsWhenLeft: rowsRef.current.length };
    setFollow(followRef.current);
  }, []);

  const scrollTo = useCallback(
    (top: number) => {
      const el = scrollRef.current;
      if (!el) return;
      if (top < el.scrollTop) unpin();
      el.scrollTop = top;
      followRef.current = { ...followRef.current, lastTop: el.scrollTop };
    },
    [unpin],
  );

  // The travel sets the view itself on every frame, from where it started:
  // the list moves the view as rows coming into it are measured, which stops
  // a smooth scroll of the browser's wherever it has got to.
  const travelToTop = useCallback(() => {
    const el = scrollRef.current;
    if (!el) return;
    stopTravel();
    unpin();
    const from = el.scrollTop;
    const started = performance.now();
    const instant = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
    const step = (now: number) => {
      const t = instant ? 1 : Math.min(1, (now - started) / TOP_TRAVEL_MS);
      travel.current = t < 1 ? requestAnimationFrame(step) : null;
      scrollTo(from * (1 - t) ** 3);
    };
    travel.current = requestAnimationFrame(step);
  }, [scrollTo, stopTravel, unpin]);

  // Home, End and the page keys on the focused transcript, done here so that
  // they move the view as the buttons do (and End pins it to the newest row).
  const onKeyDown = useCallback(
    (e: KeyboardEvent<HTMLDivElement>) => {
      const el = scrollRef.current;
      const target = e.target as HTMLElement;
      if (!el || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      if (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName)) return;
      const top = keyScrollTop(e.key, el);
      if (top === null) return;
      e.preventDefault();
      stopTravel();
      if (top >= el.scrollHeight - el.clientHeight - 1) pinToBottom();
      else scrollTo(top);
    },
    [pinToBottom, scrollTo, stopTravel],
  );

  useEffect(() => {
    jump = pinToBottom;
    return () => {
      jump = null;
    };
  }, [pinToBottom]);

  // Wrapped lines change heights when the width changes.
  useEffect(() => {
    const el = scrollRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth !== width && followRef.current.pinned) toBottom();
      width = el.clientWidth;
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [toBottom, empty]);

  const frame = useRef<number | null>(null);
  const onScroll = useCallback(() => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const el = scrollRef.current;
      if (!el) return;
      setScrolledFar(el.scrollTop > TOP_BUTTON_AFTER_PX);
      if (travel.current !== null) return;
      const next = followOnScroll(followRef.current, {
        scrollTop: el.scrollTop,
        scrollHeight: el.scrollHeight,
        clientHeight: el.clientHeight,
        rows: rowsRef.current.length,
      });
      followRef.current = next;
      setFollow((f) => (f.pinned === next.pinned && f.rowsWhenLeft === next.rowsWhenLeft ? f : next));
    });
  }, []);
  useEffect(() => () => void (frame.current !== null && cancelAnimationFrame(frame.current)), []);

  if (empty) return <EmptyState welcome={welcome} scope={scope} />;
  const now = Date.now();

  const unread = unreadCount(follow, rows.length);
  const more = newMessagesLabel(unread);
  const buttonsRight = drawerOpen ? "right-[22rem]" : "right-4";
  return (
    <div className="relative h-full min-h-0">
      <div
        ref={scrollRef}
        onScroll={onScroll}
        onKeyDown={onKeyDown}
        // A wheel, touch or press of the user's own ends a travel to the top.
        onWheel={stopTravel}
        onTouchStart={stopTravel}
        onPointerDown={stopTravel}
        tabIndex={0}
        role="region"
        aria-label="Transcript"
        className="h-full overflow-y-auto focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-sky-500"
        data-testid="transcript"
      >
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => (
            <div
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              data-testid="transcript-row"
              className="absolute left-0 top-0 w-full"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              {layout === "phone" && startsDay(rows, item.index) && <DaySeparator at={rows[item.index].at} now={now} />}
              <Row row={rows[item.index]} layout={layout} />
            </div>
          ))}
        </div>
      </div>
      <div className={`absolute bottom-3 flex flex-col items-end gap-2 ${buttonsRight}`}>
        {scrolledFar && (
          <button
            type="button"
            aria-label="Scroll to the top of the transcript"
            className="rounded-full border border-zinc-700 bg-zinc-900/90 px-3 py-1 text-xs text-zinc-300"
            onClick={travelToTop}
          >
            <Icon name="arrowUp" text="↑" /> top
          </button>
        )}
        {!follow.pinned && (
          <button
            type="button"
            aria-label={more.label}
            data-testid="jump-to-latest"
            className="rounded-full border border-sky-700 bg-zinc-900/90 px-3 py-1 text-xs text-sky-300"
            onClick={jumpToLatest}
          >
            <IconText text={more.text} />
          </button>
        )}
      </div>
    </div>
  );
}
