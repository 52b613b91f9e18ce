// A conversation that lives on another machine, driven from this one's
// page: corvane A has the remote profile "B" for a second corvane B, each
// with a fake model provider of its own. A's page attaches to "B", its
// socket is bridged to B's agent, the chat runs live there, and B's image
// links come out under A's "/r/B/".
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startCorvane } from "./harness.mjs";

// A 1×1 PNG the reply on B points at, in B's working folder.
const PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const REPLY = "Here is the chart:\n\n![chart](chart.png)";
const FILLER = "Reply from B's model.";

// A loopback port nothing listens on.
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const tokenOf = (app) => readFileSync(join(app.home, "data/corvane/web-access-token"), "utf8").trim();

let a;
let b;
// C's model never answers, so a turn there runs until C goes away.
let c;
before(async () => {
  b = await startCorvane({ script: [{ text: REPLY }, ...Array.from({ length: 12 }, () => ({ text: FILLER }))] });
  writeFileSync(join(b.home, "work", "chart.png"), Buffer.from(PIXEL, "base64"));
  c = await startCorvane({ script: [{ silent: true }, { silent: true }] });
  a = await startCorvane({
    profiles: [
      "  B:",
      `    remote: {url: '${b.base}', token: '${tokenOf(b)}', profile: work}`,
      "  C:",
      `    remote: {url: '${c.base}', token: '${tokenOf(c)}', profile: work}`,
      "  gone:",
      `    remote: {url: 'http://127.0.0.1:${await closedPort()}', token: 3f9c2a7e5b1d4c8f9a0e6b2d7c4f1a8e, profile: work}`,
    ],
  });
});
after(async () => {
  await a?.close();
  await b?.close();
  await c?.close();
});

const connected = (page) => page.locator('[data-testid="connection-status"][data-status="connected"]').waitFor({ timeout: 20_000 });

// A page of A at `path`, once connected, with what went wrong on it and
// every message its sockets received.
async function openOnA(path) {
  const page = await a.browser.newPage();
  const problems = [];
  const received = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("websocket", (ws) => ws.on("framereceived", (f) => received.push(JSON.parse(String(f.payload)))));
  await page.goto(`${a.base}${path}`);
  await connected(page);
  return { page, problems, received, convo: new URL(page.url()).searchParams.get("convo") };
}

async function say(page, text) {
  await page.getByTestId("composer-input").and(page.locator(":enabled")).fill(text);
  await page.keyboard.press("Enter");
}

// The conversations a corvane keeps, by its own route.
async function storedIds(app) {
  const res = await fetch(`${app.base}/api/conversations`, { headers: app.cookie() });
  assert.equal(res.status, 200);
  return (await res.json()).items.map((r) => r.id);
}

test("a page on A chats live with a conversation on B; its image links point under /r/B/", async () => {
  const { page, problems, received, convo } = await openOnA("/?profile=B");
  assert.match(convo ?? "", /^[0-9a-f-]{36}$/);

  await say(page, "Show me the chart");
  const reply = page.locator('[data-role="agent"]');
  await reply.getByText("Here is the chart:").waitFor({ timeout: 20_000 });
  // Until A serves "/r/", the picture may not load: then its text keeps the address.
  const picture = reply.locator('img[src^="/r/B/images/"], [data-testid="md-image-text"][title^="/r/B/images/"]');
  await picture.first().waitFor();

  // What came over the socket: B's rows with the links made A's, and A's
  // own profile list with B's entry listing the remote profile's agent.
  const states = received.filter((m) => m.type === "state");
  const last = states[states.length - 1].state;
  const agentRow = last.chat.messages.find((r) => r.role === "agent");
  assert.match(agentRow.content, /^Here is the chart:\n\n!\[chart\]\(\/r\/B\/images\/[0-9a-f]{64}\.png\)$/);
  assert.equal(last.selection.profile, "B");
  const entry = last.catalog.find((p) => p.name === "B");
  assert.equal(entry?.origin, "remote");
  assert.deepEqual(entry.agents.map((x) => x.name), ["main"]);
  assert.ok(last.catalog.some((p) => p.name === "work"));

  // The conversation lives on B, not on A.
  assert.ok((await storedIds(b)).includes(convo), b.log());
  assert.ok(!(await storedIds(a)).includes(convo));

  // Opened again from its address, it comes from B with what was said.
  await page.goto("about:blank");
  const { page: again, problems: againProblems } = await openOnA(`/?convo=${convo}&profile=B`);
  await again.locator('[data-role="user"]', { hasText: "Show me the chart" }).waitFor();
  await say(again, "And now?");
  await again.locator('[data-role="agent"]', { hasText: FILLER }).first().waitFor({ timeout: 20_000 });
  await again.close();
  await page.close();
  assert.deepEqual([...problems, ...againProblems], [], a.log());
});

