// The live transcript against a real corvane and the fake provider: a reply
// renders with its Markdown, code and tool rows; a web image in it loads
// nothing until the user opens it; a reload attaches with a cursor and
// splices without duplicates; a restarted server is caught up with; a long
// conversation is drawn through a window of rows.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startCorvane } from "./harness.mjs";

let app;
let context; // one browser profile, so the offline cache outlives a reload
let external;
const externalHits = [];
let externalBase;
const FILLER = "Reply from the fake model.";

// A second origin standing for any web server a reply could name.
before(async () => {
  external = createServer((req, res) => {
    externalHits.push(req.url);
    res.writeHead(404).end();
  });
  await new Promise((r) => external.listen(0, "127.0.0.1", r));
  externalBase = `http://127.0.0.1:${external.address().port}`;
  const after = (text) => ({ text });
  app = await startCorvane({
    script: [
      { tool_calls: [{ id: "c1", name: "file_read", arguments: { path: "notes.txt" } }] },
      {
        text: [
          "# Findings",
          "",
          "Line one",
          "line **two** <b>raw</b>",
          "",
          "```python",
          "def answer():",
          "    return 42",
          "```",
          "",
          `![chart](${externalBase}/chart.png?leak=secret)`,
          "",
          "![gone](/images/0123456789abcdef0123456789abcdef)",
        ].join("\n"),
      },
      // Whatever asks next (a turn or a title) gets the same text.
      ...Array.from({ length: 12 }, () => after(FILLER)),
    ],
  });
  context = await app.browser.newContext({ permissions: ["clipboard-read", "clipboard-write"] });
  // Every row is looked at here, so focus mode (on by default) is turned off.
  await context.addInitScript(() => localStorage.setItem("corvane-focus", "off"));
});
after(async () => {
  await app?.close();
  external?.close();
});

async function watchedPage(page) {
  page ??= await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  // Every socket's frames together, and each socket's apart (in the order
  // they opened).
  const frames = { sent: [], received: [], sockets: [] };
  page.on("websocket", (ws) => {
    const own = { sent: [], received: [] };
    frames.sockets.push(own);
    ws.on("framesent", (f) => {
      const m = JSON.parse(String(f.payload));
      frames.sent.push(m);
      own.sent.push(m);
    });
    ws.on("framereceived", (f) => {
      const m = JSON.parse(String(f.payload));
      frames.received.push(m);
      own.received.push(m);
    });
  });
  return { page, problems, frames };
}

const connected = (page) => page.locator('[data-testid="connection-status"][data-status="connected"]').waitFor({ timeout: 20_000 });

// Sends a message into the conversation over a socket of its own, as a
// second client would; the page under test only follows.
function sendFromAnotherClient(page, convo, text, attachments = []) {
  return page.evaluate(
    async ({ convo, text, attachments }) => {
      const ws = new WebSocket(`ws://${location.host}/ws`);
      await new Promise((r, j) => ((ws.onopen = r), (ws.onerror = j)));
      ws.send(JSON.stringify({ type: "attach", convo }));
      await new Promise((r) => (ws.onmessage = (e) => JSON.parse(e.data).type === "attached" && r()));
      ws.send(JSON.stringify({ type: "send_message", text, attachments }));
      // Closed once the turn has started, so the message is not lost with it.
      await new Promise((r) => (ws.onmessage = (e) => JSON.parse(e.data).state?.is_running && r()));
      ws.close();
    },
    { convo, text, attachments },
  );
}

// The cached copy of the conversation, once one with `rows` rows is stored.
function waitForCachedCopy(page, convo, rows) {
  return page.waitForFunction(
    async ({ convo, rows }) => {
      const db = await new Promise((r, j) => {
        const req = indexedDB.open("corvane-conversation-cache", 1);
        req.onsuccess = () => r(req.result);
        req.onerror = () => j(req.error);
      });
      const rec = await new Promise((r) => {
        const req = db.transaction("content").objectStore("content").get(JSON.stringify(["work", convo]));
        req.onsuccess = () => r(req.result);
        req.onerror = () => r(undefined);
      });
      db.close();
      return rec?.state?.chat?.messages?.length === rows;
    },
    { convo, rows },
    { timeout: 15_000, polling: 200 },
  );
}

const rowTexts = (page) => page.locator('[data-testid="transcript-row"]').allInnerTexts();
const shownCount = (texts, needle) => texts.filter((t) => t.includes(needle)).length;

let convo;
let rowsAfterReply;
let firstPage;

