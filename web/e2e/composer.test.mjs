// The composer and the pickers against a real corvane with the fake model
// provider: an upload with its progress reaches the model's request, Stop
// ends a slow turn, the folder and conversation pickers switch, a model
// choice sends `select`, and a phone shows the selection as a bottom sheet.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startCorvane } from "./harness.mjs";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const WAIT = { timeout: 20_000 };

let app;
before(async () => {
  app = await startCorvane({
    // The first turn's reply, then a command that would run for minutes
    // unless stopped, for every later request (the summary of a finished
    // turn asks the model too, at a time of its own).
    script: [
      { text: "got the file" },
      ...Array.from({ length: 4 }, (_, i) => ({
        tool_calls: [{ id: `call-${i}`, name: "bash", arguments: { command: "sleep 300" } }],
      })),
    ],
    models: [{ name: "fake-large", alias: "large" }],
  });
  mkdirSync(join(app.home, "work", "sub-dir"));
});
after(async () => {
  await app?.close();
});

const requests = () =>
  readFileSync(join(app.home, "requests.jsonl"), "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));

// A page whose sent socket frames are kept, and whose script errors fail the test.
async function openPage(options = {}) {
  const page = await app.browser.newPage({ colorScheme: "dark", ...options });
  // These tests look at every row of a turn: focus mode off.
  await page.addInitScript(() => localStorage.setItem("corvane-focus", "off"));
  const sent = [];
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("websocket", (ws) => ws.on("framesent", (f) => {
    try {
      sent.push(JSON.parse(f.payload));
    } catch {
      // not JSON: not ours
    }
  }));
  page.on("dialog", (d) => void d.accept());
  return { page, sent, problems };
}

async function ready(page, path = "/") {
  await page.goto(`${app.base}${path}`);
  await page.getByTestId("composer-input").and(page.locator(":enabled")).waitFor(WAIT);
  await page.waitForFunction(() => /convo=/.test(location.search), null, WAIT);
}

// Frames reach the test a moment after the page sent them.
async function until(condition, ms = 10_000) {
  for (const end = Date.now() + ms; !condition(); ) {
    if (Date.now() > end) throw new Error(`not met within ${ms} ms: ${condition}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const convoOf = (page) => new URL(page.url()).searchParams.get("convo");

let firstConvo;

test("an attached file shows its progress, finishes, and the message brings it to the model", async () => {
  const { page, sent, problems } = await openPage();
  await ready(page);
  firstConvo = convoOf(page);
  assert.match(firstConvo, UUID);

  // Slow uploads down so the progress bar can be seen.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions", {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 512 * 1024,
  });
  const path = join(app.home, "notes-for-model.txt");
  writeFileSync(path, "x".repeat(2 * 1024 * 1024));
  await page.getByTestId("attach-input").setInputFiles(path);

  const chip = page.getByTestId("attachment-chip");
  await chip.and(page.locator('[data-state="uploading"]')).waitFor(WAIT);
  await page.waitForFunction(() => {
    const bar = document.querySelector('[data-testid="upload-progress"]');
    const width = bar ? parseFloat(bar.style.width) : 0;
    return width > 0 && width < 100;
  }, null, WAIT);
  assert.equal(await page.getByTestId("composer-send").isDisabled(), true, "no send while uploading");
  assert.equal(await page.getByTestId("composer-send").getAttribute("title"), "Waiting for uploads to finish");
  await chip.and(page.locator('[data-state="done"]')).waitFor(WAIT);
  await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });

  await page.getByTestId("composer-input").fill("please read it");
  await page.getByTestId("composer-send").click();
  await chip.waitFor({ state: "detached", ...WAIT });

  await until(() => sent.some((m) => m.type === "send_message"));
  const message = sent.find((m) => m.type === "send_message");
  assert.equal(message.text, "please read it");
  assert.equal(message.attachments.length, 1);
  assert.match(message.attachments[0], UUID);

  // The model's request names the stored file.
  let body = "";
  for (let i = 0; i < 100 && !body.includes("notes-for-model.txt"); i += 1) {
    await new Promise((r) => setTimeout(r, 100));
    body = requests().map((r) => JSON.stringify(r.body)).join("\n");
  }
  // The sent row carries the file, and the reply follows it.
  await page.getByTestId("file-chip").filter({ hasText: "notes-for-model.txt" }).waitFor(WAIT);
  await page.getByText("got the file").waitFor(WAIT);
  assert.match(body, /Attached files — read them with your file tools/);
  assert.match(body, new RegExp(`notes-for-model\\.txt \\(text/plain, 2\\.0 MB\\): [^"]*${message.attachments[0]}`));
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

test("Stop ends a turn that runs a slow command, at once when pressed again", async () => {
  const { page, sent, problems } = await openPage();
  await ready(page);
  await page.getByTestId("composer-input").fill("run the slow thing");
  await page.keyboard.press("Enter");
  // While the turn runs and nothing is typed, Stop stands where Send was.
  const stop = page.getByTestId("composer-stop");
  await stop.waitFor(WAIT);
  assert.equal(await stop.textContent(), "Stop");
  await page.getByTestId("composer-input").fill("x");
  await page.getByTestId("composer-send").and(page.getByText("Queue")).waitFor(WAIT);
  await page.getByTestId("composer-input").fill("");
  // The first Stop waits for the running command; the button then offers
  // to stop at once, which ends the command and the turn.
  await stop.click();
  await stop.and(page.getByText("Stop now — stopping after the current tool call")).waitFor(WAIT);
  await stop.click();
  await until(() => sent.filter((m) => m.type === "stop").length === 2);
  await stop.waitFor({ state: "detached", ...WAIT });
  await page.getByTestId("composer-send").and(page.getByText("Send")).waitFor(WAIT);
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

test("the directory picker browses into a folder and switches to it", async () => {
  const { page, sent, problems } = await openPage();
  await ready(page);
  const work = join(app.home, "work");
  const button = page.getByTestId("folder-button");
  await page.waitForFunction((w) => document.querySelector('[data-testid="folder-button"]')?.title === w, work, WAIT);
  await button.click();
  await page.getByTestId("directory-picker").waitFor(WAIT);
  await until(() => sent.some((m) => m.type === "request_recent_dirs"));
  assert.deepEqual(sent.filter((m) => m.type === "list_dir").at(-1), { type: "list_dir", path: work });
  await page.getByTestId("dir-entry").filter({ hasText: "sub-dir" }).click();
  await page.getByTestId("browsed-path").and(page.getByText(join(work, "sub-dir"))).waitFor(WAIT);
  await page.getByTestId("use-directory").click();
  await page.getByTestId("directory-picker").waitFor({ state: "detached", ...WAIT });
  await until(() => sent.some((m) => m.type === "switch_cwd"));
  assert.deepEqual(sent.filter((m) => m.type === "switch_cwd").at(-1), { type: "switch_cwd", path: join(work, "sub-dir") });
  await page.waitForFunction(
    (w) => document.querySelector('[data-testid="folder-button"]')?.title === w, join(work, "sub-dir"), WAIT);
  assert.equal((await button.textContent()).replace(/\s+/g, ""), "📁sub-dir▾");
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

test("the conversation picker finds the earlier conversation by its id and switches to it", async () => {
  assert.ok(firstConvo, "the upload test ran first");
  const { page, sent, problems } = await openPage();
  await ready(page);
  assert.notEqual(convoOf(page), firstConvo);
  await page.getByTestId("conversations-button").click();
  await until(() => sent.some((m) => m.type === "request_conversations"));
  await page.getByPlaceholder("Search conversations…").fill(firstConvo.slice(0, 8));
  const row = page.locator(`[data-testid="conversation-row"][data-id="${firstConvo}"]`);
  await row.waitFor(WAIT);
  assert.equal(await page.getByTestId("conversation-row").count(), 1);
  await page.keyboard.press("Enter");
  await page.waitForFunction((id) => new URLSearchParams(location.search).get("convo") === id, firstConvo, WAIT);
  // The socket attaches again, to the chosen conversation.
  await until(() => sent.filter((m) => m.type === "attach").at(-1)?.convo === firstConvo);
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

test("choosing a model for the team sends select", async () => {
  const { page, sent, problems } = await openPage();
  await ready(page);
  const chip = page.getByTestId("selection-chip");
  await chip.waitFor(WAIT);
  assert.equal(await chip.getAttribute("title"), "Switch profile / agent / team model");
  await chip.click();
  await page.getByTestId("profile-pane").getByText("work").click();
  await page.getByTestId("agent-pane").getByText("main").click();
  await page.getByTestId("team-row").first().click();
  await page.getByTestId("model-pane").waitFor(WAIT);
  await page.getByTestId("model-option").filter({ hasText: "large" }).click();
  await until(() => sent.some((m) => m.type === "select"));
  const select = sent.filter((m) => m.type === "select").at(-1);
  assert.deepEqual(select, { type: "select", profile: "work", agent: "main", model: "large" });
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

test("on a phone the selection is a bottom sheet: it snaps, a flick or the back action closes it, Done too", async () => {
  const { page, problems } = await openPage({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  await ready(page);
  const address = page.url();
  const sheet = page.getByTestId("bottom-sheet");
  const open = async () => {
    await page.getByTestId("selection-chip").tap();
    await sheet.waitFor(WAIT);
    // Past its rising animation.
    await page.waitForFunction(() => document.querySelector('[data-testid="bottom-sheet"]')?.getAnimations().length === 0);
  };
  const height = async () => Math.round((await sheet.boundingBox()).height);
  const medium = Math.round(844 * 0.55);

  await open();
  assert.equal(await sheet.getAttribute("aria-label"), "Selection");
  await sheet.getByTestId("selection-segments").waitFor(WAIT);
  assert.equal(await page.getByTestId("selection-popover").count(), 0);
  assert.equal(await height(), medium);

  // Dragged slowly up to 60 % of the window, it snaps back to medium.
  const grab = await page.getByTestId("sheet-grabber").boundingBox();
  const x = grab.x + grab.width / 2;
  const y = grab.y + 8;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 6; i += 1) {
    await page.mouse.move(x, y - 7 * i);
    await new Promise((r) => setTimeout(r, 60));
  }
  assert.equal(await height(), medium + 42);
  await page.mouse.up();
  await page.waitForFunction((h) => document.querySelector('[data-testid="bottom-sheet"]')?.getBoundingClientRect().height === h, medium);

  // A quick flick down closes it.
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y + 100);
  await page.mouse.up();
  await sheet.waitFor({ state: "detached", ...WAIT });

  // The back action closes the sheet and stays on the page.
  await open();
  await page.goBack();
  await sheet.waitFor({ state: "detached", ...WAIT });
  assert.equal(page.url(), address);

  await open();
  await sheet.getByText("Done").tap();
  await sheet.waitFor({ state: "detached", ...WAIT });
  assert.equal(page.url(), address);
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

test("slash completion lists the server's commands and completes the highlighted one", async () => {
  const { page, problems } = await openPage();
  await ready(page);
  const input = page.getByTestId("composer-input");
  const list = page.getByTestId("slash-list");
  await input.fill("/co");
  await list.waitFor(WAIT);
  // Each line starts with the command as typed.
  const names = await list.getByRole("option").evaluateAll((els) => els.map((e) => e.firstElementChild.textContent));
  assert.deepEqual(names, ["/context", "/compact", "/conversations"]);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Tab");
  assert.equal(await input.inputValue(), "/compact");
  await list.waitFor({ state: "detached", ...WAIT });
  // A space ends the command name: no list for "/cd " and what follows.
  await input.fill("/cd sub");
  assert.equal(await list.count(), 0);
  await input.fill("/c");
  await list.waitFor(WAIT);
  await page.keyboard.press("Escape");
  await list.waitFor({ state: "detached", ...WAIT });
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

test("the back action closes the settings, and a settings view closed by its button leaves no entry behind", async () => {
  const { page, problems } = await openPage();
  await ready(page);
  const address = page.url();
  const settings = page.getByTestId("settings-view");
  await page.getByRole("button", { name: "Settings" }).click();
  await settings.waitFor(WAIT);
  await page.goBack();
  await settings.waitFor({ state: "detached", ...WAIT });
  assert.equal(page.url(), address);
  // Opened and closed by the keyboard, it takes its entry back.
  await page.keyboard.press("Control+,");
  await settings.waitFor(WAIT);
  await page.keyboard.press("Control+,");
  await settings.waitFor({ state: "detached", ...WAIT });
  await page.waitForFunction(() => !history.state?.corvaneOverlay, null, WAIT);
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

// A 1×1 PNG.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

test("a pasted image and a dropped file become chips; pasted text is typed; × removes a chip", async () => {
  const { page, problems } = await openPage();
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.base });
  await ready(page);
  const input = page.getByTestId("composer-input");
  await input.evaluate((el, png) => {
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], "shot.png", { type: "image/png" }));
    el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, PNG);
  const image = page.locator('[data-testid="attachment-chip"][data-name="shot.png"]');
  await image.and(page.locator('[data-state="done"]')).waitFor(WAIT);
  assert.equal(await image.locator("img").count(), 1, "an image chip shows a thumbnail");
  assert.equal(await input.inputValue(), "", "a paste with files inserts no text");
  await image.locator("img").click();
  const lightbox = page.getByTestId("lightbox");
  await lightbox.waitFor(WAIT);
  assert.equal(await lightbox.getAttribute("aria-label"), "shot.png");
  await page.keyboard.press("Escape");
  await lightbox.waitFor({ state: "detached", ...WAIT });

  await page.evaluate(() => navigator.clipboard.writeText("typed by paste"));
  await input.focus();
  await page.keyboard.press("Control+V");
  assert.equal(await input.inputValue(), "typed by paste");

  const data = await page.evaluateHandle(() => {
    const d = new DataTransfer();
    d.items.add(new File(["col1,col2\n"], "table.csv", { type: "text/csv" }));
    return d;
  });
  await page.dispatchEvent('[data-testid="transcript-area"]', "dragenter", { dataTransfer: data });
  await page.getByTestId("drop-notice").and(page.getByText("Drop files to attach")).waitFor(WAIT);
  await page.dispatchEvent('[data-testid="transcript-area"]', "drop", { dataTransfer: data });
  await page.getByTestId("drop-notice").waitFor({ state: "detached", ...WAIT });
  const csv = page.locator('[data-testid="attachment-chip"][data-name="table.csv"]');
  await csv.and(page.locator('[data-state="done"]')).waitFor(WAIT);
  assert.match(await csv.textContent(), /CSV.*table\.csv.*· 10 B/);

  await page.getByRole("button", { name: "Remove shot.png" }).click();
  await image.waitFor({ state: "detached", ...WAIT });
  assert.equal(await page.getByTestId("attachment-chip").count(), 1);
  assert.deepEqual(problems, [], app.log());
  await page.close();
});
