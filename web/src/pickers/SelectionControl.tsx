// The chip naming profile, agent and model for the next conversation, and
// its popover (a bottom sheet on the phone) to change them, with per
// member model overrides.
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { CatalogAgent, CatalogEntry } from "./address";
import { readCatalog } from "./address";
import { BottomSheet } from "./BottomSheet";
import { onPressOutside, type PickerLink } from "./link";
import {
  boundAgent, chipModel, chooseAgent, listedProfiles, liveOverrides, NO_OVERRIDES, pickModel, profileLabel, readSelection,
  resetMember, sameOverrides, selectMessage, selectionLocked, subagentChangesTitle, teamRows, type CloudDevice, type Overrides,
  type TeamRow,
} from "./selection";
import { Icon, IconText } from "../ui/Icon";

type Pane = "profile" | "agent" | "team" | "model";
const PANE_TITLE: Record<Pane, string> = { profile: "Profile", agent: "Agent", team: "Team", model: "Model" };
const BACK: Partial<Record<Pane, Pane>> = { model: "team", team: "agent", agent: "profile" };

export interface SelectionControlProps {
  link: PickerLink;
  layout: "phone" | "desktop";
  /** The app shell's notice line. */
  notify: (text: string) => void;
  devices?: readonly CloudDevice[];
  deviceProfiles?: CatalogEntry[];
}

function Dot({ color }: { color?: string | null }) {
  if (!color) return null;
  return <span className="inline-block h-2 w-2 shrink-0 rounded-full" style={{ background: `var(--profile-${color}, ${color})` }} />;
}

function Column(props: { title: string; children: ReactNode; testid: string }) {
  return (
    <section data-testid={props.testid} className="flex min-w-[11rem] flex-1 flex-col gap-0.5">
      <h3 className="px-2 pb-1 text-xs font-semibold uppercase text-zinc-500">{props.title}</h3>
      {props.children}
    </section>
  );
}

const item = (on: boolean) =>
  `flex w-full items-center gap-1.5 rounded px-2 py-1 text-left text-sm ${on ? "bg-sky-900/50 text-sky-100" : "text-zinc-200 hover:bg-zinc-800"}`;

