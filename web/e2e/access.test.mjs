// The client as a keyboard and a phone user meet it, against a real corvane:
// focus starts in the message box and stays inside Settings while it is
// open, every control has a name, closing Settings or the first-run wizard
// with unsaved work asks first, the phone's settings header fits the screen,
// and with no emoji font installed the page's own icons never show as empty
// boxes.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { contrastOf, startCorvane, withUserToken } from "./harness.mjs";

const WAIT = { timeout: 20_000 };

let app;
before(async () => {
  // Every turn is answered the same; titles get the same text too.
  // A table wider than a phone, of words none of which may break.
  const table = ["| Configuration | Environment | Description | Dependencies | Maintainer |", "|---|---|---|---|---|", "| a | b | c | d | e |"];
  app = await startCorvane({ script: Array.from({ length: 12 }, () => ({ text: ["Hello **there**.", "", ...table].join("\n") })) });
});
after(async () => {
  await app?.close();
});

// Sends one message and waits for its answer.
async function chat(page) {
  await page.getByTestId("composer-input").fill("hi");
  await page.getByTestId("composer").getByRole("button", { name: "Send", exact: true }).click();
  await page.locator(".markdown-body strong", { hasText: "there" }).first().waitFor(WAIT);
}

async function openPage(browser = app.browser, options = {}) {
  const page = await browser.newPage({ colorScheme: "dark", viewport: { width: 1280, height: 900 }, ...options });
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await page.goto(`${app.base}/`);
  await page.locator('[data-testid="connection-status"][data-status="connected"]').waitFor(WAIT);
  return { page, problems };
}

// The controls of `root` that a screen reader would announce without a name.
const unnamedControls = (page, root) =>
  page.evaluate((sel) => {
    const scope = sel ? document.querySelector(sel) : document.body;
    const named = (el) => {
      if (el.getAttribute("aria-label")?.trim() || el.getAttribute("title")?.trim()) return true;
      const by = el.getAttribute("aria-labelledby");
      if (by && by.split(/\s+/).some((id) => document.getElementById(id)?.textContent?.trim())) return true;
      if ("labels" in el && el.labels && [...el.labels].some((l) => l.textContent.trim())) return true;
      if (el.tagName === "INPUT" && ["button", "submit"].includes(el.type) && el.value) return true;
      return !["INPUT", "SELECT", "TEXTAREA"].includes(el.tagName) && el.textContent.trim() !== "";
    };
    const controls = scope.querySelectorAll('button, input:not([type="hidden"]), select, textarea, [role="button"], [role="tab"], [role="option"]');
    return [...controls].filter((el) => el.getClientRects().length > 0 && !named(el)).map((el) => el.outerHTML.slice(0, 160));
  }, root);

test("focus starts in the message box; Settings holds the focus until it closes; every control has a name", async () => {
  const { page, problems } = await openPage();
  await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "composer-input", null, WAIT);
  assert.deepEqual(await unnamedControls(page, null), []);

  // The conversation picker: a labelled search box over a list.
  await chat(page);
  await page.getByTestId("conversations-button").click();
  await page.getByRole("combobox", { name: "Search conversations" }).waitFor(WAIT);
  await page.getByRole("listbox", { name: "Conversations" }).waitFor(WAIT);
  await page.keyboard.press("Escape");

  await page.getByRole("button", { name: "Settings" }).click();
  const settings = page.getByRole("dialog", { name: "Settings" });
  await settings.waitFor(WAIT);
  assert.equal(await settings.evaluate((el) => el.contains(document.activeElement)), true, "focus moved into Settings");
  // Round and round with Tab (both ways), never outside the view.
  for (const key of [...Array(60).fill("Tab"), ...Array(20).fill("Shift+Tab")]) {
    await page.keyboard.press(key);
    assert.equal(await settings.evaluate((el) => el.contains(document.activeElement)), true, `focus left Settings after ${key}`);
  }
  assert.deepEqual(await unnamedControls(page, '[data-testid="settings-view"]'), []);
  await page.keyboard.press("Escape");
  await settings.waitFor({ state: "detached", ...WAIT });
  // The focus goes back to where it was: the button that opened Settings.
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "settings-button");
  assert.deepEqual(problems, []);
  await page.close();
});