test("a sent message's reply renders with Markdown, code and the tool rows; a web image waits for a click", async () => {
  const { page, problems, frames } = await watchedPage();
  await page.goto(`${app.base}/?profile=work`);
  await connected(page);
  convo = new URL(page.url()).searchParams.get("convo");
  assert.match(convo ?? "", /^[0-9a-f-]{36}$/);
  await page.getByTestId("welcome-card").waitFor();

  const input = page.getByTestId("composer-input").and(page.locator(":enabled"));
  await input.fill("What is in notes.txt?");
  await page.keyboard.press("Enter");
  const reply = page.locator('[data-role="agent"]');
  await reply.locator("h1", { hasText: "Findings" }).waitFor({ timeout: 20_000 });
  // Single line breaks stay, raw HTML is text, code is highlighted.
  assert.equal(await reply.locator("p").first().innerHTML(), "Line one<br>\nline <strong>two</strong> &lt;b&gt;raw&lt;/b&gt;");
  assert.equal(await reply.locator("code.language-python .hljs-keyword").first().textContent(), "def");
  await reply.getByRole("button", { name: "Copy code" }).click();
  await reply.getByRole("button", { name: "Copied" }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "def answer():\n    return 42");
  await reply.getByRole("button", { name: "Copy code" }).waitFor(); // back after a moment
  // An image of our own route that fails to load becomes its text.
  await reply.getByTestId("md-image-text").filter({ hasText: "🖼 gone" }).waitFor();
  const call = page.locator('[data-role="toolcall"]');
  await call.waitFor();
  assert.match(await call.innerText(), /Tool call\s+file_read/);
  assert.match(await page.locator('[data-role="toolresult"]').innerText(), /notes\.txt does not exist/);
  assert.match(await page.locator('[data-role="user"]').innerText(), /What is in notes\.txt\?/);
  // The page that started the conversation anchored at its first state with
  // rows (whether the states after it were incremental depends on how fast
  // the turn ran; the follower page below shows that).
  const anchors = frames.sent.filter((m) => m.type === "sync_anchor");
  assert.ok(anchors.length >= 1, JSON.stringify(frames.sent.map((m) => m.type)));
  assert.equal(anchors[0].since.n, 1);

  // The web image is a link; nothing was asked of its server until it is opened.
  const link = reply.getByTestId("md-image-link");
  assert.equal(await link.getAttribute("href"), `${externalBase}/chart.png?leak=secret`);
  assert.equal(await reply.locator("img").count(), 0);
  await page.waitForTimeout(300);
  assert.deepEqual(externalHits, []);
  const popup = page.waitForEvent("popup");
  await link.click();
  await (await popup).waitForLoadState();
  assert.deepEqual(externalHits, ["/chart.png?leak=secret"]);

  rowsAfterReply = (await rowTexts(page)).length;
  await waitForCachedCopy(page, convo, rowsAfterReply);
  assert.deepEqual(problems, [], app.log());
  firstPage = page;
});

test("a reopened page attaches with its cursor and splices what came since without duplicates", async () => {
  // Rows arrive while the page is gone, through a page that keeps no copy (no profile).
  await firstPage.goto("about:blank");
  const { page: helper, frames: helperFrames } = await watchedPage();
  await helper.goto(`${app.base}/?convo=${convo}`);
  await connected(helper);
  // It opened without a copy, so it gets whole states until it anchors at
  // the first one; the turn started after that reaches it as rows added.
  for (let i = 0; i < 200 && !helperFrames.sent.some((m) => m.type === "sync_anchor"); i++) await helper.waitForTimeout(50);
  const helperAnchor = helperFrames.sent.find((m) => m.type === "sync_anchor");
  assert.equal(helperAnchor?.since.n, rowsAfterReply, JSON.stringify(helperFrames.sent.map((m) => m.type)));
  await sendFromAnotherClient(helper, convo, "Anything new?");
  await helper.getByText(FILLER).waitFor({ timeout: 20_000 });
  await helper.locator('[data-role="system"]', { hasText: "worked for" }).nth(1).waitFor();
  // The page's own socket (the message came through another one).
  const helperStates = helperFrames.sockets[0].received.filter((m) => m.type === "state");
  assert.equal(helperStates.at(-1).messages_from, rowsAfterReply, JSON.stringify(helperStates.at(-1)).slice(0, 300));
  const rowsNow = (await rowTexts(helper)).length;
  await helper.close();
  assert.ok(rowsNow > rowsAfterReply);

  const { page, problems, frames } = await watchedPage(firstPage);
  await page.goto(`${app.base}/?convo=${convo}&profile=work`);
  await connected(page);
  await page.getByText(FILLER).waitFor();
  const attach = frames.sent.find((m) => m.type === "attach");
  assert.deepEqual(Object.keys(attach), ["type", "convo", "profile", "since"]);
  assert.equal(attach.convo, convo);
  assert.equal(attach.since.n, rowsAfterReply);
  const state = frames.received.find((m) => m.type === "state");
  assert.equal(state.messages_from, rowsAfterReply);
  assert.equal(state.state.chat.messages.length, rowsNow - rowsAfterReply, "only the rows the page lacked");
  const texts = await rowTexts(page);
  assert.equal(texts.length, rowsNow);
  assert.equal(shownCount(texts, "Findings"), 1);
  assert.equal(shownCount(texts, "What is in notes.txt?"), 1);
  assert.equal(shownCount(texts, "Anything new?"), 1);
  assert.deepEqual(problems, [], app.log());
});

