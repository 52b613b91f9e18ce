// The settings editor edits YAML documents by key path, never plain objects,
// so key order and, where nothing rewrote them, comments survive a form edit.
import { Document, isCollection, isMap, isNode, isPair, isScalar, isSeq, parseDocument, Scalar, visit } from "yaml";
import type { ConfigError } from "./api";

export type PathItem = string | number;
export type KeyPath = readonly PathItem[];
export type YamlDoc = Document.Parsed | Document;

// A document that failed to parse cannot be written back; its text is kept
// so that it still serialises to what it was read from.
const sourceOf = new WeakMap<object, string>();

/** One YAML document; a second document in the text is an error of the first. */
export function parseYaml(text: string): Document.Parsed {
  const doc = parseDocument(text);
  sourceOf.set(doc, text);
  return doc;
}

/** The document's text with the library's default output. */
export function stringifyYaml(doc: YamlDoc): string {
  if (doc.errors.length > 0) return sourceOf.get(doc) ?? "";
  return doc.toString();
}

const plain = (doc: YamlDoc, v: unknown): unknown => (isNode(v) ? v.toJS(doc) : isPair(v) ? undefined : v);

/** The plain value at the path (the whole document for an empty path), or undefined. */
export function getPath(doc: YamlDoc, path: KeyPath): unknown {
  if (path.length === 0) return doc.toJS();
  const node = doc.getIn(path, true);
  return node === undefined ? undefined : plain(doc, node);
}

/** The node at the path as the document holds it (for structural edits). */
export function nodeAt(doc: YamlDoc, path: KeyPath): unknown {
  return path.length === 0 ? doc.contents : doc.getIn(path, true);
}

const isScalarValue = (v: unknown) => v === null || ["string", "number", "boolean", "bigint"].includes(typeof v);

/**
 * Sets the path to a node made from value, creating missing maps on the way;
 * undefined deletes the key. A scalar replacing a scalar keeps its node, so
 * the comment beside it stays.
 */
export function setPath(doc: YamlDoc, path: KeyPath, value: unknown): void {
  if (path.length === 0) return;
  if (value === undefined) {
    if (doc.hasIn(path)) doc.deleteIn(path);
    return;
  }
  if (doc.contents !== null && !isCollection(doc.contents)) doc.contents = doc.createNode({}) as never;
  // Anything on the way that is not a collection (an empty "general:" reads
  // as null) is replaced by a map, or a list when the next step is an index.
  for (let i = 0; i < path.length - 1; i++) {
    const prefix = path.slice(0, i + 1);
    const node = doc.getIn(prefix, true);
    if (node !== undefined && !isCollection(node)) {
      doc.setIn(prefix, doc.createNode(typeof path[i + 1] === "number" ? [] : {}));
    }
  }
  const existing = doc.getIn(path, true);
  if (isScalar(existing) && isScalarValue(value)) {
    existing.value = value;
    return;
  }
  doc.setIn(path, isScalarValue(value) ? new Scalar(value) : doc.createNode(value));
}

/** Whether the text holds any comment the document model would carry. */
export function hasComments(text: string): boolean {
  if (!text.includes("#")) return false;
  const doc = parseDocument(text);
  if (doc.commentBefore || doc.comment) return true;
  let found = false;
  visit(doc, (_key, node) => {
    const n = node as { comment?: string | null; commentBefore?: string | null };
    if (n.comment || n.commentBefore) {
      found = true;
      return visit.BREAK;
    }
    // A pair's key carries the comment written before the pair.
    if (isPair(node) && isNode(node.key) && (node.key.comment || node.key.commentBefore)) {
      found = true;
      return visit.BREAK;
    }
    return undefined;
  });
  return found;
}

export interface ParseProblem {
  line: number;
  col: number;
  message: string;
}

/** The first syntax error of a parsed document, or null. */
export function firstParseError(doc: YamlDoc): ParseProblem | null {
  const err = doc.errors[0];
  if (!err) return null;
  const pos = err.linePos?.[0];
  const first = err.message.split("\n")[0] ?? "";
  return {
    line: pos?.line ?? 1,
    col: pos?.col ?? 1,
    message: first.replace(/ at line \d+, column \d+:?$/, ""),
  };
}

export const joinPath = (path: KeyPath): string => path.map(String).join(".");

export const samePath = (a: KeyPath, b: KeyPath): boolean =>
  a.length === b.length && a.every((x, i) => x === b[i]);

/** The message of the first problem exactly at the path. */
export function errorAt(problems: readonly ConfigError[], path: KeyPath): string | undefined {
  return problems.find((p) => samePath(p.path, path))?.message;
}

// Structural edits of an ordered map (profiles, agents, sub-agents): the
// pairs move as they are, so their values and comments stay with them.

/** The keys of the map at the path, in order. */
export function mapKeys(doc: YamlDoc, path: KeyPath): string[] {
  const node = nodeAt(doc, path);
  if (!isMap(node)) return [];
  return node.items.map((p) => (isScalar(p.key) ? String(p.key.value) : String(p.key)));
}

function mapNode(doc: YamlDoc, path: KeyPath) {
  const node = nodeAt(doc, path);
  return isMap(node) ? node : null;
}

const keyIndex = (doc: YamlDoc, path: KeyPath, key: string) => mapKeys(doc, path).indexOf(key);

/** Renames a key where it stands; false when the key is missing or the new one is taken. */
export function renameKey(doc: YamlDoc, path: KeyPath, from: string, to: string): boolean {
  const map = mapNode(doc, path);
  const i = keyIndex(doc, path, from);
  if (!map || i < 0 || from === to || keyIndex(doc, path, to) >= 0) return false;
  const pair = map.items[i]!;
  const old = pair.key;
  const key = new Scalar(to);
  if (isScalar(old)) {
    key.commentBefore = old.commentBefore;
    key.comment = old.comment;
    key.spaceBefore = old.spaceBefore;
  }
  pair.key = key;
  return true;
}

/** Moves a key to the front of its map; false when it is missing. */
export function moveKeyToFront(doc: YamlDoc, path: KeyPath, key: string): boolean {
  const map = mapNode(doc, path);
  const i = keyIndex(doc, path, key);
  if (!map || i < 0) return false;
  const [pair] = map.items.splice(i, 1);
  map.items.unshift(pair!);
  return true;
}

/** Inserts key → value at position index of the map (created when missing). */
export function insertKeyAt(doc: YamlDoc, path: KeyPath, index: number, key: string, value: unknown): void {
  if (!mapNode(doc, path)) setPath(doc, path, {});
  const map = mapNode(doc, path)!;
  const pair = doc.createPair(key, value);
  map.items.splice(Math.max(0, Math.min(index, map.items.length)), 0, pair as never);
}

/** Removes the list item at the path's last index; later items move up. */
export function removeItem(doc: YamlDoc, listPath: KeyPath, index: number): void {
  const node = nodeAt(doc, listPath);
  if (isSeq(node) && index >= 0 && index < node.items.length) node.items.splice(index, 1);
}

/** Appends a plain value to the list at the path (created when missing). */
export function appendItem(doc: YamlDoc, listPath: KeyPath, value: unknown): void {
  const node = nodeAt(doc, listPath);
  if (isSeq(node)) node.items.push(doc.createNode(value) as never);
  else setPath(doc, listPath, [value]);
}
