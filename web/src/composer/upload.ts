// One file sent to the upload route: the request, its progress and the
// texts its answers turn into.

/** What the server stores for one uploaded file. */
export interface Attachment {
  id: string;
  convo: string;
  name: string;
  mime: string;
  size: number;
  kind: "file" | "image";
}

export type UploadResult = { ok: true; attachment: Attachment } | { ok: false; message: string };

export interface UploadHandle {
  done: Promise<UploadResult>;
  abort: () => void;
}

/** Starts the upload of one file; `onProgress` gets fractions from 0 to 1. */
export type Uploader = (convo: string, file: File, onProgress: (fraction: number) => void) => UploadHandle;

export const IMAGES_ONLY_TEXT = "This Corvane server only accepts images. Update it to attach other files.";
export const NETWORK_FAILURE_TEXT = "Upload failed — remove and retry";
export const CANCELLED_TEXT = "Upload cancelled";
export const FAILED_TEXT = "Upload failed";

function isAttachment(v: unknown): v is Attachment {
  if (typeof v !== "object" || v === null) return false;
  const a = v as Record<string, unknown>;
  return typeof a.id === "string" && typeof a.convo === "string" && typeof a.name === "string" &&
    typeof a.mime === "string" && typeof a.size === "number" && (a.kind === "file" || a.kind === "image");
}

/** The result of a finished request, from its status and body text. */
export function uploadAnswer(status: number, body: string): UploadResult {
  let json: unknown;
  let isJson = true;
  try {
    json = JSON.parse(body);
  } catch {
    isJson = false;
  }
  if (status >= 200 && status <= 299) {
    // A body that parses but is no attachment is as unusable as one that does not parse.
    return isJson && isAttachment(json)
      ? { ok: true, attachment: json }
      : { ok: false, message: "Upload failed (bad server response)" };
  }
  const error = isJson && typeof json === "object" && json !== null ? (json as { error?: unknown }).error : undefined;
  if (typeof error === "string" && error !== "") {
    return { ok: false, message: status === 415 && error === "images_only" ? IMAGES_ONLY_TEXT : error };
  }
  return { ok: false, message: `Upload failed (HTTP ${status})` };
}

export function uploadUrl(prefix: string, convo: string, name: string): string {
  return `${prefix}/api/uploads?convo=${encodeURIComponent(convo)}&name=${encodeURIComponent(name)}`;
}

/** The address a stored attachment is fetched from. */
export function attachmentUrl(prefix: string, a: Pick<Attachment, "convo" | "id">): string {
  return `${prefix}/api/uploads/${a.convo}/${a.id}`;
}

/** The browser's uploader: XMLHttpRequest, because fetch reports no upload progress. */
export function xhrUploader(prefix: string): Uploader {
  return (convo, file, onProgress) => {
    const xhr = new XMLHttpRequest();
    const done = new Promise<UploadResult>((resolve) => {
      xhr.upload.onprogress = (e) => {
        if (e.lengthComputable && e.total > 0) onProgress(e.loaded / e.total);
      };
      xhr.onload = () => resolve(uploadAnswer(xhr.status, typeof xhr.responseText === "string" ? xhr.responseText : ""));
      xhr.onerror = () => resolve({ ok: false, message: NETWORK_FAILURE_TEXT });
      xhr.onabort = () => resolve({ ok: false, message: CANCELLED_TEXT });
      xhr.ontimeout = () => resolve({ ok: false, message: FAILED_TEXT });
      try {
        xhr.open("POST", uploadUrl(prefix, convo, file.name));
        xhr.setRequestHeader("Content-Type", "application/octet-stream");
        xhr.send(file);
      } catch {
        resolve({ ok: false, message: FAILED_TEXT });
      }
    });
    return { done, abort: () => xhr.abort() };
  };
}