test("closing Settings with a changed draft asks first and keeps the draft when refused", async () => {
  const { page, problems } = await openPage();
  const asked = [];
  let answer = false;
  page.on("dialog", (d) => {
    asked.push(d.type());
    void (answer ? d.accept() : d.dismiss());
  });
  await page.getByRole("button", { name: "Settings" }).click();
  const settings = page.getByTestId("settings-view");
  await settings.waitFor(WAIT);
  await page.locator('nav[aria-label="Sections"] [data-section="raw"]').click();
  const raw = page.getByLabel("Raw YAML");
  const text = await raw.inputValue();
  await raw.focus();
  await page.keyboard.press("Control+End");
  await page.keyboard.type("\n# a note of mine\n");
  await page.getByTestId("save-bar").waitFor(WAIT);

  // Escape typed in the text box, the back button, the keyboard toggle and the
  // browser's back action (twice): each asks, none drops the draft.
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "← Back to chat" }).click();
  await page.keyboard.press("Control+,");
  const overlayEntry = () => page.waitForFunction(() => history.state?.corvaneOverlay === true, null, WAIT);
  await page.goBack();
  await overlayEntry();
  await page.goBack();
  await overlayEntry();
  assert.deepEqual(asked, ["confirm", "confirm", "confirm", "confirm", "confirm"]);
  assert.equal(await settings.count(), 1, "Settings is still open");
  assert.equal(await raw.inputValue(), `${text}\n# a note of mine\n`);

  // Saying yes closes it.
  answer = true;
  await page.keyboard.press("Escape");
  await settings.waitFor({ state: "detached", ...WAIT });
  assert.equal(asked.length, 6);
  assert.deepEqual(problems, []);
  await page.close();
});

test("the phone's settings header keeps every element on the screen; the light settings view keeps its own page colour", async () => {
  const { page, problems } = await openPage(app.browser, { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, colorScheme: "light" });
  await page.getByRole("button", { name: "Settings" }).click();
  const view = page.getByTestId("settings-view");
  const header = view.locator("header").first();
  await header.waitFor(WAIT);
  await page.getByRole("button", { name: /This repo/ }).waitFor(WAIT);
  const outside = await header.evaluate((h) =>
    [h, ...h.querySelectorAll("*")]
      .filter((el) => el.getClientRects().length > 0)
      .map((el) => ({ el: el.outerHTML.slice(0, 80), r: el.getBoundingClientRect() }))
      .filter(({ r }) => r.left < 0 || r.right > window.innerWidth + 0.5 || r.top < 0)
      .map(({ el, r }) => `${el} at ${Math.round(r.left)}..${Math.round(r.right)}`),
  );
  assert.deepEqual(outside, []);
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true, "the page does not scroll sideways");
  // A light phone page is pure white; the settings view is not.
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(255, 255, 255)");
  assert.notEqual(await view.evaluate((el) => getComputedStyle(el).backgroundColor), "rgb(255, 255, 255)");
  // The second scope is reachable.
  await page.getByRole("button", { name: /This repo/ }).click();
  await page.getByText("📁 The repo file may only contain profiles:.", { exact: false }).waitFor(WAIT);
  assert.deepEqual(problems, []);
  await page.close();
});

test("Escape in the first-run wizard asks once something is typed", async () => {
  const setup = await startCorvane({ config: false, env: { DISPLAY: ":99" } });
  try {
    const page = await setup.browser.newPage();
    const asked = [];
    page.on("dialog", (d) => {
      asked.push(d.message());
      void d.dismiss();
    });
    await page.goto(`${setup.base}/`);
    const wizard = page.getByTestId("wizard");
    await wizard.getByRole("heading", { name: "Welcome to Corvane" }).waitFor(WAIT);
    await page.getByRole("button", { name: "Set up an AI provider on this device" }).click();
    await page.getByLabel("API key").fill("sk-secret");
    await page.keyboard.press("Escape");
    assert.equal(asked.length, 1, "Escape asked");
    assert.equal(await wizard.count(), 1, "the wizard stayed");
    assert.equal(await page.getByLabel("API key").inputValue(), "sk-secret");
    await page.close();
  } finally {
    await setup.close();
  }
});

// A browser that sees only the DejaVu fonts: no emoji font, no symbol font.
function dejavuOnly() {
  const dir = mkdtempSync(join(tmpdir(), "corvane-fonts-"));
  const file = join(dir, "fonts.conf");
  writeFileSync(
    file,
    `<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>${dir}/cache</cachedir></fontconfig>\n`,
  );
  return { dir, env: { ...process.env, FONTCONFIG_FILE: file } };
}

