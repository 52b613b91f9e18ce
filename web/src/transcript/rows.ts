// The transcript's rows as the views draw them, and the small rules around
// them: height estimates, file-type groups, shortened names and sizes, day
// and time texts, which image sources may load by themselves, and the
// follow-the-bottom state of the list.

import type { ChatMessage, MessageAttachment, ProfileInfo } from "../connection/snapshot";

export type RowRole = "user" | "agent" | "system" | "toolcall" | "toolresult" | "summary";
export type Layout = "desktop" | "phone";

/** An attachment with the address it is fetched from. */
export interface RowAttachment extends MessageAttachment {
  url: string;
}

export interface ViewRow {
  role: RowRole;
  content: string;
  /** Milliseconds since the epoch; NaN when the time does not parse. */
  at: number;
  toolName?: string;
  fromBackground: boolean;
  subAgentRole?: string;
  thinking?: string[];
  attachments?: RowAttachment[];
}

const ROLES = new Set<string>(["user", "agent", "system", "toolcall", "toolresult", "summary"]);

/**
 * The address prefix of a profile's files: remote profiles are reached
 * through "/r/{profile}", everything else is this server.
 */
export function addressPrefix(profile: string | null, catalog: readonly Pick<ProfileInfo, "name" | "origin">[] | undefined): string {
  if (!profile || !catalog) return "";
  const entry = catalog.find((p) => p.name === profile);
  return entry?.origin === "remote" ? `/r/${encodeURIComponent(profile)}` : "";
}

/** One chat row of a snapshot, as drawn; a role the view does not know is drawn as a system row. */
export function toViewRow(m: ChatMessage, prefix: string): ViewRow {
  const role = ROLES.has(m.role) ? (m.role as RowRole) : "system";
  const row: ViewRow = {
    role,
    content: m.content,
    at: m.timestamp !== undefined ? Date.parse(m.timestamp) : NaN,
    fromBackground: false,
  };
  if (m.tool_name !== undefined) row.toolName = m.tool_name;
  if (m.source?.kind === "background") row.fromBackground = true;
  if (m.source?.kind === "sub_agent" && m.source.role !== undefined) row.subAgentRole = m.source.role;
  if (m.thinking && m.thinking.length > 0) row.thinking = m.thinking.map((t) => t.text);
  if (m.attachments && m.attachments.length > 0) {
    row.attachments = m.attachments.map((a) => ({
      ...a,
      url: `${prefix}/api/uploads/${encodeURIComponent(a.convo)}/${encodeURIComponent(a.id)}`,
    }));
  }
  return row;
}

const sameList = <T>(a: T[] | undefined, b: T[] | undefined, eq: (x: T, y: T) => boolean = Object.is): boolean => {
  if (!a || !b) return !a && !b;
  return a.length === b.length && a.every((x, i) => eq(x, b[i]));
};

/** Whether a row must be drawn again. */
export function rowsEqual(a: ViewRow, b: ViewRow): boolean {
  return (
    a.role === b.role &&
    a.content === b.content &&
    Object.is(a.at, b.at) &&
    a.toolName === b.toolName &&
    a.fromBackground === b.fromBackground &&
    a.subAgentRole === b.subAgentRole &&
    sameList(a.thinking, b.thinking) &&
    sameList(a.attachments, b.attachments, (x, y) => x.id === y.id)
  );
}

/** The new rows, reusing the previous objects of rows that did not change (so they are not redrawn). */
export function reuseRows(previous: readonly ViewRow[], next: ViewRow[]): ViewRow[] {
  return next.map((r, i) => (i < previous.length && rowsEqual(previous[i], r) ? previous[i] : r));
}

export const ROW_BASE_PX = 46;
export const THINKING_EXTRA_PX = 28;
export const LINE_PX = 22;
export const CHARS_PER_LINE = 90;
export const MIN_ROW_PX = 68;
export const MAX_ROW_PX = 1200;
export const BOTTOM_SLACK_PX = 80;
export const TOP_BUTTON_AFTER_PX = 400;
export const OVERSCAN = 3;
export const TOP_TRAVEL_MS = 300;
/** What a page key keeps of the last view, so that a line stays in sight. */
export const PAGE_OVERLAP_PX = 40;
export const COPIED_MS = 1500;

/** A row's height before it has been measured. */
export function estimateRowHeight(row: Pick<ViewRow, "content" | "thinking">): number {
  const thinking = row.thinking ?? [];
  const chars = row.content.length + thinking.reduce((n, t) => n + t.length, 0);
  const lines = Math.max(1, Math.ceil(chars / CHARS_PER_LINE));
  const px = ROW_BASE_PX + (thinking.length > 0 ? THINKING_EXTRA_PX : 0) + LINE_PX * lines;
  return Math.min(MAX_ROW_PX, Math.max(MIN_ROW_PX, px));
}

export type FileGroup = "pdf" | "doc" | "sheet" | "code" | "archive" | "audio" | "video" | "other";

const GROUPS: [FileGroup, string[]][] = [
  ["pdf", ["pdf"]],
  ["doc", ["txt", "md", "markdown", "rst", "doc", "docx", "odt", "rtf", "tex", "log"]],
  ["sheet", ["csv", "tsv", "xls", "xlsx", "ods"]],
  [
    "code",
    ["rs", "ts", "tsx", "js", "jsx", "py", "go", "java", "c", "h", "cpp", "hpp", "cs", "rb", "php", "swift", "kt", "sh",
     "bash", "zsh", "ps1", "sql", "json", "yaml", "yml", "toml", "xml", "html", "css", "scss", "lua", "r", "ipynb"],
  ],
  ["archive", ["zip", "tar", "gz", "tgz", "bz2", "xz", "7z", "rar", "zst"]],
];

