// The first-run wizard, the General, System and raw YAML panes with the
// pairing card, the desktop tabs and the phone chat list, in a browser
// against a real corvane.
import assert from "node:assert/strict";
import { appendFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { startCorvane } from "./harness.mjs";

// Collects script and console errors; a dropped socket is the connection's
// business, and a refused draft's 422 and the cloud probe's 404 on a
// machine without Cloud Mode are answers the page expects.
async function watchedPage(browser, { shell, ...options } = {}) {
  const page = await browser.newPage({ colorScheme: "dark", ...options });
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    const cloudOff = m.location().url.endsWith("/api/cloud/state") && m.text().includes("status of 404");
    const expected = m.text().startsWith("WebSocket connection") || m.text().includes("status of 422") || cloudOff;
    if (m.type() === "error" && !expected) problems.push(`console: ${m.text()}`);
  });
  if (shell) await page.addInitScript((kind) => (window.corvaneShell = kind), shell);
  return { page, problems };
}

test("with no configuration the wizard writes one that loads after a restart; its review shows no secret", async () => {
  // A desktop session without SSH: corvane starts its web server for the setup.
  const app = await startCorvane({ config: false, env: { DISPLAY: ":99" } });
  try {
    const { page, problems } = await watchedPage(app.browser);
    await page.goto(`${app.base}/`);
    const wizard = page.getByTestId("wizard");
    await wizard.getByRole("heading", { name: "Welcome to Corvane" }).waitFor({ timeout: 15_000 });

    // Escape closes it to a strip; "Finish setup" opens it again.
    await page.keyboard.press("Escape");
    await page.getByTestId("setup-strip").getByText("⚠ Corvane isn't configured yet — no provider or model is set up.").waitFor();
    await page.getByRole("button", { name: "Finish setup" }).click();
    await wizard.getByRole("heading", { name: "Welcome to Corvane" }).waitFor();

    await page.getByRole("button", { name: "Set up an AI provider on this device" }).click();
    const next = page.getByRole("button", { name: "Next" });
    // openrouter without a key or models: both problems, Next disabled.
    await page.getByText("An API key is required for openrouter.").waitFor();
    await page.getByText("Add at least one model.").waitFor();
    assert.equal(await next.isDisabled(), true);

    await page.getByLabel("Provider type").selectOption("openai");
    await page.getByLabel("Base URL").fill(app.provider);
    const secret = "sk-e2e-very-secret-key";
    await page.getByLabel("API key").fill(secret);
    await page.getByRole("button", { name: "+ Add model" }).click();
    await page.getByLabel("model 1").fill("fake-model");
    await page.getByLabel("alias").fill("fake");
    await next.click();
    await page.getByRole("heading", { name: "Your first agent" }).waitFor();
    await next.click();
    await page.getByRole("heading", { name: "Web access" }).waitFor();
    await page.getByLabel(/Reachable from other devices/).check();
    assert.equal(await next.isDisabled(), true);
    await page.getByRole("button", { name: "Generate" }).click();
    const token = await page.getByLabel("Token").inputValue();
    assert.match(token, /^[0-9a-f]{32}$/);
    await next.click();

    const review = page.getByTestId("wizard-review");
    await review.waitFor();
    const shown = await review.textContent();
    assert.ok(!shown.includes(secret), shown);
    assert.ok(!shown.includes(token), shown);
    assert.match(shown, /api_key: ••••••••/);
    assert.match(shown, /token: ••••••••/);
    assert.ok(!(await page.content()).includes(secret), "the secret is nowhere in the page");

    await page.getByRole("button", { name: "Finish setup" }).click();
    await page.getByText("✓ Config written").waitFor();
    await page.getByText("Restart Corvane to start chatting.").waitFor();
    const file = readFileSync(join(app.home, "config/corvane/config.yaml"), "utf8");
    assert.match(file, new RegExp(`api_key: ${secret}`));
    assert.match(file, new RegExp(`token: ${token}`));
    assert.ok(!app.log().includes(secret), "the server did not log the key");

    // Until the restart, a reload finds the file written and goes straight to the done card.
    await page.reload();
    await page.getByTestId("wizard-done").getByText("✓ Config written").waitFor({ timeout: 15_000 });
    await page.getByText("Restart Corvane to start chatting.").waitFor();
    assert.equal(await page.getByText("Corvane wrote your config.").count(), 0);

    // Restarted without the setup mode's desktop session: it must load the file.
    await app.restart({ DISPLAY: "" });
    const base = app.base;
    // The written token is in force now.
    assert.equal((await fetch(`${base}/api/settings`)).status, 401);
    const settings = await (await fetch(`${base}/api/settings?token=${token}`)).json();
    assert.equal(settings.needs_setup, false);
    await page.goto(`${base}/?token=${token}`);
    await page.getByTestId("connection-status").waitFor({ timeout: 15_000 });
    assert.equal(await page.getByTestId("wizard").count(), 0);
    // The cookie carries the token from here: the address no longer does.
    assert.equal(new URL(page.url()).searchParams.has("token"), false, page.url());
    assert.deepEqual(problems, [], app.log());
  } finally {
    await app.close();
  }
});