test("after a server restart the page reconnects and catches up", async () => {
  const { page, problems, frames } = await watchedPage(firstPage);
  const attachesBefore = frames.sent.filter((m) => m.type === "attach").length;

  await app.restart();
  await page.waitForFunction(() => document.querySelector('[data-testid="connection-status"]')?.dataset.status !== "connected");
  await connected(page);
  const attaches = frames.sent.filter((m) => m.type === "attach");
  assert.ok(attaches.length > attachesBefore);
  assert.equal(attaches.at(-1).convo, convo);
  assert.ok(attaches.at(-1).since, "the shown rows give the attach its cursor");

  const replies = await page.getByText(FILLER).count();
  await sendFromAnotherClient(page, convo, "Still there?");
  await page.getByText(FILLER).nth(replies).waitFor({ timeout: 20_000 });
  const texts = await rowTexts(page);
  assert.equal(shownCount(texts, "Findings"), 1);
  assert.equal(shownCount(texts, "Still there?"), 1);
  assert.deepEqual(problems, [], app.log());
});

// A 1×1 PNG.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

test("a message's attachments show as thumbnails into the lightbox and a file chip", async () => {
  const page = firstPage;
  const ids = await page.evaluate(
    async ({ convo, png }) => {
      const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const upload = async (name, body) => {
        const res = await fetch(`/api/uploads?convo=${convo}&name=${encodeURIComponent(name)}`, {
          method: "POST",
          headers: { "Content-Type": "application/octet-stream" },
          body,
        });
        if (!res.ok) throw new Error(`${name}: ${res.status} ${await res.text()}`);
        return (await res.json()).id;
      };
      return [
        await upload("first.png", bytes(png)),
        await upload("second.png", bytes(png)),
        await upload("quarterly-results-2026-final-v3.pdf", new TextEncoder().encode("%PDF-1.4\n%%EOF\n")),
      ];
    },
    { convo, png: PNG },
  );
  await sendFromAnotherClient(page, convo, "Two pictures and a report", ids);
  const row = page.locator('[data-role="user"]', { hasText: "Two pictures and a report" });
  await row.waitFor({ timeout: 20_000 });
  const thumbs = row.getByTestId("thumbnail");
  assert.equal(await thumbs.count(), 2);
  assert.match(await thumbs.nth(1).getAttribute("src"), new RegExp(`^/api/uploads/${convo}/${ids[1]}$`));
  await page.waitForFunction((el) => el.complete && el.naturalWidth === 1, await thumbs.nth(1).elementHandle());
  const chip = row.getByTestId("file-chip");
  assert.equal(await chip.count(), 1);
  assert.equal(await chip.getAttribute("title"), "quarterly-results-2026-final-v3.pdf");
  assert.match(await chip.innerText(), /PDF\s*quarterly-resul…l-v3\.pdf · 15 B/);
  assert.equal(await chip.locator(".text-red-400").count(), 1);

  await thumbs.nth(1).click();
  const box = page.getByTestId("lightbox");
  assert.equal(await box.getByTestId("lightbox-caption").textContent(), "second.png · 2 / 2");
  assert.equal(await box.getAttribute("aria-label"), "second.png");
  await page.keyboard.press("ArrowRight");
  assert.equal(await box.getByTestId("lightbox-caption").textContent(), "first.png · 1 / 2");
  await box.locator("img").click(); // the picture itself does not close
  assert.equal(await box.count(), 1);
  await page.keyboard.press("Escape");
  assert.equal(await box.count(), 0);
});

