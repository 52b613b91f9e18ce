// The cloud screens against a real corvane in Cloud Mode and the test
// relay: signing in through the relay's page in a new tab at a phone's
// width, the first-device question, and a second device's enrollment
// approved on the first.
//   CORVANE_TEST_RELAY_BIN: the test relay (set by ctest).
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { contrastOf, gotoInTheme, start, startCorvane, stop } from "./harness.mjs";

const WAIT = { timeout: 30_000 };
const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true };

let relay;
let relayUrl;
// A relay of its own, in place of the one before: an account made on a
// relay stays there.
async function freshRelay() {
  const bin = process.env.CORVANE_TEST_RELAY_BIN;
  if (!bin) throw new Error("CORVANE_TEST_RELAY_BIN is not set");
  if (relay) await stop(relay.child);
  relay = await start(bin, ["--port", "0"], {}, /listening on (http:\/\/\S+)/);
  relayUrl = relay.match[1];
}
before(freshRelay);
after(async () => {
  if (relay) await stop(relay.child);
});

// A corvane in Cloud Mode on the test relay, shown as `name`.
const cloudCorvane = (name, script = []) =>
  startCorvane({ script, env: { HOSTNAME: name }, moreConfig: ["general:", "  cloud:", `    relay: "${relayUrl}/"`] });

async function openCloudPane(app, options = {}) {
  const page = await app.browser.newPage(options);
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await page.goto(`${app.base}/`);
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByTestId("settings-view").waitFor(WAIT);
  const narrow = (options.viewport?.width ?? 1280) <= 800;
  if (narrow) await page.getByRole("combobox", { name: "Section" }).selectOption("cloud");
  else await page.locator('nav button[data-section="cloud"]').click();
  const pane = page.getByTestId("cloud-pane");
  await pane.waitFor(WAIT);
  return { page, pane, problems };
}

// Presses "Sign in" and plays the user in the tab it opens: the relay's
// page sends the browser back to this device's callback.
async function signIn(page, pane) {
  await pane.getByText("Sign in to sync your devices.").waitFor(WAIT);
  // The relay's page is held until the pane has said where to go on: once
  // the sign-in is through, the pane moves on.
  let release;
  const held = new Promise((r) => (release = r));
  await page.context().route(
    (url) => url.pathname === "/login",
    async (route) => {
      await held;
      await route.continue();
    },
  );
  const [tab] = await Promise.all([page.context().waitForEvent("page"), pane.getByRole("button", { name: "Sign in" }).click()]);
  await pane.getByText("Finish signing in in the new tab.").waitFor(WAIT);
  release();
  await tab.getByText("You can close this tab.").waitFor(WAIT);
  assert.equal(await tab.evaluate(() => window.opener), null, "the sign-in tab has no way back to the page");
  await tab.close();
}

test("signing in through the relay at a phone's width leads to the first-device screen", async () => {
  const app = await cloudCorvane("laptop");
  try {
    const { page, pane, problems } = await openCloudPane(app, PHONE);
    await signIn(page, pane);
    await pane.getByText("No devices yet").waitFor(WAIT);
    assert.equal(await pane.getAttribute("data-state"), "pending");
    // The tests run without a keyring: the pane says where the identity is
    // kept instead, and what that means for a device that had used one.
    const notice = pane.getByTestId("cloud-keyring-notice");
    await notice.getByText("No system keyring").waitFor(WAIT);
    await notice.getByText(`This device keeps its cloud identity in ${join(app.home, "data/corvane/cloud/secrets.json")}, readable only by you`).waitFor(WAIT);
    await notice.getByText("this is a new identity", { exact: false }).waitFor(WAIT);
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true, "no sideways scroll");

    // The question before creating the account: Cancel has the focus,
    // Enter does nothing, Escape closes it.
    await pane.getByRole("button", { name: "Add this as the first device" }).click();
    const dialog = page.getByTestId("cloud-confirm");
    await dialog.getByText("Add this as the first device?").waitFor(WAIT);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
    await page.keyboard.press("Enter");
    assert.equal(await dialog.isVisible(), true);
    const box = await dialog.boundingBox();
    assert.ok(box && box.x >= 0 && box.x + box.width <= 390, `the dialog fits the screen: ${JSON.stringify(box)}`);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached", ...WAIT });
    assert.deepEqual(problems, []);
  } finally {
    await app.close();
  }
});

