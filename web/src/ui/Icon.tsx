// The icons of the page's own chrome, drawn as inline SVG so that they show
// the same everywhere, also where no emoji or symbol font is installed.
// `text` keeps the character an icon stands for in the page's text (hidden
// from sight), so copied text and screen readers read it as before.
import type { ReactNode } from "react";

const PATHS = {
  gear: "M12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7zM19.4 13.5l1.8 1.4-1.8 3.2-2.2-.8a7 7 0 0 1-1.8 1l-.3 2.3h-3.8l-.3-2.3a7 7 0 0 1-1.8-1l-2.2.8-1.8-3.2 1.8-1.4a7 7 0 0 1 0-3l-1.8-1.4 1.8-3.2 2.2.8a7 7 0 0 1 1.8-1L11.3 2h3.8l.3 2.3a7 7 0 0 1 1.8 1l2.2-.8 1.8 3.2-1.8 1.4a7 7 0 0 1 0 3z",
  sun: "M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4",
  moon: "M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z",
  bell: "M6 16V11a6 6 0 0 1 12 0v5l2 2H4zM10 20a2 2 0 0 0 4 0",
  speaker: "M4 9h4l5-4v14l-5-4H4zM16 9a4 4 0 0 1 0 6M18.5 6.5a7.5 7.5 0 0 1 0 11",
  speakerOff: "M4 9h4l5-4v14l-5-4H4zM16 10l4 4M20 10l-4 4",
  eye: "M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z",
  folder: "M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z",
  file: "M6 3h8l4 4v14H6zM14 3v4h4",
  lock: "M6 11h12v10H6zM8.5 11V8a3.5 3.5 0 0 1 7 0v3",
  puzzle: "M4 8h4a2 2 0 1 1 4 0h4v4a2 2 0 1 1 0 4v4H4v-4a2 2 0 1 0 0-4z",
  paperclip: "M20 11.5l-8 8a5 5 0 0 1-7-7l8.5-8.5a3.5 3.5 0 0 1 5 5L10 17.5a2 2 0 0 1-3-3l7.5-7.5",
  hourglass: "M6 3h12M6 21h12M7 3c0 5 10 5 10 9s-10 4-10 9M17 3c0 5-10 5-10 9s10 4 10 9",
  pause: "M8 5v14M16 5v14",
  copy: "M9 9h11v11H9zM5 15H4V4h11v1",
  check: "M4 12.5l5 5L20 6.5",
  close: "M6 6l12 12M18 6L6 18",
  panels: "M4 4h16v16H4zM4 9h16M4 14h16",
  focus: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z",
  menu: "M4 7h16M4 12h16M4 17h16",
  globe: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM3 12h18M12 3c3 3.5 3 14.5 0 18M12 3c-3 3.5-3 14.5 0 18",
  satellite: "M5 13l6 6M8 10l6 6M13 5l6 6-3 3-6-6zM4 20a4 4 0 0 1 4-4",
  film: "M4 4h16v16H4zM8 4v16M16 4v16M4 8h4M4 12h4M4 16h4M16 8h4M16 12h4M16 16h4",
  wrench: "M14.5 4a4.5 4.5 0 0 0-4.2 6.1L4 16.4 7.6 20l6.3-6.3A4.5 4.5 0 0 0 20 9.5l-3 3-2.5-2.5 3-3a4.5 4.5 0 0 0-3-3z",
  image: "M4 5h16v14H4zM4 16l5-5 4 4 3-3 4 4M15.5 8.5h.01",
  arrowUp: "M12 20V5M6 11l6-6 6 6",
  chevronLeft: "M15 5l-7 7 7 7",
  chevronDown: "M5 9l7 7 7-7",
  chevronRight: "M9 5l7 7-7 7",
  plus: "M12 5v14M5 12h14",
  pencil: "M15 4l5 5L9 20H4v-5z",
  play: "M7 4l13 8-13 8z",
  warning: "M12 3L2 20h20zM12 10v4M12 17h.01",
  sparkle: "M12 3l2 7 7 2-7 2-2 7-2-7-7-2 7-2z",
  book: "M4 5a2 2 0 0 1 2-2h14v16H6a2 2 0 0 0-2 2zM4 21V5M8 7h8",
  chart: "M4 20h16M7 16v-5M12 16V5M17 16V9",
  checkSquare: "M4 4h16v16H4zM8 12l3 3 5-6",
  arrowDown: "M12 4v15M6 13l6 6 6-6",
  arrowLeft: "M19 12H5M11 6l-6 6 6 6",
  arrowRight: "M5 12h14M13 6l6 6-6 6",
  cornerDownRight: "M6 4v7a3 3 0 0 0 3 3h10M15 10l4 4-4 4",
  dot: "M12 10.5a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3z",
  circle: "M12 5a7 7 0 1 0 0 14 7 7 0 0 0 0-14z",
  clock: "M12 5a7 7 0 1 0 0 14 7 7 0 0 0 0-14zM12 8v4l2.5 2",
} as const;

