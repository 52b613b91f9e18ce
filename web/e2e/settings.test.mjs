// The settings editor against a real corvane: a form edit saved to disk
// keeps the file's comments and still loads, a save from a stale base shows
// the conflict and reloads, a draft the server refuses shows its problems
// and the Fix button leads to the field, and an MCP server with bearer auth
// is written as the file expects it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { parse } from "yaml";
import { corvaneEnv, startCorvane } from "./harness.mjs";

let app;
let configPath;
before(async () => {
  app = await startCorvane();
  configPath = join(app.home, "config/corvane/config.yaml");
  // The file a user wrote by hand, with comments the editor must keep.
  const text = readFileSync(configPath, "utf8")
    .replace("providers:", "# Corvane test config, written by hand\nproviders:")
    .replace("    api_key: test-key", "    api_key: test-key # not a real key")
    .replace("profiles:", "# the first profile is the default\nprofiles:");
  writeFileSync(configPath, text);
});
after(async () => {
  await app?.close();
});

const readConfig = () => readFileSync(configPath, "utf8");

// Whether a corvane started now on the same files comes up: the saved file loads.
function startsWith(home) {
  const env = corvaneEnv(home);
  const child = spawn(process.env.CORVANE_BIN, ["--bind", "127.0.0.1:0"], { env, cwd: join(home, "work"), stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  return new Promise((resolve) => {
    const done = (ok) => {
      clearTimeout(timer);
      child.kill("SIGTERM");
      resolve({ ok, output });
    };
    const timer = setTimeout(() => done(false), 20_000);
    const seen = (c) => {
      output += c;
      if (/web UI: http:\/\/127\.0\.0\.1:\d+\//.test(output)) done(true);
    };
    child.stdout.on("data", seen);
    child.stderr.on("data", seen);
    child.once("exit", () => done(false));
  });
}

async function openSettings() {
  const page = await app.browser.newPage({ viewport: { width: 1280, height: 900 } });
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await page.goto(`${app.base}/`);
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByTestId("settings-view").waitFor();
  return { page, problems };
}

const section = (page, id) => page.locator(`nav[aria-label="Sections"] [data-section="${id}"]`).click();

test("a provider edit is saved to disk, keeps the comments and still loads", async () => {
  const { page, problems } = await openSettings();
  await section(page, "providers");
  const name = page.getByTestId("provider-0").getByLabel("name", { exact: true });
  assert.equal(await name.inputValue(), "fake");
  await name.fill("fakehost");
  await page.getByTestId("save-bar").getByRole("button", { name: "Save" }).click();
  await page.getByText(`Saved to ${configPath}`).waitFor();
  await page.getByText("backup: config.yaml.bak").waitFor();
  await page.getByTestId("save-bar").waitFor({ state: "detached" });

  const text = readConfig();
  assert.match(text, /- name: fakehost\n/);
  for (const comment of ["# Corvane test config, written by hand", "api_key: test-key # not a real key", "# the first profile is the default"]) {
    assert.ok(text.includes(comment), `${comment} kept in:\n${text}`);
  }
  assert.deepEqual(Object.keys(parse(text)), ["providers", "profiles"]);
  const started = await startsWith(app.home);
  assert.ok(started.ok, started.output);
  assert.deepEqual(problems, []);
  await page.close();
});

test("a save from a stale base shows the conflict; Reload takes the file on disk", async () => {
  const { page, problems } = await openSettings();
  await section(page, "providers");
  const name = page.getByTestId("provider-0").getByLabel("name", { exact: true });
  await name.waitFor();
  await name.fill("mine");
  // Someone else saves the file meanwhile.
  const theirs = readConfig().replace("name: fakehost", "name: theirs");
  writeFileSync(configPath, theirs);
  await page.getByTestId("save-bar").getByRole("button", { name: "Save" }).click();
  const stale = page.getByTestId("stale");
  await stale.waitFor();
  assert.match(await stale.textContent(), /changed on disk since you opened Settings/);
  assert.equal(readConfig(), theirs, "the refused save wrote nothing");
  assert.equal(await name.inputValue(), "mine", "the draft is kept");

  await stale.getByRole("button", { name: "Reload" }).click();
  await page.getByTestId("save-bar").waitFor({ state: "detached" });
  assert.equal(await name.inputValue(), "theirs");
  assert.deepEqual(problems, []);
  await page.close();
});

test("an MCP server with bearer auth is saved as the file expects", async () => {
  const { page, problems } = await openSettings();
  await section(page, "mcps");
  await page.getByRole("button", { name: "+ Add MCP server" }).click();
  const card = page.getByTestId("mcp-0");
  await card.getByLabel("name", { exact: true }).fill("remote-tools");
  await card.getByLabel("type", { exact: true }).selectOption("streamable-http");
  await card.getByLabel("url", { exact: true }).fill("https://mcp.example.test/mcp");
  await card.getByLabel("auth", { exact: true }).selectOption("bearer");
  await card.getByRole("button", { name: "Reveal" }).click();
  await card.getByTestId("mcp-0-token").fill("s3cret");
  await page.getByTestId("save-bar").getByRole("button", { name: "Save" }).click();
  await page.getByTestId("save-bar").waitFor({ state: "detached" });

  const saved = parse(readConfig());
  assert.deepEqual(saved.mcps, [
    { name: "remote-tools", type: "streamable-http", url: "https://mcp.example.test/mcp", auth: { type: "bearer", token: "s3cret" } },
  ]);
  // MCP servers start with the process: the save names them as waiting for a restart.
  await page.getByTestId("restart-banner").getByText("⚠ Some changes are restart-required (mcps) — they take effect after a restart.").waitFor();
  await page.getByTestId("restart-banner").getByText("Restart Corvane to apply.").waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

test("a draft the server refuses shows its problems and Fix leads to the field", async () => {
  const { page, problems } = await openSettings();
  await section(page, "providers");
  const model = page.getByTestId("model-0-0");
  await model.getByTitle("Expand").click();
  // The agent of the profile still names the old alias.
  await model.getByLabel("alias", { exact: true }).fill("renamed");
  const panel = page.getByTestId("problem-panel");
  await panel.waitFor();
  assert.match(await panel.textContent(), /profiles\.work\.agents\.main\.model/);

  const before = readConfig();
  await page.getByTestId("save-bar").getByRole("button", { name: "Save" }).click();
  await panel.getByText(/✕ Save failed — \d+ problem/).waitFor();
  assert.equal(readConfig(), before, "the refused draft was not written");

  await panel.locator("li", { hasText: "profiles.work.agents.main.model" }).getByRole("button", { name: "Fix" }).click();
  await page.getByTestId("agent-page").waitFor();
  assert.equal(await page.getByTestId("settings-pane").getAttribute("data-section"), "profiles");
  const field = page.locator('[data-path="profiles.work.agents.main.model"]');
  assert.equal(await field.getAttribute("data-flash"), "true");
  assert.equal(await field.getAttribute("data-invalid"), "true");
  assert.equal(await field.locator("select").inputValue(), "fake");
  assert.match(await field.textContent(), /fake unknown ⚠/);
  assert.equal(await page.locator('nav[aria-label="Sections"] [data-section="profiles"] [title="has validation errors"]').count(), 1);

  // Choosing the new alias clears the problems and the draft saves.
  await field.locator("select").selectOption("renamed");
  await panel.waitFor({ state: "detached" });
  await page.getByTestId("save-bar").getByRole("button", { name: "Save" }).click();
  await page.getByTestId("save-bar").waitFor({ state: "detached" });
  const saved = parse(readConfig());
  assert.equal(saved.providers[0].models[0].alias, "renamed");
  assert.equal(saved.profiles.work.agents.main.model, "renamed");
  assert.deepEqual(problems, []);
  await page.close();
});

test("the frame: the diff of the draft, Escape closes only the diff, discard, the repo scope is read-only here", async () => {
  const { page, problems } = await openSettings();
  await section(page, "providers");
  const card = page.getByTestId("provider-0");
  const name = card.getByLabel("name", { exact: true });
  const old = await name.inputValue();
  await name.fill("draft-name");
  await page.getByText("Form edits rewrite the file in normalized YAML — comments and anchors are lost.").waitFor();

  await page.getByRole("button", { name: "View diff" }).click();
  const diff = page.getByTestId("diff");
  const lines = (await diff.innerText()).split("\n");
  assert.deepEqual(lines.slice(0, 2), ["--- a/config.yaml", "+++ b/config.yaml"]);
  assert.match(lines[2], /^@@ -\d+,\d+ \+\d+,\d+ @@$/);
  assert.ok(lines.includes(`-  - name: ${old}`), lines.join("\n"));
  assert.ok(lines.includes("+  - name: draft-name"), lines.join("\n"));
  // Two lines of context on each side of the one changed line.
  assert.equal(lines.length, 3 + 2 + 2 + 2);
  await page.keyboard.press("Escape");
  await diff.waitFor({ state: "detached" });
  assert.equal(await page.getByTestId("settings-view").count(), 1, "Escape closed only the diff");

  await page.getByTestId("save-bar").getByRole("button", { name: "Discard" }).click();
  await page.getByText("Changes discarded").waitFor();
  await page.getByTestId("save-bar").waitFor({ state: "detached" });
  assert.equal(await name.inputValue(), old);

  await page.getByRole("group", { name: "Scope" }).getByRole("button", { name: /This repo/ }).click();
  await page.getByTestId("read-only-strip").waitFor();
  assert.equal(await page.getByRole("button", { name: "+ Add provider" }).isDisabled(), true);
  assert.equal(await page.getByTestId("provider-0").getByLabel("name", { exact: true }).isDisabled(), true);
  await page.getByRole("button", { name: "Switch to Global" }).click();
  await page.getByTestId("read-only-strip").waitFor({ state: "detached" });
  assert.equal(await page.getByRole("button", { name: "+ Add provider" }).isDisabled(), false);
  await page.keyboard.press("Escape");
  await page.getByTestId("settings-view").waitFor({ state: "detached" });
  assert.deepEqual(problems, []);
  await page.close();
});

test("a global profile copied into this repo is saved to the conversation's repository file", async () => {
  const { page, problems } = await openSettings();
  // The repository file belongs to the followed conversation's directory.
  await page.getByTestId("conversation-id").waitFor({ state: "attached", timeout: 15_000 });
  await page.getByTestId("profile-card-work").click();
  await page.getByRole("button", { name: "Copy to this repo" }).click();
  await page.getByText("Copied work to this repo").waitFor();
  await page.getByText("Opened the repo copy — Save to write .corvane/config.yaml").waitFor();
  assert.equal(await page.getByRole("group", { name: "Scope" }).getByRole("button", { name: /This repo/ }).getAttribute("aria-pressed"), "true");
  assert.equal(await page.getByLabel("Profile name").inputValue(), "work");
  await page.getByText("overrides global work").waitFor();
  await page.getByTestId("save-bar").getByText("📁 repo").waitFor();
  // The toasts stand above the save bar, never over it.
  const toast = await page.getByTestId("toasts").getByText("Opened the repo copy").boundingBox();
  const bar = await page.getByTestId("save-bar").boundingBox();
  assert.ok(toast && bar && toast.y + toast.height <= bar.y, `toast ${JSON.stringify(toast)} over the save bar ${JSON.stringify(bar)}`);
  await page.getByTestId("save-bar").getByRole("button", { name: "Save" }).click();
  await page.getByTestId("save-bar").waitFor({ state: "detached" });

  const repoFile = join(app.home, "work/.corvane/config.yaml");
  assert.deepEqual(parse(readFileSync(repoFile, "utf8")), { profiles: { work: parse(readConfig()).profiles.work } });
  assert.deepEqual(problems, []);
  await page.close();
});

test("hiding Settings for the profile the conversation runs with asks first", async () => {
  const { page, problems } = await openSettings();
  await page.getByTestId("conversation-id").waitFor({ state: "attached", timeout: 15_000 });
  await page.getByTestId("profile-card-work").click();
  const box = page.getByLabel("settings", { exact: true });
  await box.click();
  await page.getByText("Hide Settings for 'work'? This removes the ⚙ gear").waitFor();
  assert.equal(await box.isChecked(), true);
  await page.getByRole("button", { name: "Cancel", exact: true }).click();
  await page.getByText("Hide Settings for 'work'?").waitFor({ state: "detached" });
  assert.equal(await box.isChecked(), true);
  assert.deepEqual(problems, []);
  await page.close();
});
