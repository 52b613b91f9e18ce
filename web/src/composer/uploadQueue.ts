// The composer's attachments: each file starts uploading as soon as it is
// added, and the message later carries only the ids of finished uploads.
import { PICTURE_TYPES, sizeText } from "../transcript/rows";
import type { Attachment, Uploader } from "./upload";
import type { AppStateJson } from "../wire";

export type UploadState = "uploading" | "done" | "error";

export interface QueueItem {
  key: string;
  file: File;
  /** A local address of an image file, released when the item goes. */
  preview: string | null;
  state: UploadState;
  progress: number;
  attachment: Attachment | null;
  message: string | null;
}

export interface UploadLimits {
  maxFileMb: number;
  maxFiles: number;
}

export const DEFAULT_LIMITS: UploadLimits = { maxFileMb: 50, maxFiles: 10 };
const MIB = 1_048_576;

/** The snapshot's `upload_limits`, or the defaults when it has none usable. */
export function uploadLimits(state: AppStateJson | null | undefined): UploadLimits {
  const raw = state?.upload_limits;
  if (!raw || raw.max_file_mb < 0 || raw.max_files < 0) return DEFAULT_LIMITS;
  return { maxFileMb: raw.max_file_mb, maxFiles: raw.max_files };
}

export interface Previews {
  make: (file: File) => string;
  release: (url: string) => void;
}

export const browserPreviews: Previews = {
  make: (file) => URL.createObjectURL(file),
  release: (url) => URL.revokeObjectURL(url),
};

export interface QueueOptions {
  uploader: Uploader;
  limits: () => UploadLimits;
  previews?: Previews;
}

export class UploadQueue {
  private list: QueueItem[] = [];
  private aborts = new Map<string, () => void>();
  private counter = 0;
  private listeners = new Set<() => void>();
  private convo: string | null = null;

  constructor(private readonly options: QueueOptions) {}

  /** The items in order; a new array after every change. */
  get items(): readonly QueueItem[] {
    return this.list;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** The conversation uploads go to; a change resets the queue. */
  setConversation(convo: string | null): void {
    if (convo === this.convo) return;
    this.convo = convo;
    this.reset();
  }

  add(files: Iterable<File>): void {
    const { maxFileMb, maxFiles } = this.options.limits();
    const added: QueueItem[] = [];
    for (const file of files) {
      const key = `a${++this.counter}`;
      const base: QueueItem = { key, file, preview: null, state: "error", progress: 0, attachment: null, message: null };
      const counted = this.list.length + added.length - [...this.list, ...added].filter((i) => i.state === "error").length;
      if (this.convo === null) {
        added.push({ ...base, message: "Not connected — try again" });
      } else if (file.size > maxFileMb * MIB) {
        added.push({ ...base, message: `Too large (${sizeText(file.size)} · max ${maxFileMb} MB)` });
      } else if (counted >= maxFiles) {
        added.push({ ...base, message: `Too many files (max ${maxFiles})` });
      } else {
        const preview = PICTURE_TYPES.has(file.type) && this.options.previews ? this.options.previews.make(file) : null;
        added.push({ ...base, state: "uploading", preview });
        this.start(key, this.convo, file);
      }
    }
    if (added.length === 0) return;
    this.list = [...this.list, ...added];
    this.changed();
  }

  remove(key: string): void {
    const item = this.list.find((i) => i.key === key);
    if (!item) return;
    this.drop(item);
    this.list = this.list.filter((i) => i !== item);
    this.changed();
  }

  /** Aborts every upload and releases every preview. */
  reset(): void {
    if (this.list.length === 0) return;
    for (const item of this.list) this.drop(item);
    this.list = [];
    this.changed();
  }

  /** The attachment ids of the finished items, in order. */
  ids(): string[] {
    return this.list.flatMap((i) => (i.state === "done" && i.attachment ? [i.attachment.id] : []));
  }

  /** True when every item is done (an empty queue is ready). */
  ready(): boolean {
    return this.list.every((i) => i.state === "done");
  }

  private start(key: string, convo: string, file: File): void {
    const handle = this.options.uploader(convo, file, (fraction) => {
      this.update(key, (i) => (i.state === "uploading" ? { ...i, progress: Math.min(1, Math.max(0, fraction)) } : i));
    });
    this.aborts.set(key, handle.abort);
    handle.done.then(
      (result) => {
        this.aborts.delete(key);
        this.update(key, (i) =>
          result.ok
            ? { ...i, state: "done", progress: 1, attachment: result.attachment }
            : { ...i, state: "error", message: result.message },
        );
      },
      () => {
        this.aborts.delete(key);
        this.update(key, (i) => ({ ...i, state: "error", message: "Upload failed" }));
      },
    );
  }

  private update(key: string, change: (item: QueueItem) => QueueItem): void {
    const index = this.list.findIndex((i) => i.key === key);
    // A removed or reset item's late answer changes nothing.
    if (index < 0 || this.list[index].state !== "uploading") return;
    const next = change(this.list[index]);
    if (next === this.list[index]) return;
    this.list = this.list.map((i, n) => (n === index ? next : i));
    this.changed();
  }

  private drop(item: QueueItem): void {
    const abort = this.aborts.get(item.key);
    this.aborts.delete(item.key);
    abort?.();
    if (item.preview) this.options.previews?.release(item.preview);
  }

  private changed(): void {
    for (const l of this.listeners) l();
  }
}
