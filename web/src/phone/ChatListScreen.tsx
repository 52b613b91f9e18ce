// The phone's chat list: search, profile chips, a machine filter when chats
// live on several machines, rows grouped by liveness and day.
import { useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import type { ConversationSummaryWire, MachineStatusWire } from "../wire";
import {
  MACHINE_KEY,
  THIS_DEVICE,
  chosenMachine,
  deriveMachines,
  emptyText,
  groupRows,
  machineChoiceText,
  machineOfProfile,
  markMatches,
  newChatProfile,
  profileFilterIn,
  readMachineChoice,
  relativeTime,
  visibleRows,
  type CatalogEntry,
  type ChatActivity,
  type CloudDeviceName,
  type Machine,
  type MachineChoice,
} from "./chatList";
import { Icon } from "../ui/Icon";

export interface ChatListScreenProps {
  rows: ConversationSummaryWire[];
  machineRows: MachineStatusWire[];
  catalog: CatalogEntry[];
  devices: readonly CloudDeviceName[];
  connected: boolean;
  error: string | null;
  loaded: boolean;
  activity: ChatActivity;
  settingsEnabled: boolean;
  onOpenSettings(): void;
  /** The theme toggle and anything else the shell puts in the header. */
  headerExtras?: ReactNode;
  onOpen(convo: string, profile: string | null): void;
  onNewChat(profile: string | null): void;
}

function readChoice(): MachineChoice {
  try {
    return readMachineChoice(localStorage.getItem(MACHINE_KEY));
  } catch {
    return { kind: "all" };
  }
}

const kindText = (m: Machine) => (!m.online ? "offline" : m.id === null ? "local" : "remote");

export function ChatListScreen(props: ChatListScreenProps) {
  const { rows, catalog, activity } = props;
  const [search, setSearch] = useState("");
  const [profileChoice, setProfileChoice] = useState<string | null | undefined>(undefined);
  const [choice, setChoice] = useState<MachineChoice>(readChoice);
  const [sheet, setSheet] = useState<"machine" | "new" | null>(null);
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const t = setInterval(() => setNow(new Date()), 60_000);
    return () => clearInterval(t);
  }, []);
  useEffect(() => setNow(new Date()), [rows]);

  const machines = useMemo(() => deriveMachines(catalog, props.machineRows, props.devices), [catalog, props.machineRows, props.devices]);
  const machine = chosenMachine(choice, machines);
  const several = machines.length >= 2;
  const chipProfiles = machine ? machine.profiles : machines.flatMap((m) => m.profiles);
  const profile = profileFilterIn(profileChoice, chipProfiles);
  const shown = visibleRows(rows, { machine, profile, search }, catalog);
  const groups = groupRows(shown, search, now);
  const entryOf = (name: string | null | undefined) => catalog.find((p) => p.name === name);
  const machineById = (id: string | null) => machines.find((m) => m.id === id);

  const choose = (next: MachineChoice) => {
    setChoice(next);
    setSheet(null);
    try {
      localStorage.setItem(MACHINE_KEY, machineChoiceText(next));
    } catch {
      // kept for this page only
    }
  };

  const startNew = () => {
    if (several && !machine) setSheet("new");
    else props.onNewChat(newChatProfile(machines, machine));
  };

  return (
    <section className="flex h-full flex-col bg-zinc-950" data-testid="chat-list">
      <header className="flex items-center gap-2 border-b border-zinc-800 px-3 py-2">
        <h1 className="flex-1 text-lg font-semibold">Chats</h1>
        {several && (
          <button type="button" aria-label="Choose machine" className="flex items-center gap-1 rounded-full bg-zinc-800 px-3 py-1 text-sm" onClick={() => setSheet("machine")}>
            <span className={`h-2 w-2 rounded-full ${!machine || machine.online ? "bg-emerald-400" : "bg-zinc-500"}`} />
            {machine ? machine.name : "All machines"}
          </button>
        )}
        <span role="img" aria-label={props.connected ? "connected" : "offline"} className={`h-2 w-2 rounded-full ${props.connected ? "bg-emerald-400" : "bg-zinc-500"}`} />
        {props.headerExtras}
        {props.settingsEnabled && (
          <button type="button" aria-label="Settings" title="Settings" onClick={props.onOpenSettings}>
            <Icon name="gear" />
          </button>
        )}
      </header>

      <div className="flex items-center gap-2 px-3 py-2">
        <input
          type="search"
          aria-label="Search chats"
          placeholder="Search chats"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          className="min-w-0 flex-1 rounded bg-zinc-900 px-3 py-1.5"
        />
        {search !== "" && (
          <button type="button" aria-label="Clear search" onClick={() => setSearch("")}>
            <Icon name="close" />
          </button>
        )}
      </div>

      <div role="group" aria-label="Filter by profile" className="flex gap-1 overflow-x-auto px-3 pb-2">
        <button type="button" aria-pressed={profile === undefined} className={chip(profile === undefined)} onClick={() => setProfileChoice(undefined)}>
          All
        </button>
        {chipProfiles.map((name) => (
          <button key={name} type="button" aria-pressed={profile === name} className={chip(profile === name)} onClick={() => setProfileChoice(name)}>
            <span className="mr-1 inline-block h-2 w-2 rounded-full" style={{ background: entryOf(name)?.color ?? "#71717a" }} />
            {entryOf(name)?.label ?? name}
          </button>
        ))}
      </div>

      {props.error && (
        <p role="alert" className="mx-3 mb-2 rounded bg-red-950 px-3 py-2 text-sm text-red-300">
          {props.error}
        </p>
      )}

      <div className="flex-1 overflow-y-auto">
        {!props.loaded || groups.length === 0 ? (
          <p className="px-3 py-8 text-center text-zinc-500" data-testid="chat-list-empty">
            {emptyText({ loaded: props.loaded, search, machine })}
          </p>
        ) : (
          groups.map((g) => (
            <div key={g.heading}>
              <h2 className="px-3 pt-3 pb-1 text-xs font-semibold tracking-wide text-zinc-500">{g.heading}</h2>
              <ul>
                {g.rows.map((r) => {
                  const rowMachine = machineById(machineOfProfile(r.profile, catalog));
                  const running = r.running || activity.running.has(r.id);
                  const time = relativeTime(r.updated_at, now);
                  return (
                    <li key={r.id}>
                      <button type="button" data-testid="chat-row" className="flex w-full items-stretch gap-2 px-3 py-2 text-left hover:bg-zinc-900" onClick={() => props.onOpen(r.id, r.profile ?? null)}>
                        <span className="w-1 shrink-0 rounded" style={{ background: entryOf(r.profile)?.color ?? "transparent" }} />
                        <span className="min-w-0 flex-1">
                          <span className="flex items-center gap-2">
                            <span className="min-w-0 flex-1 truncate" data-testid="chat-name">
                              {markMatches(r.name, search).map((part, i) => (part.match ? <mark key={i}>{part.text}</mark> : <span key={i}>{part.text}</span>))}
                            </span>
                            {running && <span role="img" aria-label="running" className="h-2 w-2 animate-pulse rounded-full bg-amber-400" />}
                            {!running && r.active && <span className="text-xs text-live">live session</span>}
                            {activity.unread.has(r.id) && <span role="img" aria-label="unread" className="h-2 w-2 rounded-full bg-sky-400" />}
                          </span>
                          <span className="block truncate text-xs text-zinc-500">
                            {entryOf(r.profile)?.label ?? r.profile ?? ""}
                            {several && !machine && <span className="ml-1">{rowMachine?.name ?? THIS_DEVICE}</span>}
                            {rowMachine && !rowMachine.online && (
                              <span role="img" className="ml-1" title="Cached copy — machine offline" aria-label="cached (offline)">
                                cached
                              </span>
                            )}
                            {time !== "" && ` · ${time}`}
                          </span>
                        </span>
                      </button>
                    </li>
                  );
                })}
              </ul>
            </div>
          ))
        )}
      </div>

      <button
        type="button"
        aria-label="New chat"
        disabled={machine !== null && !machine.online}
        onClick={startNew}
        className="absolute right-4 bottom-4 h-12 w-12 rounded-full bg-sky-600 text-2xl disabled:opacity-40"
      >
        +
      </button>

      {sheet && (
        <div className="fixed inset-0 z-20 flex items-end bg-black/50" onClick={() => setSheet(null)}>
          <div role="dialog" aria-label={sheet === "machine" ? "Machine" : "New chat on…"} className="w-full rounded-t-xl bg-zinc-900 p-3" onClick={(e) => e.stopPropagation()}>
            <h2 className="mb-2 font-semibold">{sheet === "machine" ? "Machine" : "New chat on…"}</h2>
            {sheet === "machine" && (
              <SheetRow label="All machines" detail="local + remote" count={rows.length} onClick={() => choose({ kind: "all" })} />
            )}
            {machines.map((m) => (
              <SheetRow
                key={m.id ?? ""}
                label={m.name}
                detail={kindText(m)}
                count={sheet === "machine" ? rows.filter((r) => machineOfProfile(r.profile, catalog) === m.id).length : undefined}
                disabled={!m.online}
                onClick={() => {
                  if (sheet === "machine") choose({ kind: "one", id: m.id });
                  else {
                    setSheet(null);
                    props.onNewChat(m.profiles[0] ?? null);
                  }
                }}
              />
            ))}
          </div>
        </div>
      )}
    </section>
  );
}

