// How folder paths are shown in the directory picker.

/** The last component after trailing slashes or backslashes; "/" when nothing remains. */
export function baseName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  if (trimmed === "") return "/";
  const parts = trimmed.split(/[/\\]/);
  return parts[parts.length - 1] || "/";
}

/** A path of more than 40 characters becomes its first 16, "…" and its last 20. */
export function shortenPath(path: string): string {
  const chars = Array.from(path);
  if (chars.length <= 40) return path;
  return chars.slice(0, 16).join("") + "…" + chars.slice(-20).join("");
}
