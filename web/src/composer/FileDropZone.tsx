// The main area takes dragged files for the active conversation's
// composer, with a notice while such a drag is over it.
import { useRef, useState, type DragEvent, type ReactNode } from "react";

const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");

export function FileDropZone(props: { onFiles: (files: File[]) => void; children: ReactNode; className?: string }) {
  // Enter and leave fire for every child crossed, so they are counted.
  const depth = useRef(0);
  const [over, setOver] = useState(false);
  return (
    <div
      className={`relative ${props.className ?? ""}`}
      onDragEnter={(e) => {
        if (!carriesFiles(e)) return;
        e.preventDefault();
        depth.current += 1;
        setOver(true);
      }}
      onDragLeave={(e) => {
        if (!carriesFiles(e)) return;
        depth.current = Math.max(0, depth.current - 1);
        if (depth.current === 0) setOver(false);
      }}
      onDragOver={(e) => {
        if (carriesFiles(e)) e.preventDefault();
      }}
      onDrop={(e) => {
        if (!carriesFiles(e)) return;
        e.preventDefault();
        depth.current = 0;
        setOver(false);
        const files = Array.from(e.dataTransfer.files ?? []);
        if (files.length > 0) props.onFiles(files);
      }}
    >
      {props.children}
      {over && (
        <div
          data-testid="drop-notice"
          className="pointer-events-none absolute inset-0 z-30 flex items-center justify-center border-2 border-dashed border-sky-400 bg-zinc-950/80 text-lg text-sky-300"
        >
          Drop files to attach
        </div>
      )}
    </div>
  );
}
