import { describe, expect, test } from "vitest";
import { UploadQueue, uploadLimits, type UploadLimits } from "./uploadQueue";
import { uploadAnswer, IMAGES_ONLY_TEXT, type UploadResult, type Uploader } from "./upload";
import { readSnapshot } from "../connection/snapshot";

const MIB = 1_048_576;
const CONVO = "11111111-2222-3333-4444-555555555555";

// A File stand-in with only what the queue reads: no bytes are needed to
// test the limits, and a real 50 MiB buffer would slow the run.
const file = (name: string, size: number, type = "text/plain"): File => ({ name, size, type }) as File;

// An uploader whose uploads finish when the test says so.
function fakeUploader() {
  const started: { name: string; convo: string; progress: (f: number) => void; finish: (r: UploadResult) => void; aborted: boolean }[] = [];
  const uploader: Uploader = (convo, f, progress) => {
    let finish!: (r: UploadResult) => void;
    const done = new Promise<UploadResult>((resolve) => (finish = resolve));
    const entry = { name: f.name, convo, progress, finish, aborted: false };
    started.push(entry);
    return { done, abort: () => { entry.aborted = true; finish({ ok: false, message: "Upload cancelled" }); } };
  };
  return { started, uploader };
}

function queue(limits: UploadLimits = { maxFileMb: 50, maxFiles: 10 }) {
  const fake = fakeUploader();
  const released: string[] = [];
  const q = new UploadQueue({
    uploader: fake.uploader,
    limits: () => limits,
    previews: { make: (f) => `blob:${f.name}`, release: (u) => released.push(u) },
  });
  q.setConversation(CONVO);
  return { q, ...fake, released };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const attachment = (id: string, name = "x") => ({ id, convo: CONVO, name, mime: "text/plain", size: 1, kind: "file" as const });

describe("upload queue", () => {
  test("twelve files against a limit of ten: ten upload, two are refused; only removing a counted one frees a place", () => {
    const { q, started } = queue();
    q.add(Array.from({ length: 12 }, (_, i) => file(`f${i}.txt`, 10)));
    expect(q.items.map((i) => i.state)).toEqual([...Array(10).fill("uploading"), "error", "error"]);
    expect(q.items.slice(10).map((i) => i.message)).toEqual(["Too many files (max 10)", "Too many files (max 10)"]);
    expect(started).toHaveLength(10);
    expect(q.items.map((i) => i.key)).toEqual(Array.from({ length: 12 }, (_, i) => `a${i + 1}`));

    q.remove(q.items[11].key); // an error item: frees nothing
    q.add([file("more.txt", 1)]);
    expect(q.items.at(-1)!.message).toBe("Too many files (max 10)");

    const first = q.items[0].key;
    q.remove(first);
    expect(started[0].aborted).toBe(true);
    q.add([file("fits.txt", 1)]);
    expect(q.items.at(-1)!.state).toBe("uploading");
    expect(started).toHaveLength(11);
  });

  test("a file of exactly the limit is taken; one byte more is refused with its size", () => {
    const { q } = queue({ maxFileMb: 2, maxFiles: 10 });
    q.add([file("exact.bin", 2 * MIB), file("over.bin", 2 * MIB + 1)]);
    expect(q.items[0].state).toBe("uploading");
    expect(q.items[1]).toMatchObject({ state: "error", message: "Too large (2.0 MB · max 2 MB)" });
  });

  test("without a conversation id nothing uploads", () => {
    const { q, started } = queue();
    q.setConversation(null);
    q.add([file("a.txt", 1)]);
    expect(q.items[0]).toMatchObject({ state: "error", message: "Not connected — try again" });
    expect(started).toHaveLength(0);
  });

  test("progress, done and failure; ids and ready follow the finished items in order", async () => {
    const { q, started } = queue();
    expect(q.ready()).toBe(true);
    q.add([file("a.txt", 5), file("b.txt", 5), file("c.txt", 5)]);
    expect(q.ready()).toBe(false);
    started[0].progress(0.5);
    expect(q.items[0].progress).toBe(0.5);
    started[1].finish({ ok: true, attachment: attachment("id-b") });
    started[0].finish({ ok: true, attachment: attachment("id-a") });
    await settle();
    expect(q.ids()).toEqual(["id-a", "id-b"]);
    expect(q.ready()).toBe(false);
    started[2].finish({ ok: false, message: "Upload failed (HTTP 500)" });
    await settle();
    expect(q.items[2]).toMatchObject({ state: "error", message: "Upload failed (HTTP 500)" });
    expect(q.ready()).toBe(false);
    q.remove(q.items[2].key);
    expect(q.ready()).toBe(true);
    expect(q.ids()).toEqual(["id-a", "id-b"]);
  });

  test("a conversation change aborts uploads, releases previews and ignores late answers", async () => {
    const { q, started, released } = queue();
    q.add([file("p.png", 5, "image/png"), file("d.pdf", 5, "application/pdf")]);
    expect(q.items.map((i) => i.preview)).toEqual(["blob:p.png", null]);
    q.setConversation("99999999-2222-3333-4444-555555555555");
    expect(q.items).toHaveLength(0);
    expect(started.every((s) => s.aborted)).toBe(true);
    expect(released).toEqual(["blob:p.png"]);
    await settle();
    expect(q.items).toHaveLength(0);
    // Uploads after the change go to the new conversation.
    q.add([file("n.txt", 1)]);
    expect(started.at(-1)!.convo).toBe("99999999-2222-3333-4444-555555555555");
  });

  test("limits come from the snapshot, with defaults when it has none", () => {
    expect(uploadLimits(readSnapshot({ upload_limits: { max_file_mb: 5, max_files: 2 } }))).toEqual({ maxFileMb: 5, maxFiles: 2 });
    expect(uploadLimits(null)).toEqual({ maxFileMb: 50, maxFiles: 10 });
    for (const s of [{}, { upload_limits: null }, { upload_limits: { max_file_mb: -1, max_files: 2 } }]) {
      expect(uploadLimits(readSnapshot(s))).toEqual({ maxFileMb: 50, maxFiles: 10 });
    }
    expect(uploadLimits(readSnapshot({ upload_limits: { max_file_mb: "5", max_files: 2 } }))).toEqual({ maxFileMb: 50, maxFiles: 2 });
  });
});

describe("upload answers", () => {
  const good = JSON.stringify(attachment("id-1"));
  test.each([
    [200, good, { ok: true, attachment: attachment("id-1") }],
    [200, "<html>", { ok: false, message: "Upload failed (bad server response)" }],
    [200, '{"id":1}', { ok: false, message: "Upload failed (bad server response)" }],
    [415, '{"error":"images_only"}', { ok: false, message: IMAGES_ONLY_TEXT }],
    [400, '{"error":"images_only"}', { ok: false, message: "images_only" }],
    [413, '{"error":"a.bin is larger than 50 MB"}', { ok: false, message: "a.bin is larger than 50 MB" }],
    [500, "internal error", { ok: false, message: "Upload failed (HTTP 500)" }],
    [502, '{"error":""}', { ok: false, message: "Upload failed (HTTP 502)" }],
  ])("status %i with %s", (status, body, expected) => {
    expect(uploadAnswer(status, body)).toEqual(expected);
  });
});