export function SelectionControl({ link, layout, notify, devices = [], deviceProfiles = [] }: SelectionControlProps) {
  const [open, setOpen] = useState(false);
  const [pane, setPane] = useState<Pane>("profile");
  const [browsed, setBrowsed] = useState("");
  const [picked, setPicked] = useState<string | null>(null);
  const [member, setMember] = useState<string | null>(null);
  const [place, setPlace] = useState({ left: 8, top: 48, width: 640 });
  const box = useRef<HTMLDivElement>(null);

  const selection = readSelection(link.state);
  const catalog = readCatalog(link.state);
  const locked = selectionLocked(link.state);
  const pinned = link.state?.profile_pinned === true;
  const phone = layout === "phone";

  useEffect(() => {
    if (locked) setOpen(false);
  }, [locked]);
  useEffect(() => (open && !phone ? onPressOutside(() => box.current, () => setOpen(false)) : undefined), [open, phone]);
  useEffect(() => {
    if (!open || phone) return;
    const escape = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (pane === "model") setPane("team");
      else setOpen(false);
    };
    document.addEventListener("keydown", escape);
    return () => document.removeEventListener("keydown", escape);
  }, [open, phone, pane]);

  if (!selection || catalog.length === 0) return null;

  const all = listedProfiles(catalog, deviceProfiles);
  const profiles = pinned ? all.filter((e) => e.name === selection.profile) : all;
  const label = (name: string) => profileLabel(name, devices);
  const selectedEntry = all.find((e) => e.name === selection.profile);
  const bound = boundAgent(catalog, selection);
  const chip = chipModel(link.activeAlias, bound);
  const subCount = Object.keys(selection.subagent_models).length;

  const browsedEntry = all.find((e) => e.name === browsed) ?? selectedEntry;
  const shownAgent: CatalogAgent | null = (() => {
    if (!browsedEntry) return null;
    if (picked !== null) return browsedEntry.agents.find((a) => a.name === picked) ?? null;
    if (browsedEntry.name === selection.profile) return bound;
    return browsedEntry.agents[0] ?? null;
  })();
  const isBound = !!shownAgent && browsedEntry?.name === selection.profile && shownAgent.name === selection.agent;
  const overrides: Overrides = isBound ? liveOverrides(shownAgent, link.activeAlias, selection) : NO_OVERRIDES;
  const rows = shownAgent ? teamRows(shownAgent, overrides) : [];
  const memberRow = rows.find((r) => r.member === member) ?? rows[0];

  const start = () => {
    if (locked) return;
    setBrowsed(selection.profile);
    setPicked(null);
    setPane("profile");
    // Placed under the chip but kept inside the window.
    const rect = box.current?.getBoundingClientRect();
    const width = Math.min(768, window.innerWidth - 16);
    if (rect) setPlace({ width, top: rect.bottom + 4, left: Math.max(8, Math.min(rect.left, window.innerWidth - width - 8)) });
    setOpen(true);
  };

  const reattach = (profile: string, agent?: string) => link.switchConvo(null, profile, agent);

  const browseProfile = (entry: CatalogEntry) => {
    setBrowsed(entry.name);
    setPicked(null);
    setPane("agent");
    if (entry.origin === "remote" && entry.agents.length === 0 && entry.name !== selection.profile && !locked) {
      reattach(entry.name);
    }
  };

  const pickAgent = (entry: CatalogEntry, agent: string) => {
    const choice = chooseAgent(selection, entry, agent, selectedEntry?.origin, label(entry.name));
    if (choice.kind === "reattach") {
      reattach(choice.profile, choice.agent);
      notify(choice.notice);
    } else if (choice.kind === "select") {
      link.send(choice.message);
      notify(choice.notice);
    }
    setPicked(agent === "" ? null : agent);
    setPane("team");
  };

  const apply = (next: Overrides, notice: string) => {
    if (!shownAgent || !browsedEntry) return;
    if (!(isBound && sameOverrides(next, overrides))) {
      link.send(selectMessage(browsedEntry.name, shownAgent.name, next));
      notify(notice);
    }
    if (phone) setOpen(false);
    else setPane("team");
  };

  const memberName = (row: TeamRow) => (row.member === null ? shownAgent!.name : row.member);

  const chooseModel = (row: TeamRow, alias: string) =>
    apply(pickModel(row, alias, overrides), `Next conversation: ${memberName(row)} on ${alias}`);

  const resetAll = () => {
    if (!shownAgent || !browsedEntry) return;
    link.send(selectMessage(browsedEntry.name, shownAgent.name));
    notify(`Overrides reset for ${shownAgent.name}`);
  };

  const profileList = (
    <Column title="Profile" testid="profile-pane">
      {profiles.map((e, i) => (
        <button key={e.name} type="button" className={item(e.name === browsedEntry?.name)} onClick={() => browseProfile(e)}>
          {e.origin === "repo" && <span><Icon name="folder" text="📁" /> </span>}
          {e.origin === "remote" && <Dot color={e.color} />}
          <span className="truncate">{label(e.name)}</span>
          {e.origin === "remote" && <span className="rounded bg-zinc-700 px-1 text-[10px]">remote</span>}
          <span className="ml-auto text-[10px] text-zinc-500">{pinned ? "pinned" : i === 0 ? "default" : ""}</span>
        </button>
      ))}
    </Column>
  );

  const agentList = browsedEntry && (
    <Column title="Agent" testid="agent-pane">
      {browsedEntry.origin === "remote" && browsedEntry.agents.length === 0 ? (
        <button type="button" className={item(selection.profile === browsedEntry.name)} onClick={() => pickAgent(browsedEntry, "")}>
          <span className="truncate">{label(browsedEntry.name)}</span>
          <span className="ml-auto text-[10px] text-zinc-500">remote — agents on the server</span>
        </button>
      ) : (
        browsedEntry.agents.map((a, i) => (
          <button key={a.name} type="button" className={item(a.name === shownAgent?.name)} onClick={() => pickAgent(browsedEntry, a.name)}>
            <span className="truncate">{a.name}</span>
            <span className="ml-auto text-[10px] text-zinc-500">
              {a.subagents.length > 0 ? `${a.subagents.length} subagents` : "single"}
              {i === 0 ? " · default" : ""}
            </span>
          </button>
        ))
      )}
    </Column>
  );

  const teamList = shownAgent && (
    <Column title="Team" testid="team-pane">
      {rows.map((r) => (
        <button
          key={r.member ?? ""}
          type="button"
          data-testid="team-row"
          className={item(pane === "model" && r.member === memberRow?.member)}
          onClick={() => {
            setMember(r.member);
            setPane("model");
          }}
        >
          <span className="truncate">{r.label}</span>
          <span className="text-[10px] text-zinc-500">{r.caption}</span>
          <span className={`ml-auto truncate text-xs ${r.overridden ? "text-amber-300" : "text-zinc-400"}`}>
            {r.inherits ? `inherits ${r.effective}` : r.effective}
            <span className="ml-1 text-[10px] text-zinc-500">{r.overridden ? "overridden" : r.inherits ? "inherited" : "default"}</span>
          </span>
        </button>
      ))}
      {rows.some((r) => r.overridden) && (
        <button type="button" className="mt-1 px-2 text-left text-xs text-sky-400 hover:underline" onClick={resetAll}>
          Reset all to defaults
        </button>
      )}
    </Column>
  );

  const modelList = memberRow && (
    <Column title={`Model · ${memberRow.label}`} testid="model-pane">
      {link.models.map((m) => (
        <button key={m.alias} type="button" data-testid="model-option" className={item(m.alias === memberRow.effective)} onClick={() => chooseModel(memberRow, m.alias)}>
          <span className="w-3 text-sky-400">{m.alias === memberRow.effective ? <Icon name="arrowRight" text="→" /> : ""}</span>
          <span>{m.alias}</span>
          {m.alias === memberRow.defaultModel && <span className="rounded bg-zinc-700 px-1 text-[10px]">default</span>}
          <span className="ml-auto truncate text-[10px] text-zinc-500">
            {String(m.provider_name ?? "")} · {String(m.model_name ?? "")}
          </span>
        </button>
      ))}
      {memberRow.overridden && (
        <button
          type="button"
          className="mt-1 px-2 text-left text-xs text-sky-400 hover:underline"
          onClick={() => apply(resetMember(memberRow, overrides), `Next conversation: ${memberRow.label} on ${memberRow.defaultModel}`)}
        >
          Reset to default
        </button>
      )}
    </Column>
  );

  const title = pane === "model" && memberRow ? `Model · ${memberRow.label}` : PANE_TITLE[pane];
  const back = BACK[pane];
  const header = (
    <div className="flex items-center gap-2 pb-2">
      {back && (
        <button type="button" className="text-sm text-sky-400" onClick={() => setPane(back)}>
          ‹ Back
        </button>
      )}
      <span className="text-sm font-semibold text-zinc-200">{title}</span>
    </div>
  );

  const chipButton = (
    <button
      type="button"
      data-testid="selection-chip"
      title={locked ? "Locked after the first message" : "Switch profile / agent / team model"}
      onClick={() => (open ? setOpen(false) : start())}
      className={`flex max-w-full items-center gap-1 rounded-full border border-zinc-700 px-2.5 py-1 text-xs text-zinc-200 ${locked ? "cursor-default opacity-70" : "hover:bg-zinc-800"}`}
    >
      {locked && <Icon name="lock" text="🔒" />}
      {selectedEntry?.origin === "repo" && <Icon name="folder" text="📁" />}
      <Dot color={selectedEntry?.color} />
      <span className="truncate">{label(selection.profile)}</span>
      <span className="text-zinc-500">›</span>
      <span className="truncate">{selection.agent}</span>
      <span className="text-zinc-500">{phone ? "·" : "›"}</span>
      <span className={`truncate ${chip.overridden ? "text-amber-300" : ""}`} data-overridden={chip.overridden}>
        {chip.model}
      </span>
      {subCount > 0 && (
        <span className="text-amber-300" title={subagentChangesTitle(subCount)}>
          +{subCount}
        </span>
      )}
      {!locked && <span className="text-zinc-500"><Icon name="chevronDown" text="▾" /></span>}
    </button>
  );

  if (phone) {
    const modelsShown = shownAgent && link.models.length > 0;
    const orchestrator = rows[0];
    return (
      <>
        {chipButton}
        {open && (
          <BottomSheet title="Selection" withDetents onClose={() => setOpen(false)}>
            {pane === "team" || pane === "model" ? (
              <div className="flex flex-col gap-2">
                {header}
                {pane === "team" ? teamList : modelList}
              </div>
            ) : (
              <div data-testid="selection-segments" className="flex flex-col gap-3">
                <Segment title="Profile">
                  {profiles.map((e) => (
                    <SegButton key={e.name} on={e.name === browsedEntry?.name} onClick={() => {
                      browseProfile(e);
                      setPane("profile");
                    }}>
                      {e.origin === "repo" && <IconText text="📁 " />}
                      {label(e.name)}
                    </SegButton>
                  ))}
                </Segment>
                {browsedEntry && (
                  <Segment title="Agent">
                    {browsedEntry.origin === "remote" && browsedEntry.agents.length === 0 ? (
                      <SegButton on={selection.profile === browsedEntry.name} onClick={() => {
                        pickAgent(browsedEntry, "");
                        setOpen(false);
                      }}>
                        {label(browsedEntry.name)}
                      </SegButton>
                    ) : (
                      browsedEntry.agents.map((a) => (
                        <SegButton key={a.name} on={a.name === shownAgent?.name} onClick={() => {
                          pickAgent(browsedEntry, a.name);
                          setOpen(false);
                        }}>
                          {a.name}
                        </SegButton>
                      ))
                    )}
                  </Segment>
                )}
                {modelsShown && orchestrator && (
                  <Segment title="Model">
                    {link.models.map((m) => (
                      <SegButton key={m.alias} on={m.alias === orchestrator.effective} onClick={() => chooseModel(orchestrator, m.alias)}>
                        {m.alias}
                      </SegButton>
                    ))}
                  </Segment>
                )}
                {shownAgent && shownAgent.subagents.length > 0 && (
                  <button type="button" className="self-start text-sm text-sky-400" onClick={() => setPane("team")}>
                    Team models ›
                  </button>
                )}
              </div>
            )}
          </BottomSheet>
        )}
      </>
    );
  }

  return (
    <div ref={box} className="relative">
      {chipButton}
      {open && (
        <div
          data-testid="selection-popover"
          style={place}
          className="fixed z-30 max-h-[80vh] overflow-auto rounded-md border border-zinc-700 bg-zinc-900 p-2 shadow-xl"
        >
          {header}
          <div className="flex flex-wrap gap-2">
            {profileList}
            {pane !== "profile" && agentList}
            {(pane === "team" || pane === "model") && teamList}
            {pane === "model" && modelList}
          </div>
        </div>
      )}
    </div>
  );
}

function Segment(props: { title: string; children: ReactNode }) {
  return (
    <div>
      <div className="pb-1 text-xs font-semibold uppercase text-zinc-500">{props.title}</div>
      <div className="flex flex-wrap gap-1.5">{props.children}</div>
    </div>
  );
}

function SegButton(props: { on: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-pressed={props.on}
      onClick={props.onClick}
      className={`rounded-full border px-3 py-1 text-sm ${props.on ? "border-sky-500 bg-sky-900/50 text-sky-100" : "border-zinc-700 text-zinc-200"}`}
    >
      {props.children}
    </button>
  );
}