// One conversation with one exchange, driven over its own socket from the page.
function chatOnce(page, text, { kill = false } = {}) {
  return page.evaluate(
    ({ text, kill }) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}/ws`);
        let convo = null;
        let ran = false;
        const timer = setTimeout(() => reject(new Error(`no reply for ${text}`)), 15_000);
        ws.onopen = () => ws.send(JSON.stringify({ type: "attach", convo: null }));
        ws.onmessage = (e) => {
          const msg = JSON.parse(e.data);
          if (msg.type === "attached") {
            convo = msg.convo;
            ws.send(JSON.stringify({ type: "send_message", text }));
          } else if (msg.type === "state" && msg.state.is_running) ran = true;
          else if (msg.type === "state" && ran && !msg.state.is_running) {
            clearTimeout(timer);
            if (kill) ws.send(JSON.stringify({ type: "kill_session", convo }));
            setTimeout(() => {
              ws.close();
              resolve(convo);
            }, 300);
          }
        };
      }),
    { text, kill },
  );
}

test("desktop tabs persist across a reload and follow the keys, the picker and the desktop program", async () => {
  const app = await startCorvane({ script: [{ text: "Done." }, { text: "Picked from the list" }] });
  try {
    const { page, problems } = await watchedPage(app.browser, { shell: "desktop" });
    await page.goto(`${app.base}/`);
    const tabs = page.getByTestId("conversation-tab");
    const convoInAddress = async () => {
      await page.waitForFunction(() => new URLSearchParams(location.search).get("convo"));
      return new URL(page.url()).searchParams.get("convo");
    };
    await tabs.first().waitFor({ timeout: 15_000 });
    const first = await convoInAddress();

    await page.getByRole("button", { name: "New conversation tab" }).click();
    await page.waitForFunction((f) => { const c = new URLSearchParams(location.search).get("convo"); return c && c !== f; }, first);
    const second = await convoInAddress();
    assert.equal(await tabs.count(), 2);
    assert.equal(await tabs.nth(1).getAttribute("aria-selected"), "true");
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("corvane.desktop.tabs")));
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("corvane.desktop.tabs") ?? "{}").tabs?.[1]?.convo);
    assert.deepEqual((await stored()).tabs.map((t) => t.convo), [first, second]);

    // Each tab has its own composer; only the active one shows.
    const composer = page.locator('[data-testid="composer"]:not([hidden]) textarea');
    await composer.fill("draft for the second");

    // Ctrl+1 goes back to the first tab and its conversation.
    await page.keyboard.press("Control+Digit1");
    await page.waitForFunction((f) => new URLSearchParams(location.search).get("convo") === f, first);
    assert.equal(await tabs.first().getAttribute("aria-selected"), "true");
    assert.equal(await composer.inputValue(), "");
    await tabs.nth(1).click();
    await page.waitForFunction((s) => new URLSearchParams(location.search).get("convo") === s, second);
    assert.equal(await composer.inputValue(), "draft for the second");
    await page.keyboard.press("Control+Digit1");
    await page.waitForFunction((f) => new URLSearchParams(location.search).get("convo") === f, first);

    // A reload comes back to both tabs, the first one active; no address given, it comes from storage.
    await page.goto(`${app.base}/`);
    await tabs.nth(1).waitFor({ timeout: 15_000 });
    assert.equal(await tabs.count(), 2);
    assert.equal(await tabs.first().getAttribute("aria-selected"), "true");
    assert.equal(new URL(page.url()).searchParams.get("convo"), first);
    await page.getByTestId("connection-status").and(page.locator('[data-status="connected"]')).waitFor({ timeout: 15_000 });
    assert.equal(await convoInAddress(), first);

    // Closing the active tab activates the one now in its place.
    await tabs.first().getByRole("button", { name: "Close tab" }).click();
    await page.waitForFunction((s) => new URLSearchParams(location.search).get("convo") === s, second);
    assert.equal(await tabs.count(), 1);

    // A saved conversation chosen in the picker opens in a tab of its own, named by its title.
    const picked = await chatOnce(page, "Picked from the list");
    await page.getByTestId("conversations-button").click();
    await page.locator(`[data-testid="conversation-row"][data-id="${picked}"] button`).first().click();
    await page.waitForFunction((p) => new URLSearchParams(location.search).get("convo") === p, picked);
    assert.equal(await tabs.count(), 2);
    assert.equal(await tabs.nth(1).getAttribute("aria-selected"), "true");
    await tabs.nth(1).getByText("Picked from the list").waitFor({ timeout: 10_000 });

    // The desktop program's notification click activates the tab that holds the conversation.
    await page.evaluate((s) => window.corvaneOpenConvo(s), second);
    await page.waitForFunction((s) => new URLSearchParams(location.search).get("convo") === s, second);
    assert.equal(await tabs.count(), 2);
    assert.equal(await tabs.first().getAttribute("aria-selected"), "true");
    assert.deepEqual(problems, [], app.log());
  } finally {
    await app.close();
  }
});

test("the phone chat list groups and searches", async () => {
  const names = ["Fix the parser bug", "Parser docs", "Write release notes"];
  // Each exchange: the reply, then (maybe) the title model's answer, which is the same text.
  const app = await startCorvane({ script: names.flatMap((n) => [{ text: "Done." }, { text: n }]) });
  try {
    const { page, problems } = await watchedPage(app.browser, { shell: "mobile", viewport: { width: 390, height: 800 } });
    await page.goto(`${app.base}/`);
    await chatOnce(page, names[0], { kill: true });
    for (const n of names.slice(1)) await chatOnce(page, n);

    await page.reload();
    // The conversation screen's own header: the way back, the panels.
    await page.getByTestId("panels-button").waitFor({ timeout: 15_000 });
    await page.getByRole("button", { name: "Back to chats" }).click();
    const list = page.getByTestId("chat-list");
    await list.getByRole("heading", { name: "LIVE" }).waitFor({ timeout: 15_000 });
    const headings = await list.getByRole("heading", { level: 2 }).allTextContents();
    assert.deepEqual(headings, ["LIVE", "TODAY"]);
    const rowNames = await list.getByTestId("chat-name").allTextContents();
    for (const n of names) assert.ok(rowNames.includes(n), `${n} in ${rowNames}`);
    // The killed one is no longer live: it is under TODAY, the last group.
    assert.equal(rowNames.at(-1), names[0]);

    await page.getByLabel("Search chats").fill("  PARSER ");
    await list.getByRole("heading", { name: "2 MATCHES" }).waitFor();
    assert.deepEqual((await list.getByTestId("chat-name").allTextContents()).sort(), [names[0], names[1]].sort());
    assert.deepEqual((await list.locator("mark").allTextContents()).sort(), ["Parser", "parser"]);

    await page.getByLabel("Search chats").fill("nothing like it");
    await list.getByText("No chats match “nothing like it”").waitFor();
    await page.getByRole("button", { name: "Clear search" }).click();
    await list.getByRole("heading", { name: "TODAY" }).waitFor();

    // Opening a chat follows it and remembers it for the next start.
    await list.getByRole("button", { name: new RegExp(names[2]) }).click();
    await page.waitForFunction(() => !document.querySelector('[data-testid="chat-list"]'));
    const opened = new URL(page.url()).searchParams.get("convo");
    await page.getByTestId("phone-chat-title").getByText(names[2]).waitFor({ timeout: 10_000 });
    const last = await page.evaluate(() => JSON.parse(localStorage.getItem("corvane.mobile.lastChat")));
    assert.equal(last.convo, opened);
    // The phone's back gesture returns to the list rather than leaving the page.
    await page.evaluate(() => history.back());
    await list.getByRole("heading", { name: "TODAY" }).waitFor();
    assert.equal(new URL(page.url()).searchParams.get("convo"), opened);
    await page.goto(`${app.base}/`);
    await page.waitForFunction((c) => new URLSearchParams(location.search).get("convo") === c, opened);
    assert.deepEqual(problems, [], app.log());
  } finally {
    await app.close();
  }
});

test("the raw YAML pane saves the file and reports syntax and validation problems", async () => {
  const app = await startCorvane();
  try {
    const { page, problems } = await watchedPage(app.browser);
    await page.goto(`${app.base}/`);
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: /Raw YAML/ }).click();
    const area = page.getByLabel("Raw YAML");
    await page.waitForFunction(() => document.querySelector('textarea[aria-label="Raw YAML"]')?.value.includes("fake-model"));
    const file = join(app.home, "config/corvane/config.yaml");
    const original = await area.inputValue();

    // A syntax error: shown under the text, and Save is blocked.
    await area.fill(`${original}profiles: [\n`);
    const syntax = page.getByTestId("raw-error");
    await syntax.waitFor();
    assert.match(await syntax.textContent(), /^line \d+, col \d+: /);
    assert.equal(await area.getAttribute("aria-invalid"), "true");
    const save = page.getByRole("button", { name: "Save", exact: true });
    assert.equal(await save.isDisabled(), true);
    assert.equal(await save.getAttribute("title"), "Fix the YAML syntax error first");

    // A draft the server refuses: an agent on an undeclared alias.
    await area.fill(original.replace("model: fake", "model: nowhere"));
    await area.blur();
    const panel = page.getByTestId("problem-panel");
    await panel.waitFor({ timeout: 10_000 });
    assert.match(await panel.textContent(), /profiles\.work\.agents\.main\.model/);
    assert.equal(await syntax.count(), 0);

    // A good draft saves, and the file on disk is what was typed.
    const good = original.replace("main: {model: fake}", "main: {model: fake, persona: Be brief.}");
    assert.notEqual(good, original);
    await area.fill(good);
    await area.blur();
    await panel.waitFor({ state: "detached", timeout: 10_000 });
    await save.click();
    await page.getByText(/^Saved to /).waitFor({ timeout: 10_000 });
    assert.equal(readFileSync(file, "utf8"), good);
    assert.deepEqual(problems, [], app.log());
  } finally {
    await app.close();
  }
});

test("the pairing card of a server run with --tls --bind 0.0.0.0 --token t", async () => {
  const app = await startCorvane({ bind: "0.0.0.0:0", args: ["--tls", "--token", "t"] });
  try {
    // A profile whose name has a blank: the offered link must encode it.
    appendFileSync(join(app.home, "config/corvane/config.yaml"), '  "dev box":\n    agents:\n      main: {model: fake}\n');
    const base = app.base.replace("0.0.0.0", "127.0.0.1");
    const { page, problems } = await watchedPage(app.browser, { ignoreHTTPSErrors: true });
    await page.goto(`${base}/?token=t`);
    const reply = await (await page.request.get(`${base}/api/pairing`)).json();
    const links = reply.Available.links;
    assert.ok(links.length >= 1);
    for (const l of links) assert.match(l, /^https:\/\/[^/]+\/\?token=t&ca=sha256:[0-9a-f]{64}$/);

    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: /General/ }).click();
    const card = page.getByTestId("pairing-card");
    await card.getByText("Connect a phone or another Corvane").waitFor({ timeout: 10_000 });
    // The lines show only where each link goes, never its token.
    const origins = await card.getByTestId("pairing-origins").locator("li").allTextContents();
    assert.deepEqual(origins, links.map((l) => new URL(l).origin));

    await card.getByLabel("Profile").selectOption("dev box");
    await card.getByRole("button", { name: "Show QR" }).click();
    const offered = await card.getByTestId("pairing-link").textContent();
    assert.equal(offered, `${links[0]}&profile=dev%20box`);
    assert.equal(new URL(offered).searchParams.get("profile"), "dev box");
    assert.equal(await card.getByTestId("pairing-qr").textContent(), offered);
    await card.getByRole("button", { name: "Copy link" }).waitFor();

    // The token came from the command line: the preview and the note say so.
    assert.match(await page.getByTestId("launch-preview").textContent(), / --token ••••$/);
    await page.getByText("Currently overridden by --token.").waitFor();
    // The service worker refuses a certificate the browser does not trust; the page carries on.
    assert.deepEqual(problems.filter((p) => !p.includes("error occurred when fetching the script")), [], app.log());
  } finally {
    await app.close();
  }
});

test("the System pane shows where the program lives and the service state", async () => {
  const app = await startCorvane();
  try {
    const { page, problems } = await watchedPage(app.browser);
    await page.goto(`${app.base}/`);
    const settings = await (await page.request.get(`${app.base}/api/settings`)).json();
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: /System/ }).click();
    const pane = page.getByTestId("system-pane");
    await pane.getByText(settings.global_path).waitFor({ timeout: 10_000 });
    await pane.getByText(`Corvane ${settings.facts.version}`).waitFor();
    // The service request ends one way or the other: a report, or its error.
    const service = await page.request.get(`${app.base}/api/system/service`);
    if (service.ok()) {
      await pane.getByTestId("service-report").getByText((await service.json()).manager).waitFor({ timeout: 15_000 });
    } else {
      // Without a user service manager (a container): its message in the error box.
      await pane.getByRole("alert").getByText((await service.json()).error).waitFor({ timeout: 15_000 });
      // Nothing is loading any more.
      await pane.getByTestId("service-unknown").waitFor();
      assert.equal(await pane.getByText("Loading…").count(), 0);
    }
    assert.deepEqual(problems.filter((p) => !p.includes("Failed to load resource")), [], app.log());
  } finally {
    await app.close();
  }
});
