import { useState } from "react";
import { Lightbox } from "./Lightbox";
import { extensionOf, fileGroup, GROUP_COLOR, PICTURE_TYPES, shortenName, sizeText, type RowAttachment } from "./rows";
import { Icon } from "../ui/Icon";

/** A link to a stored file, coloured by its kind; also used by the composer. */
export function FileChip({ name, mime, size, url }: Pick<RowAttachment, "name" | "mime" | "size" | "url">) {
  const ext = extensionOf(name);
  return (
    <a
      href={url}
      target="_blank"
      rel="noopener noreferrer"
      title={name}
      data-testid="file-chip"
      className="inline-flex max-w-full items-center gap-1.5 rounded border border-zinc-800 bg-zinc-900 px-2 py-1 text-xs text-zinc-300 hover:border-zinc-700"
    >
      <span className={GROUP_COLOR[fileGroup(name, mime)]}>
        <Icon name="file" text="📄" />
      </span>
      {ext && <span className="rounded bg-zinc-800 px-1 font-mono text-[10px] text-zinc-400">{ext.slice(0, 4).toUpperCase()}</span>}
      <span className="truncate">
        {shortenName(name)} · {sizeText(size)}
      </span>
    </a>
  );
}

/** A row's attachments: pictures as thumbnails into the lightbox, the rest as chips. */
export function Attachments({ items }: { items: RowAttachment[] }) {
  const [failed, setFailed] = useState<Set<string>>(() => new Set());
  const [open, setOpen] = useState<number | null>(null);
  const pictures = items.filter((a) => PICTURE_TYPES.has(a.mime));
  return (
    <div className="my-1 flex flex-wrap gap-2" data-testid="attachments">
      {items.map((a) =>
        PICTURE_TYPES.has(a.mime) && !failed.has(a.id) ? (
          <button
            key={a.id}
            type="button"
            title={a.name}
            className="overflow-hidden rounded border border-zinc-800"
            onClick={() => setOpen(pictures.indexOf(a))}
          >
            <img
              src={a.url}
              alt={a.name}
              loading="lazy"
              className="h-20 w-20 object-cover"
              data-testid="thumbnail"
              onError={() => setFailed((f) => new Set(f).add(a.id))}
            />
          </button>
        ) : (
          <FileChip key={a.id} {...a} />
        ),
      )}
      {open !== null && <Lightbox images={pictures} start={open} onClose={() => setOpen(null)} />}
    </div>
  );
}
