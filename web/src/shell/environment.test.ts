import { afterEach, describe, expect, test, vi } from "vitest";
import {
  desktopClipboardImage,
  getEdition,
  invokeDesktop,
  QR_CAMERA_NEEDED,
  QR_GENERIC_FAILURE,
  scanQrCode,
  setEditionFromSettings,
  shellKind,
} from "./environment";
import { initialUpdateBanner, updateBannerView, versionToInstall, type UpdateBannerState } from "./updateBanner";

const g = globalThis as unknown as { window?: Record<string, unknown> };
afterEach(() => {
  delete g.window;
});

describe("shell kind", () => {
  test.each([
    ["desktop", "desktop"],
    ["mobile", "mobile"],
    ["Desktop", "browser"],
    [" desktop", "browser"],
    [true, "browser"],
    [undefined, "browser"],
  ])("corvaneShell %j is %s", (value, want) => {
    g.window = { corvaneShell: value };
    expect(shellKind()).toBe(want);
  });
});

test("the edition follows each settings snapshot and falls back to full", () => {
  setEditionFromSettings({ boot: { edition: "local" } });
  expect(getEdition()).toBe("local");
  setEditionFromSettings({ providers: [] });
  expect(getEdition()).toBe("full");
  setEditionFromSettings({ boot: { edition: "local" } });
  setEditionFromSettings({ boot: { edition: 5 } });
  expect(getEdition()).toBe("full");
});

describe("invokeDesktop", () => {
  test("without a bridge every command fails with no desktop IPC", async () => {
    g.window = {};
    await expect(invokeDesktop("update_status")).rejects.toThrow("no desktop IPC");
  });
  test("arguments are passed only when given", async () => {
    const invoke = vi.fn().mockResolvedValue({ state: "available", version: "1.2.3" });
    g.window = { corvaneDesktopInvoke: invoke };
    await expect(invokeDesktop("update_status")).resolves.toEqual({ state: "available", version: "1.2.3" });
    await invokeDesktop("theme_set", { theme: "light" });
    expect(invoke.mock.calls).toEqual([["update_status"], ["theme_set", { theme: "light" }]]);
  });
  test("a bridge that throws becomes a failed promise", async () => {
    g.window = { corvaneDesktopInvoke: () => { throw new Error("refused"); } };
    await expect(invokeDesktop("update_install")).rejects.toThrow("refused");
  });
});

test("the clipboard image: base64 becomes pasted-image.png, an empty, other or failed reply none", async () => {
  g.window = { corvaneDesktopInvoke: () => Promise.resolve("iVBORw==") };
  const file = await desktopClipboardImage();
  expect([file?.name, file?.type, file?.size]).toEqual(["pasted-image.png", "image/png", 4]);
  expect([...new Uint8Array(await file!.arrayBuffer())]).toEqual([137, 80, 78, 71]);
  for (const reply of ["", "not base64!", { 0: 137, 1: 80 }, [137, 80], null]) {
    g.window = { corvaneDesktopInvoke: () => Promise.resolve(reply) };
    expect(await desktopClipboardImage()).toBeNull();
  }
  g.window = { corvaneDesktopInvoke: () => Promise.reject(new Error("too large")) };
  expect(await desktopClipboardImage()).toBeNull();
});