export type IconName = keyof typeof PATHS;

export interface IconProps {
  name: IconName;
  /** The character the icon stands for, kept in the text but not drawn. */
  text?: string;
  className?: string;
}

export function Icon({ name, text, className = "" }: IconProps) {
  const svg = (
    <svg
      aria-hidden="true"
      viewBox="0 0 24 24"
      width="1em"
      height="1em"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={`inline-block shrink-0 align-[-0.125em] ${className}`}
      data-icon={name}
    >
      <path d={PATHS[name]} />
    </svg>
  );
  if (text === undefined) return svg;
  return (
    <>
      {svg}
      <span className="sr-only">{text}</span>
    </>
  );
}

/** The pictographs our own texts use, and the icon drawn for each. */
const GLYPHS: Record<string, IconName> = {
  "📁": "folder",
  "📂": "folder",
  "🔒": "lock",
  "🔔": "bell",
  "🔊": "speaker",
  "🔈": "speakerOff",
  "📎": "paperclip",
  "📄": "file",
  "👁": "eye",
  "🧩": "puzzle",
  "🌐": "globe",
  "🎬": "film",
  "🛰": "satellite",
  "🔧": "wrench",
  "🖼": "image",
  "⏳": "hourglass",
  "⏸": "pause",
  "⧉": "copy",
  "＋": "plus",
  "📚": "book",
  "📊": "chart",
  "☑": "checkSquare",
  "▶": "play",
  "▷": "play",
  "⚙": "gear",
  "⚠": "warning",
  "✦": "sparkle",
  "✓": "check",
  "✔": "check",
  "✕": "close",
  "✗": "close",
  "❌": "close",
  "✎": "pencil",
  "↳": "cornerDownRight",
  "≡": "menu",
  "•": "dot",
  "●": "dot",
  "○": "circle",
  "◐": "clock",
  "▸": "chevronRight",
  "▾": "chevronDown",
  "⬆": "arrowUp",
  "↑": "arrowUp",
  "↓": "arrowDown",
};

const GLYPH_RUN = new RegExp(`(${Object.keys(GLYPHS).join("|")})\\uFE0F?`, "gu");

/** A text of our own with its pictographs drawn as icons (the characters stay in the text). */
export function IconText({ text }: { text: string }) {
  const parts: ReactNode[] = [];
  let at = 0;
  for (const m of text.matchAll(GLYPH_RUN)) {
    if (m.index > at) parts.push(text.slice(at, m.index));
    parts.push(<Icon key={m.index} name={GLYPHS[m[1]]} text={m[0]} />);
    at = m.index + m[0].length;
  }
  if (parts.length === 0) return <>{text}</>;
  if (at < text.length) parts.push(text.slice(at));
  return <>{parts}</>;
}
