// Starts a real corvane (web mode, fresh home, the fake model provider) and
// Debian's chromium through playwright-core, for the browser tests.
//   CORVANE_BIN, FAKE_PROVIDER_BIN: the built programs (set by ctest).
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const CHROMIUM = process.env.CHROMIUM_BIN ?? "/usr/bin/chromium";

function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Resolves with the child once `ready` matches its output; rejects when it
// exits first or `ms` pass.
function start(bin, args, options, ready, ms = 20_000) {
  const child = spawn(bin, args, { ...options, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${bin}: not ready after ${ms} ms:\n${output}`)), ms);
    const seen = (chunk) => {
      output += chunk;
      const m = output.match(ready);
      if (m) {
        clearTimeout(timer);
        resolve({ child, match: m, output: () => output });
      }
    };
    child.stdout.on("data", seen);
    child.stderr.on("data", (chunk) => (output += chunk));
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${bin} exited with ${code}:\n${output}`));
    });
  });
}

async function waitForHttp(url, ms = 20_000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      await fetch(url);
      return;
    } catch (e) {
      if (Date.now() > end) throw new Error(`${url}: no answer: ${e}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const hard = setTimeout(() => child.kill("SIGKILL"), 5_000);
    child.once("exit", () => {
      clearTimeout(hard);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

/** A running corvane with a browser; `close` ends both and removes the home. */
export async function startCorvane({ script = [] } = {}) {
  const home = mkdtempSync(join(tmpdir(), "corvane-web-e2e-"));
  const children = [];
  let browser;
  const close = async () => {
    await browser?.close();
    for (const c of children.reverse()) await stop(c);
    rmSync(home, { recursive: true, force: true });
  };
  try {
    const env = {
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_RUNTIME_DIR: join(home, "run"),
      PATH: "/usr/bin:/bin",
    };
    for (const d of ["work", "config/corvane", "data", "cache", "run"]) mkdirSync(join(home, d), { recursive: true, mode: 0o700 });

    writeFileSync(join(home, "script.json"), JSON.stringify(script));
    const provider = await start(
      need("FAKE_PROVIDER_BIN"),
      ["--port", "0", "--script", join(home, "script.json"), "--record", join(home, "requests.jsonl")],
      { env },
      /listening on (http:\/\/\S+)/,
    );
    children.push(provider.child);

    writeFileSync(
      join(home, "config/corvane/config.yaml"),
      [
        "providers:",
        "  - name: fake",
        "    type: openrouter",
        `    base_url: ${provider.match[1]}`,
        "    api_key: test-key",
        "    models:",
        "      - {name: fake-model, alias: fake}",
        "profiles:",
        "  work:",
        "    agents:",
        "      main: {model: fake}",
        "",
      ].join("\n"),
    );

    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    const corvane = spawn(need("CORVANE_BIN"), ["--bind", `127.0.0.1:${port}`], {
      env,
      cwd: join(home, "work"),
      stdio: ["ignore", "pipe", "pipe"],
    });
    children.push(corvane);
    let log = "";
    corvane.stdout.on("data", (c) => (log += c));
    corvane.stderr.on("data", (c) => (log += c));
    await Promise.race([
      waitForHttp(`${base}/`),
      new Promise((_, reject) => corvane.once("exit", (code) => reject(new Error(`corvane exited with ${code}:\n${log}`)))),
    ]);

    browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu"] });
    return { base, browser, home, log: () => log, close };
  } catch (e) {
    await close();
    throw e;
  }
}