// A stored conversation of 2,000 rows, in the form the agent wrote the first one.
function storeLongConversation() {
  const find = (d) => readdirSync(d, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? find(join(d, e.name)) : [join(d, e.name)]));
  const file = find(app.home).find((f) => f.endsWith(`${convo}.json`));
  const record = JSON.parse(readFileSync(file, "utf8"));
  const id = randomUUID();
  const start = Date.parse("2026-12-01T08:00:00Z");
  record.id = id;
  record.messages = Array.from({ length: 2000 }, (_, i) => ({
    role: i % 2 ? "Assistant" : "User",
    content: `row ${i}: ${"lorem ipsum ".repeat(1 + (i % 17))}`,
    timestamp: new Date(start + i * 1000).toISOString(),
  }));
  record.metadata.message_count = 2000;
  writeFileSync(file.replace(`${convo}.json`, `${id}.json`), JSON.stringify(record, null, 2));
  return id;
}

let longConvo;
test("2,000 rows scroll without all of them in the page", async () => {
  const id = storeLongConversation();
  longConvo = id;
  const { page, problems } = await watchedPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(`${app.base}/?convo=${id}&profile=work`);
  await connected(page);
  // It starts at the newest row.
  await page.getByText("row 1999:").waitFor({ timeout: 20_000 });
  const inPage = () => page.locator('[data-testid="transcript-row"]').count();
  assert.ok((await inPage()) < 60, `${await inPage()} rows in the page`);

  const list = page.getByTestId("transcript");
  await list.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
  await page.getByTestId("jump-to-latest").waitFor();
  assert.equal(await page.getByTestId("jump-to-latest").textContent(), "↓ bottom");
  await page.getByRole("button", { name: "Scroll to the top of the transcript" }).waitFor();
  await list.evaluate((el) => (el.scrollTop = 0));
  await page.getByText("row 0:").waitFor();
  assert.ok((await inPage()) < 60);
  assert.equal(await page.getByText("row 1999:").count(), 0);
  await page.getByRole("button", { name: "Scroll to the top of the transcript" }).waitFor({ state: "detached" });

  // Rows that arrive while the user reads further up are counted, not followed.
  await sendFromAnotherClient(page, id, "One more");
  await page.getByTestId("jump-to-latest").filter({ hasText: /^↓ \d+ new messages?$/ }).waitFor({ timeout: 20_000 });
  assert.ok(await page.getByText("row 0:").isVisible());

  await page.getByTestId("jump-to-latest").click();
  await page.locator('[data-role="user"]', { hasText: "One more" }).waitFor();
  assert.ok((await inPage()) < 60);
  assert.equal(await page.getByTestId("jump-to-latest").count(), 0);

  // A send from this page brings the newest row back into view.
  await list.evaluate((el) => (el.scrollTop = 0));
  await page.getByTestId("jump-to-latest").waitFor();
  await page.getByTestId("composer-input").and(page.locator(":enabled")).fill("Back to the bottom");
  await page.keyboard.press("Enter");
  await page.locator('[data-role="user"]', { hasText: "Back to the bottom" }).waitFor({ timeout: 20_000 });
  await page.getByTestId("jump-to-latest").waitFor({ state: "detached" });
  assert.equal(await page.getByText("row 0:").count(), 0);
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

// Whether the row holding `text` is in the page and wholly inside the transcript's box.
const rowInView = (page, text) =>
  page.getByTestId("transcript").evaluate((list, text) => {
    const row = [...list.querySelectorAll('[data-testid="transcript-row"]')].find((r) => r.textContent.includes(text));
    if (!row) return false;
    const box = list.getBoundingClientRect();
    const r = row.getBoundingClientRect();
    return r.top >= box.top - 1 && r.top < box.bottom && (r.bottom <= box.bottom + 1 || r.height > box.height);
  }, text);

test("'↑ top' and Home reach the first of 2,000 rows; End, PageUp and PageDown move the focused transcript", async () => {
  const { page, problems } = await watchedPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(`${app.base}/?convo=${longConvo}&profile=work`);
  await connected(page);
  const newest = "Back to the bottom";
  await page.locator('[data-role="user"]', { hasText: newest }).waitFor({ timeout: 20_000 });
  const list = page.getByTestId("transcript");
  const top = page.getByRole("button", { name: "Scroll to the top of the transcript" });
  await top.click();
  await page.waitForFunction(() => document.querySelector('[data-testid="transcript"]').scrollTop === 0, null, { timeout: 5_000 });
  assert.ok(await rowInView(page, "row 0:"), "row one after the button");
  // Still there once the travel is over and the rows in view are measured.
  await page.waitForTimeout(500);
  assert.equal(await list.evaluate((el) => el.scrollTop), 0);
  await top.waitFor({ state: "detached" });

  await list.focus();
  assert.ok(await list.evaluate((el) => document.activeElement === el), "the transcript takes the focus");
  const height = await list.evaluate((el) => el.clientHeight);
  const steps = [
    { key: "End", shows: newest, pinned: true },
    { key: "Home", shows: "row 0:", at: 0 },
    { key: "PageDown", at: height - 40 },
    { key: "PageDown", at: 2 * (height - 40) },
    { key: "PageUp", at: height - 40 },
    { key: "End", shows: newest, pinned: true },
    { key: "PageUp", notShows: newest },
    { key: "Home", shows: "row 0:", at: 0 },
  ];
  for (const [i, s] of steps.entries()) {
    const before = await list.evaluate((el) => el.scrollTop);
    await page.keyboard.press(s.key);
    const what = `step ${i}: ${s.key} from ${before}`;
    if (s.at !== undefined) {
      await page.waitForFunction((at) => Math.abs(document.querySelector('[data-testid="transcript"]').scrollTop - at) <= 1, s.at, { timeout: 5_000 }).catch(() => undefined);
      assert.ok(Math.abs((await list.evaluate((el) => el.scrollTop)) - s.at) <= 1, `${what}: at ${await list.evaluate((el) => el.scrollTop)}, not ${s.at}`);
    }
    if (s.shows) {
      await page.waitForFunction((t) => [...document.querySelectorAll('[data-testid="transcript-row"]')].some((r) => r.textContent.includes(t)), s.shows);
      assert.ok(await rowInView(page, s.shows), `${what}: ${s.shows} in view`);
    }
    if (s.notShows) {
      await page.waitForTimeout(200);
      assert.ok(!(await rowInView(page, s.notShows)), `${what}: ${s.notShows} out of view`);
    }
    if (s.pinned !== undefined) assert.equal(await page.getByTestId("jump-to-latest").count(), s.pinned ? 0 : 1, what);
  }
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

test("/cd lists the folder first and switches to the server's form of it; a folder that cannot be listed is a notice", async () => {
  mkdirSync(join(app.home, "work", "sub-dir"));
  const { page, problems, frames } = await watchedPage();
  await page.goto(`${app.base}/?convo=${convo}&profile=work`);
  await connected(page);
  const input = page.getByTestId("composer-input").and(page.locator(":enabled"));
  await input.fill("/cd sub-dir");
  await page.keyboard.press("Enter");
  const work = join(app.home, "work");
  const switched = () => frames.sent.find((m) => m.type === "switch_cwd");
  for (let i = 0; i < 100 && !switched(); i++) await page.waitForTimeout(100);
  assert.deepEqual(frames.sent.find((m) => m.type === "list_dir"), { type: "list_dir", path: `${work}/sub-dir` });
  assert.deepEqual(switched(), { type: "switch_cwd", path: join(work, "sub-dir") });
  assert.equal(frames.sent.filter((m) => m.type === "send_message").length, 0);

  await input.fill("/cd no-such-dir");
  await page.keyboard.press("Enter");
  const missing = `${work}/sub-dir/no-such-dir`;
  await page.getByRole("status").filter({ hasText: `/cd: cannot resolve \`${missing}\`: No such file or directory` }).waitFor();
  assert.equal(frames.sent.filter((m) => m.type === "switch_cwd").length, 1);
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

test("on the phone the long conversation is windowed too, with its day separators", async () => {
  const phone = await app.browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  await phone.addInitScript(() => localStorage.setItem("corvane-focus", "off"));
  const { page, problems } = await watchedPage(await phone.newPage());
  await page.goto(`${app.base}/?convo=${longConvo}&profile=work`);
  await connected(page);
  await page.locator('[data-role="user"]', { hasText: "Back to the bottom" }).waitFor({ timeout: 20_000 });
  await page.getByRole("separator", { name: "Today" }).waitFor();
  await page.getByTestId("transcript").evaluate((el) => (el.scrollTop = 0));
  // The stored rows are of 1 December 2026, which is a Tuesday.
  await page.getByRole("separator", { name: "Tue, Dec 1" }).waitFor();
  await page.getByText("row 0:").waitFor();
  assert.ok((await page.locator('[data-testid="transcript-row"]').count()) < 80);
  assert.deepEqual(problems, [], app.log());
  await phone.close();
});
