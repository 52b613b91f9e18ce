// The app shell against a real corvane: the shell panel follows a running
// command (and offers no input line), the title and icon show a running turn, focus
// mode hides the steps of a finished turn, the theme survives a reload, and
// the desktop window's bridge (faked before the page's scripts run) gets
// the theme and drives the update bar.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startCorvane } from "./harness.mjs";

// The model's answers in the order they are asked for: a turn whose shell
// command waits until the test lets it go on, the conversation's title, then two short
// turns that each run for a second.
const sleeper = (id) => ({ tool_calls: [{ id, name: "bash", arguments: { command: "sleep 1" } }] });
const script = [
  { tool_calls: [{ id: "call-1", name: "bash", arguments: { command: "echo ready-for-input; while [ ! -e go ]; do sleep 0.1; done; echo got:go" } }] },
  { text: "All done here." },
  { text: "A title" },
  sleeper("call-2"),
  { text: "Finished in view." },
  sleeper("call-3"),
  { text: "Finished out of view." },
];
let firstConvo = null;

let app;
before(async () => {
  app = await startCorvane({ script });
});
after(async () => {
  await app?.close();
});

const LIMIT = 15_000;

async function openPage(init, path = "/") {
  const page = await app.browser.newPage({ colorScheme: "dark" });
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  if (init) await page.addInitScript(init);
  await page.goto(`${app.base}${path}`);
  await page.locator('[data-testid="connection-status"][data-status="connected"]').waitFor({ timeout: LIMIT });
  return { page, problems };
}

