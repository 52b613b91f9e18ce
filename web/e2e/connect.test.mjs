// The embedded client served by a real corvane: it loads under its own
// Content-Security-Policy, connects over the socket and follows the
// conversation it was attached to; the static routes answer as they must.
import assert from "node:assert/strict";
import { request } from "node:http";
import { after, before, test } from "node:test";
import { startCorvane } from "./harness.mjs";

let app;
before(async () => {
  app = await startCorvane();
});
after(async () => {
  await app?.close();
});

// A request whose path goes out exactly as written (fetch would resolve "..").
function rawGet(base, path) {
  const { hostname, port } = new URL(base);
  return new Promise((resolve, reject) => {
    const req = request({ hostname, port, path, method: "GET", headers: app.cookie() }, (res) => {
      let body = "";
      res.on("data", (c) => (body += c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on("error", reject);
    req.end();
  });
}

// Collects what must never happen on the page: script errors, console
// errors and refusals by the Content-Security-Policy.
async function watchedPage() {
  const page = await app.browser.newPage({ colorScheme: "dark" });
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    // A refused or dropped socket is the connection's business, not the
    // page's; the cloud probe's 404 says this machine has no Cloud Mode.
    const cloudOff = m.location().url.endsWith("/api/cloud/state") && m.text().includes("status of 404");
    if (m.type() === "error" && !m.text().startsWith("WebSocket connection") && !cloudOff) problems.push(`console: ${m.text()}`);
  });
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => console.error(`csp: ${e.violatedDirective} ${e.blockedURI}`));
  });
  return { page, problems };
}

test("the page runs its own scripts under its policy and opens the socket", async () => {
  const { page, problems } = await watchedPage();
  const socket = page.waitForEvent("websocket", { timeout: 15_000 });
  await page.goto(`${app.base}/?convo=not-a-real-one`);
  assert.equal(new URL((await socket).url()).pathname, "/ws");
  await page.getByTestId("connection-status").waitFor({ timeout: 15_000 });
  assert.equal(await page.title(), "Corvane");
  // The theme script follows the system, and a saved choice over it.
  const light = () => page.evaluate(() => document.documentElement.classList.contains("light"));
  assert.equal(await light(), false);
  await page.evaluate(() => localStorage.setItem("corvane-theme", "light"));
  await page.reload();
  assert.equal(await light(), true);
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

test("the page connects and names its conversation in the address", async () => {
  const { page, problems } = await watchedPage();
  await page.goto(`${app.base}/`);
  const connected = page.getByTestId("connection-status").and(page.locator('[data-status="connected"]'));
  await connected.waitFor({ timeout: 15_000 });

  const convo = new URL(page.url()).searchParams.get("convo");
  assert.match(convo ?? "", /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  assert.equal(await page.getByTestId("conversation-id").textContent(), `Conversation ${convo}`);

  // A reload follows the same conversation.
  await page.reload();
  await connected.waitFor({ timeout: 15_000 });
  assert.equal(new URL(page.url()).searchParams.get("convo"), convo);
  assert.deepEqual(problems, [], app.log());
  await page.close();
});

test("static answers: page, worker, refused parent steps, single-page fallback", async () => {
  const root = await rawGet(app.base, "/");
  assert.equal(root.status, 200);
  assert.equal(root.headers["content-type"], "text/html");
  assert.equal(root.headers["x-content-type-options"], "nosniff");
  assert.match(root.headers["content-security-policy"], /script-src 'self';/);
  assert.match(root.body, /<div id="root"><\/div>/);

  const sw = await rawGet(app.base, "/sw.js");
  assert.equal(sw.status, 200);
  assert.equal(sw.headers["content-type"], "text/javascript");
  assert.match(sw.body, /notificationclick/);

  // Every icon of the client's file table is served as itself, not as the page.
  for (const [path, type] of [
    ["/favicon.svg", "image/svg+xml"],
    ["//favicon.svg", "image/svg+xml"],
    ["/favicon-16.png", "image/png"],
    ["/favicon-32.png", "image/png"],
    ["/apple-touch-icon.png", "image/png"],
    ["/icon-512.png", "image/png"],
  ]) {
    const icon = await rawGet(app.base, path);
    assert.equal(icon.status, 200, path);
    assert.equal(icon.headers["content-type"], type, path);
    assert.doesNotMatch(icon.body, /<div id="root">/, path);
  }

  for (const path of ["/a/../b", "/x/../index.html", "/a..b"]) {
    const refused = await rawGet(app.base, path);
    assert.equal(refused.status, 404, path);
    assert.equal(refused.body, "not found", path);
  }

  const unknown = await rawGet(app.base, "/no/such/page?convo=x");
  assert.equal(unknown.status, 200);
  assert.equal(unknown.body, root.body);
});
