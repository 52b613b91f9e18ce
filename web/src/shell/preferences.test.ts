import { expect, test } from "vitest";
import { bellTitle, initialFocus, initialTheme, layoutFor, notifyPermission, runningTitle } from "./preferences";

test.each<[string | null, boolean, string]>([
  ["light", false, "light"],
  ["dark", true, "dark"],
  [null, true, "light"],
  [null, false, "dark"],
  ["blue", true, "light"],
])("theme from stored %j with a light system %j is %s", (stored, light, want) => {
  expect(initialTheme(stored, light)).toBe(want);
});

test.each<[string | null, boolean]>([
  [null, true],
  ["on", true],
  ["yes", true],
  ["off", false],
])("focus mode from %j is %j", (stored, want) => {
  expect(initialFocus(stored)).toBe(want);
});

test.each<["browser" | "desktop" | "mobile", boolean, string]>([
  ["browser", true, "phone"],
  ["browser", false, "desktop"],
  ["mobile", false, "phone"],
  ["desktop", true, "desktop"],
])("layout of %s with the phone media query %j is %s", (shell, media, want) => {
  expect(layoutFor(shell, media)).toBe(want);
});

test.each<[Parameters<typeof notifyPermission>[0], string]>([
  [{ shell: "desktop", hasNotifications: true, secure: true, browserPermission: "granted" }, "unsupported"],
  [{ shell: "browser", hasNotifications: false, secure: true, browserPermission: undefined }, "unsupported"],
  [{ shell: "browser", hasNotifications: true, secure: false, browserPermission: "granted" }, "insecure"],
  [{ shell: "browser", hasNotifications: true, secure: true, browserPermission: "denied" }, "denied"],
  [{ shell: "browser", hasNotifications: true, secure: true, browserPermission: "prompt" }, "default"],
])("notification permission %#", (env, want) => {
  expect(notifyPermission(env)).toBe(want);
});

test("the bell says why notifications cannot work", () => {
  expect(bellTitle("insecure", false)).toMatch(/^Notifications need HTTPS — this page was opened over plain HTTP\./);
  expect(bellTitle("denied", true)).toMatch(/^Notifications are blocked for this site/);
  expect(bellTitle("granted", true)).toBe("Notify me when a task finishes (on) — click to disable");
  expect(bellTitle("default", false)).toBe("Notify me when a task finishes (off) — click to enable");
});

test("the running title prefix comes and goes", () => {
  expect(runningTitle("Corvane", true)).toBe("⟳ Corvane");
  expect(runningTitle("Corvane", false)).toBe("Corvane");
});