// Sends a message into the page's conversation from a second socket of the
// same page, as another tab of the same conversation would.
async function sendFromSecondSocket(page, text) {
  const convo = new URL(page.url()).searchParams.get("convo");
  assert.ok(convo, "the page names its conversation");
  await page.evaluate(
    ({ convo, text }) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}/ws`);
        ws.onerror = () => reject(new Error("second socket failed"));
        ws.onopen = () => ws.send(JSON.stringify({ type: "attach", convo }));
        ws.onmessage = (e) => {
          const msg = JSON.parse(e.data);
          if (msg.type === "ready") {
            ws.send(JSON.stringify({ type: "send_message", text, attachments: [] }));
            setTimeout(() => {
              ws.close();
              resolve();
            }, 200);
          }
        };
      }),
    { convo, text },
  );
}

// How many rows the shell gives the transcript to show.
const shownRows = (page) => page.getByTestId("transcript-area");

test("a running command: title and icon, live output, then focus mode", async () => {
  const { page, problems } = await openPage();
  assert.equal(await page.title(), "Corvane");

  firstConvo = new URL(page.url()).searchParams.get("convo");
  await sendFromSecondSocket(page, "run the command");
  await page.waitForFunction(() => document.title === "⟳ Corvane", null, { timeout: LIMIT });
  assert.equal(await page.locator('link[rel="icon"]').getAttribute("href"), "/logo_oriel_think.png");
  await page.getByTestId("running-status").filter({ hasText: "working…" }).waitFor({ timeout: LIMIT });
  // Focus mode names the step the turn is on under the transcript.
  await page.getByTestId("activity").filter({ hasText: "🔧 bash(command=echo ready-for-input" }).waitFor({ timeout: LIMIT });

  // The shell panel shows the command's output while it runs.
  await page.getByTestId("panels-button").click();
  await page.getByRole("tab", { name: "Open Bash" }).click();
  const output = page.getByTestId("bash-output");
  await output.filter({ hasText: "ready-for-input" }).waitFor({ timeout: LIMIT });
  assert.match(await page.getByTestId("bash-status").textContent(), /^pid \d+ · \d\d:\d\d$/);
  assert.equal(await page.getByRole("tab", { name: "Close Bash" }).count(), 1);

  // The panel only follows the command: nothing is typed into it from here.
  assert.equal(await page.getByTestId("bash-input").count(), 0);
  writeFileSync(join(app.home, "work", "go"), "");
  await output.filter({ hasText: "got:go" }).waitFor({ timeout: LIMIT });
  await page.getByTestId("bash-status").filter({ hasText: "exit 0" }).waitFor({ timeout: LIMIT });

  // The turn ends: the title and icon come back.
  await page.waitForFunction(() => document.title === "Corvane", null, { timeout: LIMIT });
  assert.equal(await page.locator('link[rel="icon"]').getAttribute("href"), "/logo_oriel.png");
  await page.getByText("All done here.").first().waitFor({ timeout: LIMIT });

  // Focus mode (on by default) shows the question, the final answer and the
  // turn's closing line; the command's call and result are hidden.
  const rows = shownRows(page);
  const focus = page.getByTestId("focus-toggle");
  assert.equal(await focus.getAttribute("aria-pressed"), "true");
  assert.equal(await rows.getAttribute("data-rows"), "3");
  const text = () => rows.textContent();
  assert.match(await text(), /run the command[\s\S]*All done here\.[\s\S]*worked for/);
  assert.doesNotMatch(await text(), /Exit 0/);
  await focus.click();
  assert.equal(await focus.getAttribute("title"), "Focus mode off — showing every step (click to focus)");
  const all = Number(await rows.getAttribute("data-rows"));
  assert.equal(all, 5, "every step is shown");
  assert.match(await text(), /Exit 0/);

  // The choice is kept across a reload.
  await page.reload();
  await page.locator('[data-testid="connection-status"][data-status="connected"]').waitFor({ timeout: LIMIT });
  await page.getByText("All done here.").first().waitFor({ timeout: LIMIT });
  assert.equal(await page.getByTestId("focus-toggle").getAttribute("aria-pressed"), "false");
  assert.equal(await shownRows(page).getAttribute("data-rows"), String(all));
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

test("the theme switch is kept across a reload", async () => {
  const { page, problems } = await openPage();
  const light = () => page.evaluate(() => document.documentElement.classList.contains("light"));
  assert.equal(await light(), false);
  const toggle = page.getByTestId("theme-toggle");
  assert.equal(await toggle.getAttribute("title"), "Switch to light theme");
  await toggle.click();
  assert.equal(await light(), true);
  assert.equal(await toggle.getAttribute("title"), "Switch to dark theme");
  await page.reload();
  await page.getByTestId("theme-toggle").waitFor({ timeout: LIMIT });
  assert.equal(await light(), true);
  assert.equal(await page.evaluate(() => localStorage.getItem("corvane-theme")), "light");
  // Over plain HTTP on loopback the page is a secure context: the bell is offered.
  assert.equal(await page.getByTestId("notify-toggle").isDisabled(), false);
  await page.getByTestId("theme-toggle").click();
  assert.equal(await light(), false);
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

test("in the desktop window: theme_set, the update bar, no notification bell", async () => {
  const { page, problems } = await openPage(() => {
    Object.defineProperty(window, "corvaneShell", { value: "desktop", writable: false });
    window.__calls = [];
    let installs = 0;
    window.corvaneDesktopInvoke = (command, args) => {
      window.__calls.push(args === undefined ? [command] : [command, args]);
      if (command === "update_status") return Promise.resolve({ state: "available", version: "9.9.9" });
      // The first install fails, the retry succeeds.
      if (command === "update_install") return ++installs === 1 ? Promise.reject(new Error("disk full")) : Promise.resolve(null);
      return Promise.resolve(null);
    };
  });
  const calls = () => page.evaluate(() => window.__calls);
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === "theme_set"), null, { timeout: LIMIT });
  assert.deepEqual((await calls()).filter((c) => c[0] === "theme_set"), [["theme_set", { theme: "dark" }]]);
  await page.getByTestId("theme-toggle").click();
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === "theme_set").length === 2, null, { timeout: LIMIT });
  assert.deepEqual((await calls()).filter((c) => c[0] === "theme_set").pop(), ["theme_set", { theme: "light" }]);
  assert.equal(await page.getByTestId("notify-toggle").count(), 0);

  const banner = page.getByTestId("update-banner");
  await banner.filter({ hasText: "Update available — v9.9.9" }).waitFor({ timeout: LIMIT });
  await banner.getByRole("button", { name: "Restart to update" }).click();
  await banner.filter({ hasText: "Update to v9.9.9 failed" }).waitFor({ timeout: LIMIT });
  await banner.getByRole("button", { name: "Retry" }).click();
  await banner.filter({ hasText: "Update available — v9.9.9" }).waitFor({ timeout: LIMIT });
  assert.equal((await calls()).filter((c) => c[0] === "update_install").length, 2);
  await banner.getByRole("button", { name: "Later" }).click();
  await banner.waitFor({ state: "detached", timeout: LIMIT });
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

test("a phone-sized touch browser gets the phone layout and its panel sheet; with a mouse the desktop one", async () => {
  const layoutOf = async (options) => {
    const context = await app.browser.newContext(options);
    const page = await context.newPage();
    await page.goto(`${app.base}/`);
    await page.locator('[data-testid="connection-status"][data-status="connected"]').waitFor({ timeout: LIMIT });
    const layout = await page.evaluate(() => document.documentElement.getAttribute("data-layout"));
    return { context, page, layout };
  };
  const phone = await layoutOf({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  assert.equal(phone.layout, "phone");
  await phone.page.getByRole("button", { name: "Open panels" }).click();
  const sheet = phone.page.getByRole("dialog", { name: "Panels" });
  await sheet.waitFor({ timeout: LIMIT });
  assert.match(await sheet.textContent(), /Session[\s\S]*this chat/);
  await phone.context.close();

  const mouse = await layoutOf({ viewport: { width: 390, height: 844 } });
  assert.equal(mouse.layout, "desktop");
  await mouse.context.close();
});

test("a run that ends while the page is out of view notifies once; one that ends in view does not", async () => {
  assert.ok(firstConvo, "the first test ran");
  const { page, problems } = await openPage(() => {
    window.__notes = [];
    window.__hidden = false;
    const record = (title, options) => window.__notes.push([title, options?.body, options?.tag]);
    class FakeNotification {
      static permission = "granted";
      static requestPermission() {
        return Promise.resolve("granted");
      }
      constructor(title, options) {
        record(title, options);
      }
    }
    window.Notification = FakeNotification;
    ServiceWorkerRegistration.prototype.showNotification = function (title, options) {
      record(title, options);
      return Promise.resolve();
    };
    Object.defineProperty(document, "hidden", { get: () => window.__hidden });
    document.hasFocus = () => !window.__hidden;
    localStorage.setItem("corvane-notify", "on");
  }, `/?convo=${firstConvo}`);
  const bell = page.getByTestId("notify-toggle");
  assert.equal(await bell.getAttribute("title"), "Notify me when a task finishes (on) — click to disable");

  const runOnce = async (text, answer) => {
    await sendFromSecondSocket(page, text);
    await page.waitForFunction(() => document.title.startsWith("⟳ "), null, { timeout: LIMIT });
    await page.waitForFunction(() => !document.title.startsWith("⟳ "), null, { timeout: LIMIT });
    await page.getByText(answer).first().waitFor({ timeout: LIMIT });
  };
  await runOnce("in view", "Finished in view.");
  assert.deepEqual(await page.evaluate(() => window.__notes), []);

  await page.evaluate(() => (window.__hidden = true));
  await runOnce("out of view", "Finished out of view.");
  await page.waitForFunction(() => window.__notes.length > 0, null, { timeout: LIMIT });
  assert.deepEqual(await page.evaluate(() => window.__notes), [
    ["Corvane", "Task complete — ready for your next message.", "corvane-task"],
  ]);
  assert.deepEqual(problems, [], app.log());
  await page.close();
});
