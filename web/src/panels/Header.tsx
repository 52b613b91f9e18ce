// The header status line, the activity line and the watch banner.
import type { ReactNode } from "react";
import { stepLabel, stepText, type ChatRow } from "./rows";
import type { PanelModel } from "./model";
import type { Notifications } from "../shell/hooks";
import { Icon, IconText } from "../ui/Icon";
import { bellTitle, focusTitle, soundTitle, themeTitle, type Layout, type Theme } from "../shell/preferences";

export interface HeaderProps {
  layout: Layout;
  m: PanelModel;
  running: boolean;
  stopPending: boolean;
  statusMessage: string | null;
  connected: boolean;
  convo: string | null;
  pickers?: ReactNode;
  panelsButton: { badge: number; open: boolean; toggle: () => void } | null;
  focus: boolean;
  toggleFocus: () => void;
  theme: Theme;
  toggleTheme: () => void;
  notifications: Notifications;
  settings: (() => void) | null;
}

const iconButton = "rounded px-1.5 py-1 text-sm text-zinc-400 hover:bg-zinc-800 hover:text-zinc-100 disabled:opacity-40";

export function Header(p: HeaderProps) {
  const sub = p.m.subAgent;
  const n = p.notifications;
  const bellBlocked = n.permission === "insecure" || n.permission === "denied";
  return (
    <header className="border-b border-zinc-800 px-4 py-2">
      <div className="flex min-w-0 items-center gap-3">
        <img src="/logo_oriel.png" alt="" className="h-8 w-8 shrink-0 rounded-full" />
        <h1 className={`text-lg font-semibold ${p.layout === "phone" ? "sr-only" : ""}`}>Corvane</h1>
        {p.convo && (
          <span data-testid="conversation-id" className="sr-only">
            Conversation {p.convo}
          </span>
        )}
        {p.layout === "desktop" && p.pickers}
        {p.running && (
          <span data-testid="running-status" className="flex min-w-0 items-center gap-2 truncate text-xs text-zinc-400">
            <span className="h-2 w-2 animate-pulse rounded-full bg-sky-400" />
            <span>working…</span>
            {p.stopPending ? (
              <span title="Stopping after current tool call…">· Stopping after current tool call…</span>
            ) : (
              p.statusMessage && <span>· {p.statusMessage}</span>
            )}
            {sub && (
              <span data-testid="subagent-status">
                <IconText
                  text={
                    sub.pause === "pausing"
                      ? `⏸ Pausing ${sub.role} after current step…`
                      : sub.pause === "paused"
                        ? `⏸ ${sub.role} paused`
                        : `🧩 ${sub.role}`
                  }
                />
              </span>
            )}
          </span>
        )}
        <div className="ml-auto flex items-center gap-1">
          {p.panelsButton && (
            <button
              className={`${iconButton} ${p.panelsButton.open ? "bg-zinc-800 text-zinc-100" : ""}`}
              aria-label={p.layout === "phone" ? "Open panels" : p.panelsButton.open ? "Close panels" : "Open panels"}
              title="Panels"
              data-testid="panels-button"
              onClick={p.panelsButton.toggle}
            >
              <Icon name="panels" />
              {p.panelsButton.badge > 0 && <span className="ml-0.5 text-[10px] text-sky-400">{p.panelsButton.badge}</span>}
            </button>
          )}
          <button
            className={`${iconButton} ${p.focus ? "text-sky-400" : ""}`}
            aria-label="Focus mode"
            aria-pressed={p.focus}
            title={focusTitle(p.focus)}
            data-testid="focus-toggle"
            onClick={p.toggleFocus}
          >
            <Icon name="focus" />
          </button>
          <button className={iconButton} aria-label={themeTitle(p.theme)} title={themeTitle(p.theme)} data-testid="theme-toggle" onClick={p.toggleTheme}>
            <Icon name={p.theme === "dark" ? "sun" : "moon"} />
          </button>
          {n.permission !== "unsupported" && (
            <>
              <button
                className={`${iconButton} ${bellBlocked ? "line-through" : n.enabled ? "text-sky-400" : ""}`}
                aria-label={bellTitle(n.permission, n.enabled)}
                title={bellTitle(n.permission, n.enabled)}
                disabled={bellBlocked}
                data-testid="notify-toggle"
                onClick={n.toggleEnabled}
              >
                <Icon name="bell" />
              </button>
              <button
                className={`${iconButton} ${n.sound ? "text-sky-400" : ""}`}
                aria-label={soundTitle(n.sound)}
                title={soundTitle(n.sound)}
                onClick={n.toggleSound}
              >
                <Icon name={n.sound ? "speaker" : "speakerOff"} />
              </button>
            </>
          )}
          {p.settings && (
            <button className={iconButton} aria-label="Settings" title="Settings  Ctrl ," data-testid="settings-button" onClick={p.settings}>
              <Icon name="gear" />
            </button>
          )}
          <span
            data-testid="connection-status"
            data-status={p.connected ? "connected" : "offline"}
            className="ml-2 flex items-center gap-1 text-xs text-zinc-400"
          >
            <span className={`h-2 w-2 rounded-full ${p.connected ? "bg-emerald-400" : "bg-zinc-500"}`} />
            <span className={p.layout === "phone" ? "sr-only" : ""}>{p.connected ? "connected" : "offline"}</span>
          </span>
        </div>
      </div>
      {p.layout === "phone" && p.pickers && <div className="mt-1 flex min-w-0 flex-wrap items-center gap-1">{p.pickers}</div>}
    </header>
  );
}