export const GROUP_COLOR: Record<FileGroup, string> = {
  pdf: "text-red-400",
  doc: "text-sky-400",
  sheet: "text-emerald-400",
  code: "text-violet-400",
  archive: "text-amber-400",
  audio: "text-pink-400",
  video: "text-orange-400",
  other: "text-zinc-400",
};

/** The text after the last dot when that dot is neither first nor last, in lower case. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : "";
}

export function fileGroup(name: string, mime: string): FileGroup {
  const ext = extensionOf(name);
  for (const [group, exts] of GROUPS) if (ext !== "" && exts.includes(ext)) return group;
  if (mime.startsWith("audio/")) return "audio";
  if (mime.startsWith("video/")) return "video";
  return "other";
}

export const PICTURE_TYPES = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);

export const SHORT_NAME_CHARS = 24;

/** A name of at most 24 characters, keeping its extension when that is short enough. */
export function shortenName(name: string): string {
  const chars = Array.from(name);
  if (chars.length <= SHORT_NAME_CHARS) return name;
  const room = SHORT_NAME_CHARS - 1;
  const ext = extensionOf(name);
  const dotted = ext === "" ? 0 : ext.length + 1;
  let tail = dotted > 0 && dotted <= room / 2 ? dotted + 4 : Math.floor(room / 2);
  tail = Math.min(tail, room - 1);
  const head = Math.max(1, room - tail);
  return `${chars.slice(0, head).join("")}…${chars.slice(chars.length - tail).join("")}`;
}

const UNITS = ["KB", "MB", "GB", "TB", "PB"];

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`;
}

const DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const two = (n: number) => String(n).padStart(2, "0");

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** The label of a phone day separator, in local time. */
export function dayLabel(at: number, now: number): string {
  const d = new Date(at);
  const today = new Date(now);
  if (sameDay(d, today)) return "Today";
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameDay(d, yesterday)) return "Yesterday";
  const base = `${DAYS[d.getDay()]}, ${MONTHS[d.getMonth()]} ${d.getDate()}`;
  return d.getFullYear() === today.getFullYear() ? base : `${base} ${d.getFullYear()}`;
}

/** Whether a day separator goes before row `i`: its day differs from the last dated row before it. */
export function startsDay(rows: readonly ViewRow[], i: number): boolean {
  const at = rows[i].at;
  if (Number.isNaN(at)) return false;
  for (let j = i - 1; j >= 0; j--) {
    if (!Number.isNaN(rows[j].at)) return !sameDay(new Date(rows[j].at), new Date(at));
  }
  return true;
}

export const shortTime = (at: number): string => {
  const d = new Date(at);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
};

export const fullTime = (at: number): string => {
  const d = new Date(at);
  return `${DAYS[d.getDay()]}, ${MONTHS[d.getMonth()]} ${d.getDate()} ${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
};

/**
 * How a Markdown image is shown. Only the agent's own image routes load by
 * themselves: a reply could otherwise make the browser call any address
 * with data in it. Other web images become links the user may choose to
 * open; anything else is text.
 */
export type ImageSource = { kind: "load"; src: string } | { kind: "link"; src: string; host: string } | { kind: "text" };

const OWN_IMAGE_PATH = /^(?:\/images\/|\/r\/[^/]+\/images\/)/;

export function classifyImageSource(src: string | undefined, pageOrigin: string): ImageSource {
  if (!src) return { kind: "text" };
  if (OWN_IMAGE_PATH.test(src)) return { kind: "load", src };
  if (!/^https?:\/\//i.test(src)) return { kind: "text" };
  let url: URL;
  try {
    url = new URL(src);
  } catch {
    return { kind: "text" };
  }
  if (url.origin === pageOrigin && OWN_IMAGE_PATH.test(url.pathname)) return { kind: "load", src: url.pathname + url.search };
  return { kind: "link", src: url.href, host: url.host };
}

/** The list's follow state: pinned to the bottom, or the row count when the user scrolled away. */
export interface FollowState {
  pinned: boolean;
  lastTop: number;
  rowsWhenLeft: number;
}

export interface ScrollMetrics {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
  rows: number;
}

export function followOnScroll(prev: FollowState, m: ScrollMetrics): FollowState {
  const fromBottom = m.scrollHeight - m.scrollTop - m.clientHeight;
  if (fromBottom < BOTTOM_SLACK_PX) return { pinned: true, lastTop: m.scrollTop, rowsWhenLeft: m.rows };
  if (prev.pinned && m.scrollTop < prev.lastTop - 1) return { pinned: false, lastTop: m.scrollTop, rowsWhenLeft: m.rows };
  return { ...prev, lastTop: m.scrollTop };
}

/** Where a scrolling key takes the transcript's view, or null for a key that does not scroll it. */
export function keyScrollTop(key: string, m: Omit<ScrollMetrics, "rows">): number | null {
  const bottom = Math.max(0, m.scrollHeight - m.clientHeight);
  const page = Math.max(m.clientHeight - PAGE_OVERLAP_PX, m.clientHeight / 2);
  switch (key) {
    case "Home":
      return 0;
    case "End":
      return bottom;
    case "PageUp":
      return Math.max(0, m.scrollTop - page);
    case "PageDown":
      return Math.min(bottom, m.scrollTop + page);
    default:
      return null;
  }
}

export const unreadCount = (s: FollowState, rows: number): number => (s.pinned ? 0 : Math.max(0, rows - s.rowsWhenLeft));

export function newMessagesLabel(unread: number): { text: string; label: string } {
  if (unread === 0) return { text: "↓ bottom", label: "Scroll to the newest message" };
  const s = unread === 1 ? "" : "s";
  return { text: `↓ ${unread} new message${s}`, label: `Scroll to ${unread} new message${s}` };
}
