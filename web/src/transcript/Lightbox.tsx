import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { Icon } from "../ui/Icon";

export interface LightboxImage {
  id: string;
  name: string;
  url: string;
}

/** A modal over the page showing one of `images`; arrows step, Escape closes. */
export function Lightbox({ images, start, onClose }: { images: LightboxImage[]; start: number; onClose: () => void }) {
  const [index, setIndex] = useState(start);
  const [failed, setFailed] = useState<Set<string>>(() => new Set());
  const count = images.length;
  const step = (by: number) => setIndex((i) => (i + by + count) % count);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
      else if (e.key === "ArrowRight") setIndex((i) => (i + 1) % count);
      else if (e.key === "ArrowLeft") setIndex((i) => (i - 1 + count) % count);
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [count, onClose]);

  const image = images[index];
  if (!image) return null;
  return createPortal(
    <div
      role="dialog"
      aria-modal="true"
      aria-label={image.name}
      data-testid="lightbox"
      className="fixed inset-0 z-50 flex flex-col items-center justify-center bg-black/85 p-4"
      onClick={onClose}
    >
      <button type="button" aria-label="Close" className="absolute right-4 top-4 text-2xl text-zinc-200" onClick={onClose}>
        <Icon name="close" text="✕" />
      </button>
      {count > 1 &&
        ([
          ["Previous image", "←", "arrowLeft", -1, "left-4"],
          ["Next image", "→", "arrowRight", 1, "right-4"],
        ] as const).map(([label, glyph, name, by, side]) => (
          <button
            key={label}
            type="button"
            aria-label={label}
            className={`absolute top-1/2 text-3xl text-zinc-200 ${side}`}
            onClick={(e) => {
              e.stopPropagation();
              step(by);
            }}
          >
            <Icon name={name} text={glyph} />
          </button>
        ))}
      {failed.has(image.url) ? (
        <a href={image.url} target="_blank" rel="noopener noreferrer" className="text-sky-400 underline" onClick={(e) => e.stopPropagation()}>
          Can't display {image.name} — open it
        </a>
      ) : (
        <img
          src={image.url}
          alt={image.name}
          className="max-h-[85vh] max-w-full object-contain"
          onClick={(e) => e.stopPropagation()}
          onError={() => setFailed((f) => new Set(f).add(image.url))}
        />
      )}
      <p className="mt-3 text-sm text-zinc-300" data-testid="lightbox-caption">
        {count > 1 ? `${image.name} · ${index + 1} / ${count}` : image.name}
      </p>
    </div>,
    document.body,
  );
}