describe("scanQrCode", () => {
  type Reply = unknown | Error;
  function mobile(replies: Record<string, Reply>) {
    const calls: string[] = [];
    g.window = {
      corvaneShell: "mobile",
      corvaneMobileInvoke: (command: string) => {
        calls.push(command.replace("plugin:barcode-scanner|", ""));
        const r = replies[command.replace("plugin:barcode-scanner|", "")];
        return r instanceof Error ? Promise.reject(r) : Promise.resolve(r);
      },
    };
    return calls;
  }

  test("outside the mobile shell or without its invoke function it fails generically", async () => {
    g.window = { corvaneShell: "desktop", corvaneMobileInvoke: () => Promise.resolve("x") };
    expect(await scanQrCode()).toEqual({ kind: "failed", message: QR_GENERIC_FAILURE });
    g.window = { corvaneShell: "mobile" };
    expect(await scanQrCode()).toEqual({ kind: "failed", message: QR_GENERIC_FAILURE });
  });

  test.each<[string, Record<string, Reply>, unknown, string[]]>([
    ["granted at once", { check_permissions: { camera: "granted" }, scan: "https://x/pair" },
      { kind: "ok", text: "https://x/pair" }, ["check_permissions", "scan"]],
    ["granted on request", { check_permissions: { camera: "prompt" }, request_permissions: { camera: "granted" }, scan: "t" },
      { kind: "ok", text: "t" }, ["check_permissions", "request_permissions", "scan"]],
    ["refused", { check_permissions: { camera: "denied" }, request_permissions: { camera: "denied" } },
      { kind: "failed", message: QR_CAMERA_NEEDED }, ["check_permissions", "request_permissions"]],
    ["permission check fails", { check_permissions: new Error("boom") },
      { kind: "failed", message: QR_GENERIC_FAILURE }, ["check_permissions"]],
    ["empty scan", { check_permissions: { camera: "granted" }, scan: "" },
      { kind: "failed", message: QR_GENERIC_FAILURE }, ["check_permissions", "scan"]],
    ["cancelled by the shell", { check_permissions: { camera: "granted" }, scan: new Error("cancelled") },
      { kind: "cancelled" }, ["check_permissions", "scan"]],
    ["plain error", { check_permissions: { camera: "granted" }, scan: new Error("camera busy") },
      { kind: "failed", message: "camera busy" }, ["check_permissions", "scan"]],
    ["error naming a link", { check_permissions: { camera: "granted" }, scan: new Error("see https://help") },
      { kind: "failed", message: QR_GENERIC_FAILURE }, ["check_permissions", "scan"]],
  ])("%s", async (_name, replies, want, wantCalls) => {
    const calls = mobile(replies);
    expect(await scanQrCode({ pushBackAction: () => () => undefined })).toEqual(want);
    expect(calls).toEqual(wantCalls);
  });

  test("the back action cancels the scan and its entry goes when the scan ends", async () => {
    let rejectScan: (e: Error) => void = () => undefined;
    const calls: string[] = [];
    g.window = {
      corvaneShell: "mobile",
      corvaneMobileInvoke: (command: string) => {
        calls.push(command);
        if (command.endsWith("check_permissions")) return Promise.resolve({ camera: "granted" });
        if (command.endsWith("|scan")) return new Promise((_, reject) => (rejectScan = reject));
        return Promise.reject(new Error("cancel failed")); // ignored
      },
    };
    let back: (() => void) | null = null;
    const removed = vi.fn();
    const result = scanQrCode({ pushBackAction: (onBack) => ((back = onBack), removed) });
    await vi.waitFor(() => expect(back).not.toBeNull());
    back!();
    await vi.waitFor(() => expect(calls).toContain("plugin:barcode-scanner|cancel"));
    rejectScan(new Error("scanner closed"));
    expect(await result).toEqual({ kind: "cancelled" });
    expect(removed).toHaveBeenCalledOnce();
  });
});

describe("update banner", () => {
  const s = (over: Partial<UpdateBannerState>): UpdateBannerState => ({ ...initialUpdateBanner, ...over });
  test.each<[string, UpdateBannerState, unknown]>([
    ["nothing known", s({}), null],
    ["available", s({ status: { state: "available", version: "1.2.3" } }), { kind: "available", version: "1.2.3" }],
    ["dismissed", s({ status: { state: "available", version: "1.2.3" }, dismissedVersion: "1.2.3" }), null],
    ["a newer one after a dismissal", s({ status: { state: "available", version: "1.2.4" }, dismissedVersion: "1.2.3" }),
      { kind: "available", version: "1.2.4" }],
    ["installing", s({ status: { state: "installing" }, restarting: true }), { kind: "installing" }],
    ["restarting", s({ status: { state: "available", version: "2" }, restarting: true }), { kind: "restarting" }],
    ["a local failure wins over available", s({ status: { state: "available", version: "2" }, failedVersion: "2" }),
      { kind: "failed", version: "2" }],
    ["failed upstream", s({ status: { state: "failed", version: "3" } }), { kind: "failed", version: "3" }],
    ["other state", s({ status: { state: "none", version: "3" } }), null],
  ])("%s", (_name, state, want) => {
    expect(updateBannerView(state)).toEqual(want);
  });

  test.each<[string, UpdateBannerState, string | null]>([
    ["available", s({ status: { state: "available", version: "1.2.3" } }), "1.2.3"],
    ["while restarting", s({ status: { state: "available", version: "1.2.3" }, restarting: true }), null],
    ["retry after a local failure", s({ status: null, failedVersion: "1.0" }), "1.0"],
    ["nothing to install", s({ status: { state: "installing" } }), null],
  ])("version to install: %s", (_name, state, want) => {
    expect(versionToInstall(state)).toBe(want);
  });
});
