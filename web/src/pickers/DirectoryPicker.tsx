// The working-folder button and its directory browser, fed by the
// server's listings.
import { useEffect, useRef, useState } from "react";
import { baseName, shortenPath } from "./dirs";
import { confirmText, conversationFolder, hasTranscript, onPressOutside, type PickerLink } from "./link";
import { Icon } from "../ui/Icon";

export interface DirectoryPickerProps {
  link: PickerLink;
  /** The submit hook's folder switch. */
  switchCwd: (path: string) => void;
  onClose: () => void;
}

export function DirectoryPicker({ link, switchCwd, onClose }: DirectoryPickerProps) {
  const folder = conversationFolder(link.state);
  const [browsed, setBrowsed] = useState(folder);
  // Listings from before the picker opened say nothing about what it browses.
  const stale = useRef(link.dirListing);
  const listing = link.dirListing !== stale.current ? link.dirListing : null;

  useEffect(() => {
    if (folder) link.send({ type: "list_dir", path: folder });
    link.send({ type: "request_recent_dirs" });
    // Once per opening.
  }, []);

  useEffect(() => {
    if (listing && !listing.error) setBrowsed(listing.path);
  }, [listing]);

  const list = (path: string) => link.send({ type: "list_dir", path });

  const choose = (path: string) => {
    onClose();
    if (path === folder) return;
    if (hasTranscript(link.state) && !confirmText(`Use "${path}"? This starts a new conversation.`)) return;
    switchCwd(path);
  };

  const entries = listing?.entries ?? [];
  const dirs = entries.filter((e) => e.is_dir);
  const files = entries.filter((e) => !e.is_dir);
  const row = "flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm";

  return (
    <div data-testid="directory-picker" className="flex max-h-[70vh] w-80 flex-col gap-1 overflow-auto p-2">
      {link.recentDirs.length > 0 && (
        <section>
          <h3 className="px-2 text-xs font-semibold uppercase text-zinc-500">Recent</h3>
          {link.recentDirs.map((d) => (
            <button key={d} type="button" className={`${row} hover:bg-zinc-800`} title={d} onClick={() => choose(d)}>
              <Icon name="folder" text="📁" />
              <span className="text-zinc-100">{baseName(d)}</span>
              <span className="truncate text-xs text-zinc-500">{shortenPath(d)}</span>
            </button>
          ))}
        </section>
      )}
      <div className="flex items-center gap-2 border-t border-zinc-800 pt-1">
        <button
          type="button"
          title="Up one level"
          disabled={!listing?.parent}
          onClick={() => listing?.parent && list(listing.parent)}
          className="rounded px-2 py-1 text-sm text-zinc-200 hover:bg-zinc-800 disabled:opacity-40"
        >
          <Icon name="arrowUp" text="⬆" /> ..
        </button>
        <span data-testid="browsed-path" className="truncate font-mono text-xs text-zinc-400" title={browsed}>
          {shortenPath(browsed)}
        </span>
      </div>
      {listing?.error && (
        <div role="alert" className="px-2 text-xs text-red-400">
          {listing.error}
        </div>
      )}
      <div className="flex flex-col">
        {dirs.map((e) => (
          <button
            key={e.full_path ?? e.name}
            type="button"
            data-testid="dir-entry"
            className={`${row} text-zinc-100 hover:bg-zinc-800`}
            onClick={() => list(e.full_path ?? e.name)}
          >
            <Icon name="folder" text="📁" />
            <span className="truncate">{e.name}</span>
          </button>
        ))}
        {files.map((e) => (
          <div key={e.full_path ?? e.name} className={`${row} text-zinc-500`}>
            <Icon name="file" text="📄" />
            <span className="truncate">{e.name}</span>
          </div>
        ))}
        {listing && !listing.error && dirs.length === 0 && (
          <div className="px-2 py-1 text-sm text-zinc-500">No sub-directories.</div>
        )}
      </div>
      <button
        type="button"
        data-testid="use-directory"
        onClick={() => choose(browsed)}
        className="mt-1 rounded-md bg-sky-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-sky-500"
      >
        Use this directory
      </button>
    </div>
  );
}

export function WorkingFolderButton(props: { link: PickerLink; switchCwd: (path: string) => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const folder = conversationFolder(props.link.state);
  useEffect(() => (open ? onPressOutside(() => box.current, () => setOpen(false)) : undefined), [open]);
  return (
    <div ref={box} className="relative">
      <button
        type="button"
        data-testid="folder-button"
        title={folder}
        onClick={() => setOpen((o) => !o)}
        className="flex items-center gap-1 rounded-md px-2 py-1 text-sm text-zinc-300 hover:bg-zinc-800"
      >
        <Icon name="folder" text="📁" />
        <span className="max-w-[12rem] truncate">{baseName(folder)}</span>
        <span className="text-zinc-500"><Icon name="chevronDown" text="▾" /></span>
      </button>
      {open && (
        <div className="absolute left-0 top-full z-30 mt-1 rounded-md border border-zinc-700 bg-zinc-900 shadow-xl">
          <DirectoryPicker link={props.link} switchCwd={props.switchCwd} onClose={() => setOpen(false)} />
        </div>
      )}
    </div>
  );
}
