// Where the user writes to the agent: the growing text box with slash
// completion, attachments that upload while the user types, and Send,
// Queue, Stop, Pause and Resume.
import { useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent, type MutableRefObject } from "react";
import { desktopClipboardImage, shellKind } from "../shell";
import type { InboundMessage } from "../wire";
import { AttachmentChips } from "./AttachmentChips";
import {
  controls, hintParts, pauseControl, placeholder, queuedLine, sendLabel, stopLabel, waitingTitle, watchingNote,
  type Layout, type SubAgentState,
} from "./composerTexts";
import { draftSwitch, loadDraft, storeDraft } from "./drafts";
import { commandLine, completedText, keyAction, moveHighlight, slashCandidates, type SlashCommand } from "./slash";
import { useUploadQueue } from "./useUploadQueue";
import type { UploadLimits } from "./uploadQueue";
import { Icon, IconText } from "../ui/Icon";

export interface ComposerApi {
  add: (files: File[]) => void;
}

export interface ComposerProps {
  connected: boolean;
  running: boolean;
  convo: string | null;
  commands: readonly SlashCommand[];
  /** The submit hook: a plain message or a command the client handles itself. */
  onSubmit: (text: string, attachments: string[]) => void;
  /** Sends `stop`, `pause` and `resume`. */
  send: (msg: InboundMessage) => void;
  subAgent?: SubAgentState | null;
  watchedRole?: string | null;
  onClearWatch?: () => void;
  pendingInputCount?: number;
  supportsVision?: boolean;
  settingsAvailable?: boolean;
  stopPending?: boolean;
  layout: Layout;
  limits: UploadLimits;
  /** "/r/{profile}" for a remote profile, else "". */
  prefix: string;
  /** One draft per key (mobile shell); undefined keeps no drafts, null is a conversation without id yet. */
  draftKey?: string | null;
  /** Called after each send, so the transcript can jump to the newest row. */
  onSent?: () => void;
  apiRef?: MutableRefObject<ComposerApi | null>;
  hidden?: boolean;
}

const SIZES: Record<Layout, { min: number; max: number }> = {
  desktop: { min: 40, max: 192 },
  phone: { min: 44, max: 118 },
};

const finePointer = () => typeof matchMedia === "function" && matchMedia("(pointer: fine)").matches;
const isAndroid = () => /Android/.test(navigator.userAgent);

function clipboardFiles(e: ClipboardEvent): File[] {
  const data = e.clipboardData;
  if (!data) return [];
  const files = Array.from(data.files ?? []);
  if (files.length > 0) return files;
  return Array.from(data.items ?? []).flatMap((item) => {
    if (item.kind !== "file") return [];
    const f = item.getAsFile();
    return f ? [f] : [];
  });
}