// The characters drawn in the page's chrome (everything but rendered
// message text) that come out as the font's empty box: each is drawn on a
// canvas in its element's font and compared with a character no font has.
const emptyBoxes = (page) =>
  page.evaluate(() => {
    const canvas = document.createElement("canvas");
    canvas.width = 64;
    canvas.height = 64;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    const draw = (ch, font) => {
      ctx.clearRect(0, 0, 64, 64);
      ctx.font = font;
      ctx.fillStyle = "#000";
      ctx.textBaseline = "middle";
      ctx.fillText(ch, 4, 32);
      return ctx.getImageData(0, 0, 64, 64).data.join(",");
    };
    const found = new Map();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || el.closest(".markdown-body, pre, textarea")) continue;
      const r = el.getBoundingClientRect();
      if (el.getClientRects().length === 0 || r.width <= 1 || r.height <= 1) continue; // not drawn (hidden text)
      const font = `${getComputedStyle(el).fontSize} ${getComputedStyle(el).fontFamily}`;
      const missing = draw("\u{10FFFD}", font);
      for (const ch of new Set([...node.textContent])) {
        if (ch.codePointAt(0) <= 0x7e || /\s/u.test(ch)) continue;
        if (draw(ch, font) === missing) found.set(ch, `${ch} U+${ch.codePointAt(0).toString(16)} in ${el.outerHTML.slice(0, 100)}`);
      }
    }
    return [...found.values()];
  });

// The symbols of the page's chrome drawn as characters of a font rather than
// as our own icons: pictographs, dingbats, shapes and arrows. The arrow "→"
// stands in sentences ("Settings → Profiles") and is left to the text; the
// text an icon keeps for copying and screen readers is not drawn and not read.
const drawnSymbols = (page) =>
  page.evaluate(() => {
    const found = new Map();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || el.closest(".markdown-body, pre, textarea, option, .sr-only")) continue;
      if (el.getClientRects().length === 0) continue;
      for (const ch of node.textContent.match(/[\p{So}←↑↓]/gu) ?? []) found.set(ch, `${ch} U+${ch.codePointAt(0).toString(16)} in ${el.outerHTML.slice(0, 100)}`);
    }
    return [...found.values()];
  });

// Opens each of the desktop's side panels in turn; `check` looks at each.
async function eachPanel(page, check) {
  await page.getByTestId("panels-button").click();
  const tabs = page.getByTestId("side-panels").getByRole("tab");
  await tabs.first().waitFor(WAIT);
  for (let i = 0; i < (await tabs.count()); i++) {
    const tab = tabs.nth(i);
    const name = await tab.getAttribute("aria-label");
    if (name.startsWith("Open")) await tab.click();
    await check(name.replace(/^(Open|Close) /, ""));
  }
  await page.getByTestId("panels-button").click();
}

test("without an emoji font no icon of the page's chrome is an empty box, and every one is one of our drawings", async () => {
  const fonts = dejavuOnly();
  const launched = await chromium.launch({ executablePath: process.env.CHROMIUM_BIN ?? "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"], env: fonts.env });
  const browser = withUserToken(launched, app.home, app.base);
  try {
    for (const options of [{}, { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true }]) {
      const { page, problems } = await openPage(browser, options);
      await chat(page);
      assert.deepEqual(await emptyBoxes(page), [], "chat screen");
      assert.deepEqual(await drawnSymbols(page), [], "chat screen");
      if (!options.isMobile) {
        await eachPanel(page, async (panel) => {
          assert.deepEqual(await emptyBoxes(page), [], `${panel} panel`);
          assert.deepEqual(await drawnSymbols(page), [], `${panel} panel`);
        });
      }
      await page.getByRole("button", { name: "Settings" }).first().click();
      await page.getByTestId("settings-view").waitFor(WAIT);
      assert.deepEqual(await emptyBoxes(page), [], "settings");
      assert.deepEqual(await drawnSymbols(page), [], "settings");
      await page.getByRole("button", { name: /This repo/ }).click();
      await page.getByText("The repo file may only contain profiles:.", { exact: false }).first().waitFor(WAIT);
      assert.deepEqual(await emptyBoxes(page), [], "settings, repo scope");
      assert.deepEqual(await drawnSymbols(page), [], "settings, repo scope");
      assert.deepEqual(problems, []);
      await page.close();
    }
  } finally {
    await browser.close();
    rmSync(fonts.dir, { recursive: true, force: true });
  }
});

const height = (locator) => locator.evaluate((el) => el.getBoundingClientRect().height);