test("when B goes away the page is told so, reconnects, and finds the conversation again once B is back", async () => {
  const { page, problems, received, convo } = await openOnA("/?profile=B");
  await say(page, "Remember this");
  await page.locator('[data-role="agent"]').first().waitFor({ timeout: 20_000 });

  await b.restart();
  for (let i = 0; i < 200 && !received.some((m) => m.type === "error"); i++) await page.waitForTimeout(50);
  const lost = received.find((m) => m.type === "error");
  assert.equal(lost?.message, "Lost the connection to remote profile 'B'. Reconnecting…");
  // The page's own reconnection makes a new bridge to the restarted B.
  const at = received.indexOf(lost);
  for (let i = 0; i < 400 && !received.slice(at).some((m) => m.type === "ready"); i++) await page.waitForTimeout(50);
  assert.equal(received.slice(at).find((m) => m.type === "attached")?.convo, convo);
  await connected(page);
  assert.equal(new URL(page.url()).searchParams.get("convo"), convo);
  await page.locator('[data-role="user"]', { hasText: "Remember this" }).waitFor({ timeout: 20_000 });
  assert.deepEqual(problems, [], a.log());
  await page.close();
});

test("a remote that cannot be reached is asked again less and less often, and the page says why", async () => {
  const page = await a.browser.newPage();
  const opened = [];
  page.on("websocket", () => opened.push(Date.now()));
  await page.goto(`${a.base}/?profile=gone`);
  await page.getByTestId("connection-error").getByText(/^Can't reach remote profile 'gone' at 127\.0\.0\.1:\d+/).waitFor({ timeout: 20_000 });
  await page.waitForTimeout(9_000);
  await page.close();
  // Each socket opens, is told the remote is out of reach and closed: the
  // waits between them double (0.5, 1, 2, 4 s …) instead of starting over.
  const gaps = opened.slice(1).map((t, i) => t - opened[i]);
  assert.ok(opened.length >= 4 && opened.length <= 7, `sockets opened at ${gaps.join(", ")} ms apart`);
  for (let i = 1; i < gaps.length; i++) assert.ok(gaps[i] > gaps[i - 1] * 1.5, `sockets opened at ${gaps.join(", ")} ms apart`);
});

test("a turn on a remote that dies mid-turn stops showing as running once the link is lost", async () => {
  const { page, problems, received } = await openOnA("/?profile=C");
  await say(page, "Take your time");
  const running = page.getByTestId("running-status");
  const stop = page.getByTestId("composer-stop");
  await running.waitFor({ timeout: 20_000 });
  await stop.waitFor();

  await c.crash();
  for (let i = 0; i < 200 && !received.some((m) => m.type === "error"); i++) await page.waitForTimeout(50);
  assert.equal(received.find((m) => m.type === "error")?.message, "Lost the connection to remote profile 'C'. Reconnecting…");
  // C is still down: nothing says the turn goes on, and Stop is gone.
  await running.waitFor({ state: "detached", timeout: 5_000 });
  await stop.waitFor({ state: "detached", timeout: 5_000 });
  await page.getByTestId("connection-status").and(page.locator('[data-status="offline"]')).waitFor({ timeout: 5_000 });
  await c.restart();
  await connected(page);
  assert.deepEqual(problems, [], a.log());
  await page.close();
});