/** Focus mode's box under the transcript while a turn works (desktop). */
export function ActivityBox({ row }: { row: ChatRow | null }) {
  return (
    <div data-testid="activity" className="mx-4 my-2 flex items-center gap-2 rounded border border-zinc-800 px-3 py-2 text-xs text-zinc-400">
      <span className="truncate">{row ? <IconText text={stepText(stepLabel(row))} /> : "Thinking"}</span>
      <span className="flex gap-1" aria-hidden>
        {[0, 200, 400].map((d) => (
          <span key={d} className="h-1.5 w-1.5 animate-pulse rounded-full bg-zinc-400" style={{ animationDelay: `${d}ms` }} />
        ))}
      </span>
    </div>
  );
}

interface PhoneActivityProps {
  working: boolean;
  current: ChatRow | null;
  m: PanelModel;
  cwd: string | null;
  open: (panel: "tasks" | "todo" | "directory") => void;
}

/** The phone's one status line: the lead item, running tasks, todos, the folder. */
export function PhoneActivity({ working, current, m, cwd, open }: PhoneActivityProps) {
  const items: ReactNode[] = [];
  if (working) {
    items.push(
      current ? (
        <span key="lead" className="truncate">
          <IconText text={stepText(stepLabel(current))} />
        </span>
      ) : (
        <span key="lead" className="flex items-center gap-1">
          <span className="h-2 w-2 animate-spin rounded-full border border-zinc-400 border-t-transparent" />
          working…
        </span>
      ),
    );
  }
  const tasks = m.runningTasks;
  if (tasks > 0) {
    items.push(
      <button key="tasks" aria-label={`${tasks} running ${tasks === 1 ? "task" : "tasks"}`} onClick={() => open("tasks")}>
        <Icon name="hourglass" text="⏳" /> {tasks}
        {!working && (tasks === 1 ? " task" : " tasks")}
      </button>,
    );
  }
  const { done, total } = m.todoCount;
  if (total > 0) {
    items.push(
      <button key="todo" aria-label={`${done} of ${total} todos done`} onClick={() => open("todo")}>
        <Icon name="checkSquare" text="☑" /> {done}/{total}
        {!working && " todos"}
      </button>,
    );
  }
  if (cwd) {
    const base = cwd.replace(/\/+$/, "").split("/").pop() || cwd;
    items.push(
      <button key="cwd" aria-label={`Working directory ${cwd}`} onClick={() => open("directory")}>
        <Icon name="folder" text="📁" /> {base}
      </button>,
    );
  }
  if (items.length === 0) return null;
  return (
    <div data-testid="activity" className="flex items-center gap-2 overflow-hidden px-3 py-1 text-xs text-zinc-400">
      {items.flatMap((item, i) => (i === 0 ? [item] : [<span key={`sep${i}`}>·</span>, item]))}
    </div>
  );
}

export function WatchBanner({ label, count, clear }: { label: string; count: number; clear: () => void }) {
  return (
    <div data-testid="watch-banner" className="flex items-center gap-2 border-b border-zinc-800 bg-zinc-900 px-4 py-1 text-xs text-zinc-300">
      <span>
        <Icon name="eye" text="👁" /> Watching {label}
      </span>
      <span className="text-zinc-500">
        {count} message{count === 1 ? "" : "s"}
      </span>
      <button className="ml-auto rounded px-2 text-sky-400 hover:bg-zinc-800" onClick={clear}>
        Clear
      </button>
    </div>
  );
}
