// How an attachment is described on its chip: the size text, the name cut
// to fit, and the colour group of its file type.

const UNITS = ["KB", "MB", "GB", "TB", "PB"];

/** "1023 B", "1.5 KB", … */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`;
}

/** The text after the last dot, when that dot is neither first nor last; lower case. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return "";
  return name.slice(dot + 1).toLowerCase();
}

/** A name of more than `max` characters becomes head + "…" + tail, keeping the extension where it fits. */
export function shortenName(name: string, max = 24): string {
  const chars = Array.from(name);
  if (chars.length <= max) return name;
  const room = max - 1;
  const ext = extensionOf(name);
  const extLength = ext ? Array.from(ext).length + 1 : 0;
  let tail = ext && extLength <= Math.floor(room / 2) ? extLength + 4 : Math.floor(room / 2);
  tail = Math.min(tail, room - 1);
  const head = Math.max(1, room - tail);
  return chars.slice(0, head).join("") + "…" + chars.slice(chars.length - tail).join("");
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

export function fileGroup(name: string, mime: string): FileGroup {
  const ext = extensionOf(name);
  for (const [group, exts] of GROUPS) if (exts.includes(ext)) return group;
  if (mime.startsWith("audio/")) return "audio";
  if (mime.startsWith("video/")) return "video";
  return "other";
}

export const GROUP_COLOUR: Record<FileGroup, string> = {
  pdf: "text-red-400",
  doc: "text-sky-400",
  sheet: "text-emerald-400",
  code: "text-violet-400",
  archive: "text-amber-400",
  audio: "text-pink-400",
  video: "text-orange-400",
  other: "text-zinc-400",
};

const IMAGE_TYPES = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);

/** Image types the browser previews locally and the model may view. */
export const isPreviewableImage = (mime: string): boolean => IMAGE_TYPES.has(mime);
