// Getting in without the token in any address a browser keeps: the page
// the server opens carries a sign-in value good once, so the profile's
// history holds no token; a fresh browser at the bare address is told
// where the token lives and signs in by pasting it.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { startCorvane } from "./harness.mjs";

const WAIT = { timeout: 20_000 };
const CHROMIUM = process.env.CHROMIUM_BIN ?? "/usr/bin/chromium";

let app;
let stub;
before(async () => {
  // The program opens its page with xdg-open: this one writes down what
  // it was given.
  stub = mkdtempSync(join(tmpdir(), "corvane-open-"));
  mkdirSync(join(stub, "bin"));
  writeFileSync(join(stub, "bin/xdg-open"), `#!/bin/sh\nprintf '%s' "$1" > "${stub}/opened.part" && mv "${stub}/opened.part" "${stub}/opened"\n`);
  chmodSync(join(stub, "bin/xdg-open"), 0o755);
  app = await startCorvane({
    script: [{ text: "Hello." }],
    env: { DISPLAY: ":0", CORVANE_NO_OPEN: undefined, PATH: `${join(stub, "bin")}:/usr/bin:/bin` },
  });
});
after(async () => {
  await app?.close();
  if (stub) rmSync(stub, { recursive: true, force: true });
});

const tokenFile = () => join(app.home, "data/corvane/web-access-token");
const connected = (page) => page.locator('[data-testid="connection-status"][data-status="connected"]').waitFor(WAIT);

// The address inside the page the server handed to xdg-open.
async function openedLink() {
  const file = join(stub, "opened");
  for (let i = 0; i < 200 && !existsSync(file); i++) await new Promise((r) => setTimeout(r, 50));
  const page = readFileSync(readFileSync(file, "utf8"), "utf8");
  const m = page.match(/url=([^"]+)"/);
  assert.ok(m, page);
  return m[1].replaceAll("&amp;", "&");
}

test("the opened link signs in once and leaves no token in the profile's history", async () => {
  const token = readFileSync(tokenFile(), "utf8").trim();
  const link = await openedLink();
  assert.match(link, /\/\?once=/);
  assert.ok(!link.includes(token), link);

  const profile = mkdtempSync(join(tmpdir(), "corvane-profile-"));
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      args: ["--no-sandbox", "--disable-gpu"],
    });
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(link);
    await connected(page);
    assert.ok(!page.url().includes("once=") && !page.url().includes("token="), page.url());
    // The same link again is spent: the sign-in page, not the client.
    const other = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu"] });
    try {
      const fresh = await other.newPage();
      await fresh.goto(link);
      await fresh.getByText("This sign-in link has been used or has expired.").waitFor(WAIT);
    } finally {
      await other.close();
    }
    await context.close();

    // Everything the profile wrote of its history, the database and its journals.
    const dir = join(profile, "Default");
    const history = readdirSync(dir)
      .filter((f) => f.startsWith("History"))
      .map((f) => readFileSync(join(dir, f)).toString("latin1"))
      .join("\n");
    assert.ok(history.includes("once="), "the visit is in the history");
    assert.ok(!history.includes("token="), "no token= in the history");
    assert.ok(!history.includes(token), "no token in the history");
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
});

test("a fresh browser at the bare address learns where the token is and signs in with it", async () => {
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu"] });
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    const answer = await page.goto(`${app.base}/`);
    assert.equal(answer.status(), 401);
    await page.getByRole("heading", { name: "Sign in to Corvane" }).waitFor(WAIT);
    await page.getByText(`kept in the file ${tokenFile()}`).waitFor(WAIT);
    await page.getByText("Open the link Corvane printed when it started").waitFor(WAIT);

    await page.getByLabel("Access token").fill("not the token");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByText("That is not the access token of this server.").waitFor(WAIT);

    await page.getByLabel("Access token").fill(readFileSync(tokenFile(), "utf8").trim());
    await page.getByRole("button", { name: "Sign in" }).click();
    await connected(page);
    assert.equal(new URL(page.url()).pathname, "/");
    assert.ok(!page.url().includes("token"), page.url());
    // The cookie outlives the browser: it has an expiry.
    const [cookie] = await context.cookies(app.base);
    assert.equal(cookie.name, "corvane_token");
    assert.ok(cookie.expires > Date.now() / 1000 + 29 * 24 * 3600, JSON.stringify(cookie));
    assert.ok(cookie.httpOnly);
  } finally {
    await browser.close();
  }
});