test("a device that cannot read its key storage shows the red bar, which leads to the Cloud pane", async () => {
  const app = await cloudCorvane("laptop");
  try {
    // A secrets file others may read is refused: the identity is not set up.
    const dir = join(app.home, "data/corvane/cloud");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "secrets.json"), "{}");
    chmodSync(join(dir, "secrets.json"), 0o644);
    await app.restart();
    const page = await app.browser.newPage(PHONE);
    const banner = page.getByTestId("cloud-trust-banner");
    const open = banner.getByRole("button", { name: "Open Cloud settings" });
    // Its words and its button read in both themes (at least 4.5:1).
    for (const theme of ["dark", "light"]) {
      await gotoInTheme(page, `${app.base}/`, theme);
      await banner.getByText("This device can't read its secure key storage. Cloud is paused; nothing was reset.").waitFor(WAIT);
      for (const part of [banner.locator("span").first(), open]) {
        const ratio = await contrastOf(part);
        assert.ok(ratio >= 4.5, `${theme}: ${await part.textContent()} at ${ratio.toFixed(2)}:1`);
      }
    }
    await open.click();
    const pane = page.getByTestId("cloud-pane");
    await pane.getByText("Cloud is stopped").waitFor(WAIT);
    assert.equal(await pane.getAttribute("data-state"), "trust");
    await pane.getByRole("button", { name: "Sign out" }).click();
    await page.getByTestId("cloud-confirm").getByText("Sign out of cloud on this device?").waitFor(WAIT);
    // No actor runs for such a device: the sign-out is answered as the
    // relay error it is, in the pane's words.
    await page.getByTestId("cloud-confirm").getByRole("button", { name: "Sign out" }).click();
    await pane.getByTestId("cloud-error").getByText("The cloud service didn't respond. Try again.").waitFor(WAIT);
    const alert = await contrastOf(pane.getByTestId("cloud-error"));
    assert.ok(alert >= 4.5, `the light theme's error text at ${alert.toFixed(2)}:1`);
    await page.getByTestId("cloud-confirm").waitFor({ state: "detached", ...WAIT });
  } finally {
    await app.close();
  }
});

// The first device creates the account, the second asks to join at a
// phone's width, the first shows the same six words and approves it.
async function enroll(first, second) {
  const one = await openCloudPane(first);
  await signIn(one.page, one.pane);
  await one.pane.getByRole("button", { name: "Add this as the first device" }).click();
  await one.page.getByTestId("cloud-confirm").getByRole("button", { name: "Add as first device" }).click();
  await one.pane.getByText("Your devices").waitFor(WAIT);
  await one.pane.getByText("(this device)").waitFor(WAIT);

  const two = await openCloudPane(second, PHONE);
  await signIn(two.page, two.pane);
  await two.pane.getByText("Waiting for approval").waitFor(WAIT);
  const words = (await two.pane.getByTestId("cloud-sas").locator("li").allTextContents()).map((w) => w.replace(/^\d+\./, ""));
  assert.equal(words.length, 6);

  const ask = one.page.getByTestId("cloud-approve");
  await ask.getByText("Add 'tablet'?").waitFor(WAIT);
  const shown = (await ask.locator("li").allTextContents()).map((w) => w.replace(/^\d+\./, ""));
  assert.deepEqual(shown, words);
  await ask.getByRole("button", { name: "Approve" }).click();
  await ask.waitFor({ state: "detached", ...WAIT });
  await one.pane.getByTestId("cloud-device").filter({ hasText: "tablet" }).waitFor(WAIT);
  await two.pane.getByText("Your devices").waitFor(WAIT);
  assert.equal(await two.pane.getByTestId("cloud-device").count(), 2);
  // Each row names its platform; this device shows as online, the other
  // (whose presence the relay does not tell) without a guess.
  for (const row of await one.pane.getByTestId("cloud-device").all()) assert.match(await row.textContent(), /Linux/);
  const self = one.pane.getByTestId("cloud-device").filter({ hasText: "(this device)" });
  assert.equal(await self.getByRole("img", { name: "Online" }).count(), 1);
  const other = one.pane.getByTestId("cloud-device").filter({ hasText: "tablet" });
  assert.equal(await other.getByRole("img").count(), 0);
  return { one, two };
}

test("a second device's request shows its six words on the first, which approves it", async () => {
  const first = await cloudCorvane("desk");
  const second = await cloudCorvane("tablet");
  try {
    const { one, two } = await enroll(first, second);
    assert.deepEqual([...one.problems, ...two.problems], []);
  } finally {
    await second.close();
    await first.close();
  }
});

