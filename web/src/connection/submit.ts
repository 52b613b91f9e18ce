// What the composer's text becomes: most of it a plain message, but "/cd",
// "/new" and "/load" are partly handled here, because while a turn runs the
// server cannot act on them and the client can.
import { useCallback, useEffect, useRef } from "react";
import type { ConnectionView, DirListing } from "./types";

export type ComposerAction =
  | { kind: "message" }
  /** List the folder first; the server's answer names it in its own form. */
  | { kind: "cd"; path: string }
  | { kind: "switchCwd"; path: string }
  | { kind: "open"; convo: string }
  | { kind: "refused"; text: string };

export const LOAD_BY_INDEX_REFUSAL = "/load by index needs the turn to finish — press Stop first.";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const ABSOLUTE = /^(?:[/\\~]|[A-Za-z]:)/;

function joinFolder(folder: string, name: string): string {
  if (folder === "") return name;
  return /[/\\]$/.test(folder) ? folder + name : `${folder}/${name}`;
}

export function classifyComposerText(text: string, busy: boolean, cwd: string): ComposerAction {
  const m = /^\/(\S+)(?:\s+([\s\S]*))?$/.exec(text.trim());
  if (!m) return { kind: "message" };
  const command = m[1].toLowerCase();
  const arg = (m[2] ?? "").trim();
  switch (command) {
    case "cd":
      if (arg === "") return { kind: "message" };
      return { kind: "cd", path: ABSOLUTE.test(arg) ? arg : joinFolder(cwd, arg) };
    case "new":
      // A fresh conversation in the same folder lets the running turn go on in its own.
      return arg === "" && busy && cwd !== "" ? { kind: "switchCwd", path: cwd } : { kind: "message" };
    case "load":
      if (!busy) return { kind: "message" };
      return UUID.test(arg) ? { kind: "open", convo: arg } : { kind: "refused", text: LOAD_BY_INDEX_REFUSAL };
    default:
      return { kind: "message" };
  }
}

export interface SubmitOptions {
  /** Default: the snapshot's `is_running`, or input waiting. */
  busy?: boolean;
  /** The conversation's folder; default: the snapshot's welcome `cwd`. */
  cwd?: string;
  /** Opens a conversation; default: the connection follows it. */
  openConvo?: (convo: string) => void;
  /** A transient notice. */
  onError?: (text: string) => void;
}

export interface Submit {
  submit: (text: string, attachments: string[]) => void;
  switchCwd: (path: string) => void;
}

function snapshotBusy(view: ConnectionView): boolean {
  const s = view.state;
  return s !== null && (s.is_running || s.pending_input_count > 0);
}

function snapshotCwd(view: ConnectionView): string {
  return view.state?.welcome?.cwd ?? "";
}

export function useSubmit(connection: ConnectionView, options: SubmitOptions = {}): Submit {
  const busy = options.busy ?? snapshotBusy(connection);
  const cwd = options.cwd ?? snapshotCwd(connection);
  const { send, switchConvo, dirListing } = connection;
  const { openConvo, onError } = options;
  // The listing in view when a "/cd" listing was asked for; the next one answers it.
  const awaiting = useRef<{ before: DirListing | null } | null>(null);

  const switchCwd = useCallback(
    (path: string) => {
      if (busy) switchConvo(null, undefined, undefined, { type: "switch_cwd", path });
      else send({ type: "switch_cwd", path });
    },
    [busy, send, switchConvo],
  );

  useEffect(() => {
    const wait = awaiting.current;
    if (!wait || dirListing === wait.before || !dirListing) return;
    awaiting.current = null;
    if (dirListing.error) onError?.(`/cd: ${dirListing.error}`);
    else switchCwd(dirListing.path);
  }, [dirListing, onError, switchCwd]);

  const submit = useCallback(
    (text: string, attachments: string[]) => {
      const action = classifyComposerText(text, busy, cwd);
      switch (action.kind) {
        case "message":
          send({ type: "send_message", text, attachments });
          break;
        case "cd":
          awaiting.current = { before: dirListing };
          send({ type: "list_dir", path: action.path });
          break;
        case "switchCwd":
          switchCwd(action.path);
          break;
        case "open":
          if (openConvo) openConvo(action.convo);
          else switchConvo(action.convo);
          break;
        case "refused":
          onError?.(action.text);
          break;
      }
    },
    [busy, cwd, dirListing, onError, openConvo, send, switchConvo, switchCwd],
  );

  return { submit, switchCwd };
}