const chip = (on: boolean) => `shrink-0 rounded-full px-3 py-1 text-sm ${on ? "bg-sky-700 text-white" : "bg-zinc-800 text-zinc-300"}`;

function SheetRow(p: { label: string; detail: string; count?: number; disabled?: boolean; onClick(): void }) {
  return (
    <button type="button" disabled={p.disabled} onClick={p.onClick} className="flex w-full items-center gap-2 rounded px-2 py-2 text-left hover:bg-zinc-800 disabled:opacity-40">
      <span className="flex-1">{p.label}</span>
      <span className="text-xs text-zinc-500">{p.detail}</span>
      {p.count !== undefined && <span className="text-xs text-zinc-400">{p.count}</span>}
    </button>
  );
}

/** The conversation screen's header in the mobile shell. */
export function PhoneChatHeader(props: {
  title: string | null;
  connected: boolean;
  running: boolean;
  onBack(): void;
  /** The selection chip, under the title. */
  subtitle?: ReactNode;
  children?: ReactNode;
}) {
  const state = props.connected ? (props.running ? "working…" : "") : "offline";
  return (
    <header className="flex items-center gap-2 border-b border-zinc-800 px-2 py-2">
      <button type="button" aria-label="Back to chats" onClick={props.onBack} className="px-2 text-sky-400">
        ‹ Chats
      </button>
      <img src="/logo_oriel.png" alt="" className="h-6 w-6 rounded-full" />
      <span className="min-w-0 flex-1">
        <span className="block truncate font-semibold" data-testid="phone-chat-title">
          {props.title || "New chat"}
        </span>
        {props.subtitle}
        {state && <span className="block text-xs text-zinc-500">{state}</span>}
      </span>
      {props.children}
    </header>
  );
}

/** Slides a screen in from a side, unless the user prefers no motion. */
export function useSlideIn(ref: RefObject<HTMLElement | null>, from: "left" | "right", key: unknown): void {
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const el = ref.current;
    if (!el || typeof el.animate !== "function" || matchMedia("(prefers-reduced-motion: reduce)").matches) return;
    el.animate([{ transform: `translateX(${from === "left" ? -48 : 48}px)`, opacity: 0.6 }, { transform: "none", opacity: 1 }], {
      duration: 180,
      easing: "cubic-bezier(0.215, 0.61, 0.355, 1)",
    });
  }, [key, ref, from]);
}
