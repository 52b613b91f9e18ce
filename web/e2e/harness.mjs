// Starts a real corvane (web mode, fresh home, the fake model provider) and
// Debian's chromium through playwright-core, for the browser tests.
//   CORVANE_BIN, FAKE_PROVIDER_BIN: the built programs (set by ctest).
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const CHROMIUM = process.env.CHROMIUM_BIN ?? "/usr/bin/chromium";

function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
}

// Resolves with the child once `ready` matches its output (either stream);
// rejects when it exits first or `ms` pass.
export function start(bin, args, options, ready, ms = 20_000) {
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
    child.stderr.on("data", seen);
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${bin} exited with ${code}:\n${output}`));
    });
  });
}

export function stop(child) {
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

/** The environment a corvane of the tests runs in: everything under home. */
export function corvaneEnv(home) {
  return {
    HOME: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
    PATH: "/usr/bin:/bin",
    CORVANE_NO_OPEN: "1",
  };
}

/**
 * The browser with the access token a corvane started without one keeps for
 * its user (none when a token is configured): every new context, and the
 * page a bare newPage makes, carries it as the cookie the first load sets.
 */
export function withUserToken(browser, home, base) {
  const file = join(home, "data/corvane/web-access-token");
  const cookies = () => {
    if (!existsSync(file)) return [];
    return [{ name: "corvane_token", value: readFileSync(file, "utf8").trim(), url: base }];
  };
  const newContext = async (options) => {
    const context = await browser.newContext(options);
    await context.addCookies(cookies());
    return context;
  };
  return new Proxy(browser, {
    get(target, key) {
      if (key === "newContext") return newContext;
      if (key === "newPage") {
        return async (options) => {
          const context = await newContext(options);
          const page = await context.newPage();
          page.once("close", () => context.close().catch(() => undefined));
          return page;
        };
      }
      const value = Reflect.get(target, key);
      return typeof value === "function" ? value.bind(target) : value;
    },
  });
}

/** The start-up line naming the address (port 0: the one it took). */
const WEB_UI_LINE = /web UI(?: \(HTTPS\))?: (https?:\/\/[^\s/]+)\//;

/**
 * A running corvane with a browser; `close` ends both and removes the home.
 * `models` adds {name, alias} rows to the fake provider's models.
 * `config: false` starts it with no configuration (the first-run setup);
 * `profiles` adds lines to the configuration's profiles (two spaces in);
 * `env` and `args` add to its environment and command line; `bind` replaces
 * the loopback address; `moreConfig` adds lines at the end of the configuration.
 */
export async function startCorvane({ script = [], models = [], config = true, profiles = [], env: extraEnv = {}, bind = "127.0.0.1:0", args = [], moreConfig = [] } = {}) {
  const home = mkdtempSync(join(tmpdir(), "corvane-web-e2e-"));
  const children = [];
  let browser;
  const close = async () => {
    await browser?.close();
    for (const c of children.reverse()) await stop(c);
    rmSync(home, { recursive: true, force: true });
  };
  try {
    const env = { ...corvaneEnv(home), ...extraEnv };
    for (const d of ["work", "config/corvane", "data", "cache", "run"]) mkdirSync(join(home, d), { recursive: true, mode: 0o700 });

    writeFileSync(join(home, "script.json"), JSON.stringify(script));
    const provider = await start(
      need("FAKE_PROVIDER_BIN"),
      ["--port", "0", "--script", join(home, "script.json"), "--record", join(home, "requests.jsonl")],
      { env },
      /listening on (http:\/\/\S+)/,
    );
    children.push(provider.child);

    if (config) writeFileSync(
      join(home, "config/corvane/config.yaml"),
      [
        "providers:",
        "  - name: fake",
        "    type: openai",
        `    base_url: ${provider.match[1]}/v1`,
        "    api_key: test-key",
        "    models:",
        "      - {name: fake-model, alias: fake}",
        ...models.map((m) => `      - {name: ${m.name}, alias: ${m.alias}}`),
        "profiles:",
        "  work:",
        "    agents:",
        "      main: {model: fake}",
        ...profiles,
        ...moreConfig,
        "",
      ].join("\n"),
    );

    // Port 0: corvane takes a free one and names it in its start-up line.
    const startAgent = (at, moreEnv = {}) =>
      start(need("CORVANE_BIN"), ["--bind", at, ...args], { env: { ...env, ...moreEnv }, cwd: join(home, "work") }, WEB_UI_LINE);
    let corvane = await startAgent(bind);
    children.push(corvane.child);
    const base = corvane.match[1];
    // Stops corvane and starts it again on the same address and home;
    // `moreEnv` changes its environment for the new start.
    const restart = async (moreEnv) => {
      await stop(corvane.child);
      children.splice(children.indexOf(corvane.child), 1);
      corvane = await startAgent(new URL(base).host, moreEnv);
      children.push(corvane.child);
    };

    // Ends corvane at once, as a crash would, with no time to finish a
    // turn or close its sockets cleanly; `restart` starts it again.
    const crash = () =>
      new Promise((resolve) => {
        if (corvane.child.exitCode !== null || corvane.child.signalCode !== null) return resolve();
        corvane.child.once("exit", resolve);
        corvane.child.kill("SIGKILL");
      });

    browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu"] });
    // The headers a request outside the browser sends the user's token in.
    const cookie = () => {
      const file = join(home, "data/corvane/web-access-token");
      return existsSync(file) ? { Cookie: `corvane_token=${readFileSync(file, "utf8").trim()}` } : {};
    };
    return { base, browser: withUserToken(browser, home, base), cookie, home, provider: provider.match[1], log: () => corvane.output(), restart, crash, close };
  } catch (e) {
    await close();
    throw e;
  }
}

/**
 * The WCAG contrast ratio of an element's text against what lies behind it:
 * its own background, else the nearest ancestor's that is not transparent
 * (the page's when none is). Colours with alpha are laid over what is under
 * them.
 */
export function contrastOf(locator) {
  return locator.evaluate((el) => {
    // Any CSS colour (oklch too) as sRGB bytes, painted on a canvas pixel.
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const paint = canvas.getContext("2d", { willReadFrequently: true });
    const parse = (text) => {
      paint.clearRect(0, 0, 1, 1);
      paint.fillStyle = text;
      paint.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = paint.getImageData(0, 0, 1, 1).data;
      return { r, g, b, a: a / 255 };
    };
    const over = (top, under) => ({
      r: top.r * top.a + under.r * (1 - top.a),
      g: top.g * top.a + under.g * (1 - top.a),
      b: top.b * top.a + under.b * (1 - top.a),
      a: 1,
    });
    const layers = [];
    for (let node = el; node; node = node.parentElement) {
      const bg = parse(getComputedStyle(node).backgroundColor);
      if (bg.a > 0) layers.push(bg);
      if (bg.a === 1) break;
    }
    let back = { r: 255, g: 255, b: 255, a: 1 };
    for (const layer of layers.reverse()) back = over(layer, back);
    const text = over(parse(getComputedStyle(el).color), back);
    const lum = ({ r, g, b }) => {
      const ch = (v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * ch(r) + 0.7152 * ch(g) + 0.0722 * ch(b);
    };
    const [hi, lo] = [lum(text), lum(back)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  });
}

/** Loads `url` in the light or the dark theme, as a user's choice of it would. */
export async function gotoInTheme(page, url, theme) {
  await page.goto(url);
  await page.evaluate((t) => localStorage.setItem("corvane-theme", t), theme);
  await page.reload();
}