// Each case opens what it looks at and returns what it found wrong.
const MEASURED = [
  {
    what: "the welcome card's 'ready' reads at 4.5:1 in the light theme",
    options: { colorScheme: "light" },
    found: async (page) => {
      const ratio = await contrastOf(page.getByTestId("welcome-card").getByText("ready", { exact: true }));
      return ratio >= 4.5 ? [] : [`contrast ${ratio.toFixed(2)}`];
    },
  },
  {
    what: "General's 'RESTART REQUIRED' reads at 4.5:1 in the light theme; an empty secret field is as tall as a text field",
    options: { colorScheme: "light" },
    found: async (page) => {
      await page.getByRole("button", { name: "Settings" }).first().click();
      await page.locator('nav[aria-label="Sections"] [data-section="general"]').click();
      const pane = page.getByTestId("settings-pane");
      const ratio = await contrastOf(pane.getByText("RESTART REQUIRED").first());
      await pane.getByText("Enable web search").click();
      const secret = await height(pane.locator('[data-path$="search.bearer_token"] [data-secret="hidden"]'));
      const text = await height(pane.locator('[data-path$="search.base_url"] input'));
      return [...(ratio >= 4.5 ? [] : [`contrast ${ratio.toFixed(2)}`]), ...(Math.abs(secret - text) <= 1 ? [] : [`secret field ${secret} px beside ${text} px`])];
    },
  },
  {
    what: "the picker's search field shows its focus and names the highlighted row, an option of the list",
    options: {},
    found: async (page) => {
      await chat(page);
      await page.getByTestId("conversations-button").click();
      const field = page.getByRole("combobox", { name: "Search conversations" });
      await page.getByRole("option").first().waitFor({ timeout: 5_000 });
      const look = () => field.evaluate((el) => ["boxShadow", "outlineStyle", "borderColor"].map((k) => getComputedStyle(el)[k]).join(" | "));
      await field.focus();
      const focused = await look();
      await page.getByRole("listbox", { name: "Conversations" }).evaluate((el) => el.setAttribute("tabindex", "-1") || el.focus());
      const unfocused = await look();
      await field.focus();
      const named = await field.evaluate((el) => {
        const row = document.getElementById(el.getAttribute("aria-activedescendant") ?? "");
        return row && { role: row.getAttribute("role"), selected: row.getAttribute("aria-selected"), inList: row.closest('[role="listbox"]')?.id === el.getAttribute("aria-controls") };
      });
      return [
        ...(focused !== unfocused ? [] : [`the same look focused and not: ${focused}`]),
        ...(named?.role === "option" && named.selected === "true" && named.inList ? [] : [`highlighted row ${JSON.stringify(named)}`]),
      ];
    },
  },
  {
    what: "a file chip's remove button leaves its size in sight",
    options: {},
    found: async (page) => {
      await page.getByTestId("attach-input").setInputFiles({ name: "a-rather-long-report-name.csv", mimeType: "text/csv", buffer: Buffer.from("a,b\n1,2\n") });
      const chip = page.locator('[data-testid="attachment-chip"][data-name="a-rather-long-report-name.csv"]');
      await chip.waitFor(WAIT);
      const [size, remove] = await Promise.all([chip.getByTestId("attachment-size"), chip.getByRole("button", { name: /^Remove / })].map((l) => l.evaluate((el) => el.getBoundingClientRect().toJSON())));
      const overlap = Math.min(size.right, remove.right) - Math.max(size.left, remove.left) > 0 && Math.min(size.bottom, remove.bottom) - Math.max(size.top, remove.top) > 0;
      return overlap ? [`size ${JSON.stringify(size)} under the button ${JSON.stringify(remove)}`] : [];
    },
  },
  {
    what: "on the phone a wide table scrolls sideways in its box and breaks no header",
    options: { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true },
    found: async (page) => {
      await chat(page);
      const table = page.locator(".markdown-body table").last();
      return table.evaluate((t) => {
        const box = t.parentElement.getBoundingClientRect();
        const r = t.getBoundingClientRect();
        const broken = [...t.querySelectorAll("th")].filter((th) => {
          const range = document.createRange();
          range.selectNodeContents(th);
          return new Set([...range.getClientRects()].map((l) => Math.round(l.top))).size > 1;
        });
        return [
          ...(t.scrollWidth > t.clientWidth ? [] : [`no sideways scroll: ${t.scrollWidth} in ${t.clientWidth}`]),
          ...(r.left >= box.left - 0.5 && r.right <= box.right + 0.5 ? [] : [`table ${r.left}..${r.right} outside its box ${box.left}..${box.right}`]),
          ...(document.documentElement.scrollWidth <= window.innerWidth ? [] : ["the page scrolls sideways"]),
          ...broken.map((th) => `header "${th.textContent}" on more than one line`),
        ];
      });
    },
  },
];

test("what the eye checks, measured: light-theme badges, field heights, the picker's focus and highlighted row, a chip's remove button, a table on the phone", async () => {
  // Every case is looked at, and all that is wrong is told at once.
  const wrong = {};
  for (const c of MEASURED) {
    const { page, problems } = await openPage(app.browser, c.options);
    const found = await c.found(page).catch((e) => [e.message.split("\n")[0]]);
    if (found.length + problems.length > 0) wrong[c.what] = [...found, ...problems];
    await page.close();
  }
  assert.deepEqual(wrong, {});
});
