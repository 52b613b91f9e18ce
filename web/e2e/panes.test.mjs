// The first-run wizard, the General, System and raw YAML panes with the
// pairing card, the desktop tabs and the phone chat list, in a browser
// against a real corvane.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { WEB_UI_LINE, start, startCorvane, stop } from "./harness.mjs";

// Collects script and console errors; a dropped socket is the connection's business.
async function watchedPage(browser, { shell, ...options } = {}) {
  const page = await browser.newPage({ colorScheme: "dark", ...options });
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("WebSocket connection")) problems.push(`console: ${m.text()}`);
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

    // Restarted without the setup mode's desktop session: it must load the file.
    await stop(app.corvane);
    const again = await start(process.env.CORVANE_BIN, ["--bind", "127.0.0.1:0"], { env: { ...app.env, DISPLAY: "" }, cwd: join(app.home, "work") }, WEB_UI_LINE);
    app.children.push(again.child);
    const base = again.match[1];
    // The written token is in force now.
    assert.equal((await fetch(`${base}/api/settings`)).status, 401);
    const settings = await (await fetch(`${base}/api/settings?token=${token}`)).json();
    assert.equal(settings.needs_setup, false);
    await page.goto(`${base}/?token=${token}`);
    await page.getByTestId("connection-status").waitFor({ timeout: 15_000 });
    assert.equal(await page.getByTestId("wizard").count(), 0);
    assert.deepEqual(problems, [], again.output());
  } finally {
    await app.close();
  }
});
