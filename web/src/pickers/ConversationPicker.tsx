// The "conversations" drop-down: a searchable list of saved and live
// conversations, opened in place (or in a tab on the desktop shell), with a
// way to end a live session.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import type { ConversationSummaryWire } from "../wire";
import { readCatalog, type CatalogEntry } from "./address";
import { clampHighlight, filterConversations } from "./conversationFilter";
import { confirmText, hasTranscript, onPressOutside, type PickerLink } from "./link";
import { listedProfiles } from "./selection";
import { Icon } from "../ui/Icon";

export interface ConversationPickerProps {
  link: PickerLink;
  /** In the desktop shell rows open in tabs and no confirmation is asked. */
  desktopShell?: boolean;
  /** Opens a row; by default the connection follows it. */
  onOpen?: (row: ConversationSummaryWire) => void;
  /** The profiles the account's other devices offer, which the local catalog lacks. */
  deviceProfiles?: readonly CatalogEntry[];
}

export function ConversationPicker({ link, desktopShell = false, onOpen, deviceProfiles = [] }: ConversationPickerProps) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [highlight, setHighlight] = useState(0);
  const [loading, setLoading] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const listAtOpen = useRef(link.conversations);
  const listId = useId();

  const close = () => {
    setOpen(false);
    setSearch("");
  };

  useEffect(() => (open ? onPressOutside(() => box.current, close) : undefined), [open]);
  useEffect(() => {
    if (loading && link.conversations !== listAtOpen.current) setLoading(false);
  }, [loading, link.conversations]);
  useEffect(() => {
    if (open) field.current?.focus();
  }, [open]);

  const toggle = () => {
    if (open) {
      close();
      return;
    }
    listAtOpen.current = link.conversations;
    setLoading(true);
    setHighlight(0);
    setOpen(true);
    link.send({ type: "request_conversations" });
  };

  // A row of another device names its profile "name@device": the merged
  // list gives it its dot and its "remote" tag.
  const catalog = listedProfiles(readCatalog(link.state), deviceProfiles);
  const matches = filterConversations(link.conversations, search);

  const load = (row: ConversationSummaryWire) => {
    close();
    if (!desktopShell && hasTranscript(link.state) && !confirmText(`Load "${row.name}"? This replaces the current transcript.`)) return;
    if (onOpen) onOpen(row);
    else link.switchConvo(row.id, row.profile ?? null);
  };

  const kill = (row: ConversationSummaryWire) => {
    if (!confirmText(`Kill the live session for "${row.name}"? Anyone connected to it will be disconnected.`)) return;
    link.send({ type: "kill_session", convo: row.id, ...(row.profile ? { profile: row.profile } : {}) });
  };

  const shown = Math.min(highlight, matches.length - 1);
  const highlighted = matches[shown];
  // The rows' ids are by place: the search field names the highlighted one.
  const optionId = (i: number) => `${listId}-${i}`;

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setHighlight((h) => clampHighlight(h, e.key === "ArrowDown" ? 1 : -1, matches.length));
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (highlighted) load(highlighted.row);
    } else if (e.key === "Escape") {
      e.preventDefault();
      if (search !== "") setSearch("");
      else close();
    }
  };

  return (
    <div ref={box} className="relative flex items-center gap-1">
      <button
        type="button"
        data-testid="conversations-button"
        title="Load a saved conversation"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        onClick={toggle}
        className="flex items-center gap-1 rounded-md px-2 py-1 text-sm text-zinc-300 hover:bg-zinc-800"
      >
        <Icon name="menu" />
        <span>conversations</span>
        <Icon name="chevronDown" className="text-zinc-500" />
      </button>
      {!desktopShell && (
        <button
          type="button"
          title="Open a new conversation in a new tab"
          aria-label="Open a new conversation in a new tab"
          onClick={() => window.open(location.pathname, "_blank", "noopener")}
          className="rounded-md px-2 py-1 text-sm text-zinc-300 hover:bg-zinc-800"
        >
          <Icon name="plus" />
        </button>
      )}
      {open && (
        <div
          data-testid="conversation-picker"
          className="absolute left-0 top-full z-30 mt-1 flex max-h-[70vh] w-96 flex-col rounded-md border border-zinc-700 bg-zinc-900 shadow-xl"
        >
          <input
            ref={field}
            type="search"
            role="combobox"
            aria-label="Search conversations"
            aria-controls={listId}
            aria-expanded={matches.length > 0}
            aria-autocomplete="list"
            aria-activedescendant={highlighted ? optionId(shown) : undefined}
            value={search}
            placeholder="Search conversations…"
            onChange={(e) => {
              setSearch(e.currentTarget.value);
              setHighlight(0);
            }}
            onKeyDown={onKey}
            className="m-2 rounded border border-zinc-700 bg-zinc-950 px-2 py-1 text-sm text-zinc-100 outline-none focus:border-sky-500 focus:ring-2 focus:ring-sky-500/40"
          />
          {link.conversationsError && !loading && (
            <div role="alert" className="mx-2 mb-1 text-xs text-red-400">
              {link.conversationsError}
            </div>
          )}
          <div className="overflow-auto pb-1">
            {loading ? (
              <div className="px-3 py-2 text-sm text-zinc-500">Loading conversations…</div>
            ) : link.conversations.length === 0 ? (
              <div className="px-3 py-2 text-sm text-zinc-500">No saved conversations.</div>
            ) : matches.length === 0 ? (
              <div className="px-3 py-2 text-sm text-zinc-500">No conversations match "{search}".</div>
            ) : (
              <ul id={listId} role="listbox" aria-label="Conversations">
              {matches.map(({ row, number }, i) => {
                const entry = catalog.find((c) => c.name === row.profile);
                const live = row.active && !row.running;
                return (
                  <li
                    key={`${row.profile ?? ""}/${row.id}`}
                    id={optionId(i)}
                    role="option"
                    aria-selected={i === shown}
                    data-testid="conversation-row"
                    data-id={row.id}
                    className={`group flex items-start gap-2 px-3 py-1.5 ${i === shown ? "bg-zinc-800" : "hover:bg-zinc-800/60"}`}
                  >
                    <button type="button" className="flex min-w-0 flex-1 flex-col text-left" onClick={() => load(row)}>
                      <span className="flex items-center gap-1.5 text-sm text-zinc-100">
                        <span className="text-xs text-zinc-500">{number}</span>
                        {entry?.color && (
                          <span data-testid="profile-dot" className="h-2 w-2 rounded-full" style={{ background: `var(--profile-${entry.color}, ${entry.color})` }} />
                        )}
                        {row.running && (
                          <span aria-label="running" className="h-2 w-2 animate-pulse rounded-full bg-emerald-400" />
                        )}
                        {live && <span className="rounded bg-live-bg px-1 text-[10px] text-live">Live session</span>}
                        <span className="truncate">{row.name}</span>
                        {entry?.origin === "remote" && (
                          <span className="rounded bg-zinc-700 px-1 text-[10px] text-zinc-300">remote</span>
                        )}
                      </span>
                      <span className="text-xs text-zinc-500">
                        {row.message_count} msgs · {row.model}
                        {live ? " · live" : ""}
                      </span>
                    </button>
                    {row.active && (
                      <button
                        type="button"
                        title="Kill this live session"
                        aria-label={`Kill the live session of ${row.name}`}
                        onClick={() => kill(row)}
                        className="rounded px-1 text-zinc-500 hover:bg-zinc-700 hover:text-red-400"
                      >
                        <Icon name="close" />
                      </button>
                    )}
                  </li>
                );
              })}
              </ul>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