// A 1×1 PNG the reply on the tablet points at, in its working folder.
const PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

test("a page on one device chats live with a conversation on the other through the relay", async () => {
  await freshRelay();
  const first = await cloudCorvane("desk");
  const second = await cloudCorvane("tablet", [{ text: "Here is the chart:\n\n![chart](chart.png)" }, { text: "Reply from the tablet." }]);
  try {
    writeFileSync(join(second.home, "work", "chart.png"), Buffer.from(PIXEL, "base64"));
    await enroll(first, second);

    const page = await first.browser.newPage();
    const problems = [];
    const received = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("websocket", (ws) => ws.on("framereceived", (f) => received.push(JSON.parse(String(f.payload)))));
    await page.goto(`${first.base}/?profile=${encodeURIComponent("work@tablet")}`);
    await page.locator('[data-testid="connection-status"][data-status="connected"]').waitFor(WAIT);
    await page.getByTestId("composer-input").and(page.locator(":enabled")).fill("Show me the chart");
    await page.keyboard.press("Enter");
    const reply = page.locator('[data-role="agent"]');
    await reply.getByText("Here is the chart:").waitFor(WAIT);
    // The picture comes from the tablet through this device's "/r/", the
    // address's "@" escaped in its path piece.
    const picture = reply.locator('img[src^="/r/work%40tablet/images/"]');
    await picture.first().waitFor(WAIT);
    await page.waitForFunction((img) => img.complete && img.naturalWidth === 1, await picture.first().elementHandle(), WAIT);

    const states = received.filter((m) => m.type === "state");
    const last = states[states.length - 1].state;
    assert.equal(last.selection.profile, "work@tablet");
    const agentRow = last.chat.messages.find((r) => r.role === "agent");
    assert.match(agentRow.content, /^Here is the chart:\n\n!\[chart\]\(\/r\/work%40tablet\/images\/[0-9a-f]{64}\.png\)$/);

    // The conversation lives on the tablet.
    const convo = new URL(page.url()).searchParams.get("convo");
    const stored = await (await fetch(`${second.base}/api/conversations`, { headers: second.cookie() })).json();
    assert.ok(stored.items.some((r) => r.id === convo), second.log());

    // On this device's own page the picker says where that conversation
    // lives: the tag "remote" and the dot of the tablet, whose profiles all
    // take the colour of its name (orange for "tablet").
    const local = await first.browser.newPage();
    local.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    await local.goto(`${first.base}/`);
    await local.locator('[data-testid="connection-status"][data-status="connected"]').waitFor(WAIT);
    await local.getByTestId("conversations-button").click();
    const row = local.locator(`[data-testid="conversation-row"][data-id="${convo}"]`);
    await row.getByText("remote", { exact: true }).waitFor(WAIT);
    const dot = row.getByTestId("profile-dot");
    await dot.waitFor(WAIT);
    const orange = await local.evaluate(() => {
      const probe = document.createElement("span");
      probe.style.background = "var(--profile-orange)";
      document.body.append(probe);
      const colour = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return colour;
    });
    assert.equal(await dot.evaluate((el) => getComputedStyle(el).backgroundColor), orange);
    // The page on the tablet's conversation is still open there: the row is
    // live, and its tag reads in both themes.
    for (const theme of ["light", "dark"]) {
      await gotoInTheme(local, `${first.base}/`, theme);
      await local.getByTestId("conversations-button").click();
      const tag = row.getByText("Live session", { exact: true });
      await tag.waitFor(WAIT);
      const ratio = await contrastOf(tag);
      assert.ok(ratio >= 4.5, `${theme}: "Live session" at ${ratio.toFixed(2)}:1`);
    }

    // The phone's chat list files it under the tablet, not under this device.
    const phone = await first.browser.newPage(PHONE);
    phone.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    await phone.addInitScript(() => (window.corvaneShell = "mobile"));
    await phone.goto(`${first.base}/`);
    await phone.getByRole("button", { name: "Back to chats" }).click();
    const chat = phone.getByTestId("chat-list").getByTestId("chat-row").filter({ hasText: "work@tablet" });
    await chat.getByText("tablet", { exact: true }).waitFor(WAIT);
    assert.doesNotMatch(await chat.textContent(), /This device/);
    assert.deepEqual(problems, [], first.log());
  } finally {
    await second.close();
    await first.close();
  }
});
