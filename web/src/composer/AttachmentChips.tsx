// One chip per queued upload: a thumbnail for images, a file chip for the
// rest, a progress bar while uploading and the error text when it failed.
import { useState } from "react";
import { Lightbox, type LightboxImage } from "../transcript";
import { extensionOf, fileGroup, GROUP_COLOR, PICTURE_TYPES, shortenName, sizeText } from "../transcript/rows";
import { STORED_AS_FILE_NOTE, VISION_NOTE } from "./composerTexts";
import { attachmentUrl } from "./upload";
import type { QueueItem } from "./uploadQueue";
import { Icon } from "../ui/Icon";

const displayName = (item: QueueItem): string => item.file.name || "pasted file";

function imageNote(item: QueueItem, supportsVision: boolean): string | null {
  if (item.state !== "done" || !item.attachment || !PICTURE_TYPES.has(item.attachment.mime)) return null;
  if (item.attachment.kind === "file") return STORED_AS_FILE_NOTE;
  if (!supportsVision) return VISION_NOTE;
  return null;
}

export function AttachmentChips(props: {
  items: readonly QueueItem[];
  prefix: string;
  supportsVision: boolean;
  onRemove: (key: string) => void;
}) {
  const { items, prefix, supportsVision, onRemove } = props;
  const [open, setOpen] = useState<number | null>(null);
  if (items.length === 0) return null;
  const imageOf = (item: QueueItem): LightboxImage | null => {
    const mime = item.attachment?.mime ?? item.file.type;
    if (item.state === "error" || !PICTURE_TYPES.has(mime)) return null;
    const url = item.preview ?? (item.attachment ? attachmentUrl(prefix, item.attachment) : null);
    return url ? { id: item.key, name: displayName(item), url } : null;
  };
  const images = items.flatMap((i) => imageOf(i) ?? []);
  const notes = items.map((i) => imageNote(i, supportsVision));
  return (
    <div className="flex flex-col gap-1">
      <div className="flex flex-wrap gap-2" data-testid="attachment-chips">
        {items.map((item, n) => {
          const name = displayName(item);
          const image = imageOf(item);
          const remove = (
            <button
              type="button"
              title={`Remove ${name}`}
              aria-label={`Remove ${name}`}
              onClick={() => onRemove(item.key)}
              className="absolute -top-1.5 -right-1.5 flex h-5 w-5 items-center justify-center rounded-full bg-zinc-700 text-xs text-zinc-100 hover:bg-zinc-600"
            >
              <Icon name="close" text="×" />
            </button>
          );
          const progress = item.state === "uploading" && (
            <div className="absolute inset-x-0 bottom-0 h-1 bg-zinc-800">
              <div
                data-testid="upload-progress"
                className="h-1 bg-sky-400 transition-[width]"
                style={{ width: `${Math.round(item.progress * 100)}%` }}
              />
            </div>
          );
          const note = notes[n] && (
            <span title={notes[n]!} className="absolute bottom-0.5 left-1 text-xs text-amber-400">
              <Icon name="warning" text="⚠" />
            </span>
          );
          const common = { "data-testid": "attachment-chip", "data-state": item.state, "data-name": name };
          if (image) {
            return (
              <div key={item.key} {...common} className="relative h-16 w-16 overflow-visible rounded-md border border-zinc-700">
                <button
                  type="button"
                  className="h-full w-full overflow-hidden rounded-md"
                  title={name}
                  onClick={() => setOpen(images.findIndex((i) => i.id === item.key))}
                >
                  <img src={image.url} alt={name} className="h-full w-full object-cover" />
                </button>
                {note}
                {progress}
                {remove}
              </div>
            );
          }
          const ext = extensionOf(name);
          const mime = item.attachment?.mime ?? item.file.type;
          return (
            <div key={item.key} {...common} className="relative max-w-[16rem] rounded-md border border-zinc-700 bg-zinc-900 py-1.5 pl-2 pr-5 text-xs">
              <div className="flex items-center gap-1.5" title={name}>
                <span className={GROUP_COLOR[fileGroup(name, mime)]}>
                  <Icon name="file" text="📄" />
                </span>
                {ext && (
                  <span className="rounded bg-zinc-800 px-1 text-[10px] font-semibold text-zinc-300">
                    {ext.slice(0, 4).toUpperCase()}
                  </span>
                )}
                <span className="truncate text-zinc-200">{shortenName(name)}</span>
                <span className="shrink-0 text-zinc-500" data-testid="attachment-size">· {sizeText(item.attachment?.size ?? item.file.size)}</span>
              </div>
              {item.state === "error" && (
                <div data-testid="attachment-error" className="mt-0.5 text-red-400">
                  {item.message}
                </div>
              )}
              {progress}
              {remove}
            </div>
          );
        })}
      </div>
      {open !== null && images.length > 0 && (
        <Lightbox images={images} start={Math.min(open, images.length - 1)} onClose={() => setOpen(null)} />
      )}
      {notes.includes(VISION_NOTE) && (
        <div role="status" className="text-xs text-amber-400">
          <Icon name="warning" text="⚠" /> {VISION_NOTE}
        </div>
      )}
    </div>
  );
}