export function Composer(p: ComposerProps) {
  const [text, setText] = useState(() => (p.draftKey ? loadDraft(p.draftKey) : ""));
  const [highlight, setHighlight] = useState(0);
  const [dismissed, setDismissed] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const { queue, items } = useUploadQueue(p.convo, p.limits, p.prefix);
  const box = useRef<HTMLTextAreaElement>(null);
  const anyFile = useRef<HTMLInputElement>(null);
  const camera = useRef<HTMLInputElement>(null);
  const gallery = useRef<HTMLInputElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const textRef = useRef(text);
  textRef.current = text;
  const fine = finePointer();
  const size = SIZES[p.layout];

  if (p.apiRef) p.apiRef.current = { add: (files) => queue.add(files) };

  // The draft of the conversation left is kept; a new conversation that
  // gets its first id keeps what is typed.
  const lastKey = useRef(p.draftKey);
  useEffect(() => {
    const old = lastKey.current;
    lastKey.current = p.draftKey;
    const change = draftSwitch(old, p.draftKey, textRef.current);
    if (change.store) storeDraft(...change.store);
    if (change.show !== null) setText(change.show === "" ? "" : loadDraft(change.show));
  }, [p.draftKey]);

  // The page starts in the message box (as soon as it can take text), unless
  // the user has already gone elsewhere; a phone would open its keyboard, so
  // only a fine pointer gets this.
  useEffect(() => {
    const el = box.current;
    if (!el || !p.connected || p.hidden || !fine) return;
    const at = document.activeElement;
    if (at === null || at === document.body) el.focus();
  }, [p.connected, p.hidden, fine]);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(size.max, Math.max(size.min, el.scrollHeight))}px`;
    el.style.overflowY = el.scrollHeight > size.max ? "auto" : "hidden";
  }, [text, size.min, size.max]);

  useEffect(() => {
    if (!menuOpen) return;
    const outside = (e: PointerEvent) => {
      if (menu.current && !menu.current.contains(e.target as Node)) setMenuOpen(false);
    };
    const escape = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") setMenuOpen(false);
    };
    document.addEventListener("pointerdown", outside);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("pointerdown", outside);
      document.removeEventListener("keydown", escape);
    };
  }, [menuOpen]);

  const candidates = slashCandidates(text, p.commands);
  const listShown = candidates.length > 0 && !p.running && !dismissed && !menuOpen;
  const ids = queue.ids();
  const ready = queue.ready();
  const canSend = p.connected && (text.trim() !== "" || ids.length > 0) && ready;
  const empty = text === "" && items.length === 0;
  const shown = controls({ running: p.running, empty, layout: p.layout });
  const pause = pauseControl(p.subAgent);
  const queued = p.pendingInputCount ?? 0;
  const waiting = waitingTitle(items.map((i) => i.state));

  const edit = (value: string) => {
    setText(value);
    setDismissed(false);
    setHighlight(0);
  };

  const take = (c: SlashCommand) => {
    setText(completedText(c));
    setDismissed(true);
    box.current?.focus();
  };

  const submit = () => {
    if (!canSend) return;
    p.onSubmit(text.trim(), ids);
    setText("");
    queue.reset();
    setDismissed(false);
    setHighlight(0);
    if (p.draftKey) storeDraft(p.draftKey, "");
    p.onSent?.();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing) return;
    const action = keyAction(e.key, e.shiftKey, { listShown, finePointer: fine });
    switch (action) {
      case "next":
      case "previous":
        e.preventDefault();
        setHighlight((h) => moveHighlight(h, action === "next" ? 1 : -1, candidates.length));
        break;
      case "take":
        e.preventDefault();
        take(candidates[Math.min(highlight, candidates.length - 1)]);
        break;
      case "dismiss":
        e.preventDefault();
        setDismissed(true);
        break;
      case "send":
        e.preventDefault();
        submit();
        break;
      default:
        break;
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = clipboardFiles(e);
    if (files.length > 0) {
      e.preventDefault();
      queue.add(files);
      return;
    }
    // The desktop shell's web view under Linux does not hand pasted images
    // to the page; the shell reads them from the clipboard itself.
    const hasText = Array.from(e.clipboardData?.types ?? []).includes("text/plain");
    if (!hasText && shellKind() === "desktop" && /Linux/.test(navigator.userAgent)) {
      void desktopClipboardImage().then((file) => {
        if (file) queue.add([file]);
      });
    }
  };

  const chosen = (input: HTMLInputElement | null) => {
    if (!input) return;
    const files = Array.from(input.files ?? []);
    if (files.length > 0) queue.add(files);
    input.value = ""; // the same file can be chosen again
  };

  const attach = () => {
    if (isAndroid()) setMenuOpen((o) => !o);
    else anyFile.current?.click();
  };

  const pick = (input: HTMLInputElement | null) => {
    setMenuOpen(false);
    input?.click();
  };

  const hint = hintParts({ touch: !fine, running: p.running, settings: !!p.settingsAvailable });

  return (
    <div data-testid="composer" hidden={p.hidden} className="border-t border-zinc-800 bg-zinc-950 px-3 py-2">
      {p.watchedRole && (
        <div className="mb-1 flex items-center gap-2 text-xs text-zinc-400">
          <span>
            <IconText text={watchingNote(p.watchedRole, p.layout)} />
          </span>
          <button type="button" className="text-sky-400 hover:underline" onClick={p.onClearWatch}>
            Clear
          </button>
        </div>
      )}
      {p.running && queued > 0 && <div className="mb-1 text-xs text-zinc-400"><IconText text={queuedLine(queued)} />
        </div>}
      <AttachmentChips
        items={items}
        prefix={p.prefix}
        supportsVision={p.supportsVision ?? true}
        onRemove={(key) => queue.remove(key)}
      />
      <div className="relative mt-1 flex items-end gap-2">
        {listShown && (
          <ul
            role="listbox"
            data-testid="slash-list"
            className="absolute bottom-full left-0 z-20 mb-1 max-h-64 w-full max-w-lg overflow-auto rounded-md border border-zinc-700 bg-zinc-900 py-1 text-sm shadow-lg"
          >
            {candidates.map((c, i) => (
              <li
                key={c.name}
                role="option"
                aria-selected={i === highlight}
                onPointerDown={(e) => {
                  e.preventDefault();
                  take(c);
                }}
                className={`flex cursor-pointer gap-3 px-3 py-1 ${i === highlight ? "bg-zinc-800" : ""}`}
              >
                <span className="font-mono text-zinc-100">{commandLine(c)}</span>
                <span className="truncate text-zinc-400">{c.description}</span>
              </li>
            ))}
          </ul>
        )}
        <div className="relative" ref={menu}>
          <button
            type="button"
            data-testid="attach-button"
            title="Attach files"
            aria-label="Attach files"
            disabled={!p.connected}
            onClick={attach}
            className="h-10 w-10 rounded-md text-lg text-zinc-300 hover:bg-zinc-800 disabled:opacity-40"
          >
            <Icon name="paperclip" text="📎" />
          </button>
          {menuOpen && (
            <div role="menu" aria-label="Attach" className="absolute bottom-full left-0 z-20 mb-1 w-48 rounded-md border border-zinc-700 bg-zinc-900 py-1 text-sm shadow-lg">
              <button type="button" role="menuitem" className="block w-full px-3 py-2 text-left hover:bg-zinc-800" onClick={() => pick(camera.current)}>
                Take a photo
              </button>
              <button type="button" role="menuitem" className="block w-full px-3 py-2 text-left hover:bg-zinc-800" onClick={() => pick(gallery.current)}>
                Choose from gallery
              </button>
              <button type="button" role="menuitem" className="block w-full px-3 py-2 text-left hover:bg-zinc-800" onClick={() => pick(anyFile.current)}>
                Pick a file
              </button>
            </div>
          )}
          <input ref={anyFile} data-testid="attach-input" type="file" multiple hidden onChange={(e) => chosen(e.currentTarget)} />
          <input ref={camera} type="file" accept="image/*" capture="environment" hidden onChange={(e) => chosen(e.currentTarget)} />
          <input ref={gallery} type="file" accept="image/*" multiple hidden onChange={(e) => chosen(e.currentTarget)} />
        </div>
        <textarea
          ref={box}
          data-testid="composer-input"
          aria-label="Message"
          rows={1}
          value={text}
          disabled={!p.connected}
          placeholder={placeholder({ connected: p.connected, watching: !!p.watchedRole, layout: p.layout, running: p.running })}
          onChange={(e) => edit(e.currentTarget.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          style={{ minHeight: size.min, maxHeight: size.max }}
          className="flex-1 resize-none rounded-md border border-zinc-700 bg-zinc-900 px-3 py-2 text-zinc-100 placeholder:text-zinc-500 focus:border-zinc-500 focus:outline-none disabled:opacity-60"
        />
        {shown === "stop" && (
          <div className="flex gap-1">
            {pause && (
              <button
                type="button"
                data-testid={`composer-${pause.type}`}
                title={pause.title}
                onClick={() => p.send({ type: pause.type })}
                className="h-10 rounded-md bg-zinc-800 px-3 text-sm text-zinc-100 hover:bg-zinc-700"
              >
                <IconText text={pause.glyph} /> {pause.label}
              </button>
            )}
            <button
              type="button"
              data-testid="composer-stop"
              title={stopLabel(!!p.stopPending, queued)}
              onClick={() => p.send({ type: "stop" })}
              className="h-10 rounded-md bg-red-600 px-3 text-sm font-medium text-white hover:bg-red-500"
            >
              {stopLabel(!!p.stopPending, queued)}
            </button>
          </div>
        )}
        {shown === "send" && (
          <button
            type="button"
            data-testid="composer-send"
            disabled={!canSend}
            title={waiting ?? undefined}
            onClick={submit}
            className="h-10 rounded-md bg-sky-600 px-4 text-sm font-medium text-white hover:bg-sky-500 disabled:opacity-40"
          >
            {sendLabel(p.running)}
          </button>
        )}
      </div>
      <div className="mt-1 text-[11px] text-zinc-500">
        {hint.map((h, i) => (
          <span key={i} className={h.text === " or" || h.text === " /" ? "mr-1" : "mr-3"}>
            {h.key && (
              <kbd className="rounded bg-zinc-800 px-1 text-zinc-300">
                <IconText text={h.key} />
              </kbd>
            )}
            {h.text}
          </span>
        ))}
      </div>
    </div>
  );
}
