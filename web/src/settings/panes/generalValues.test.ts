import { describe, expect, it } from "vitest";
import { accessKind, bindFor, bindPort, generateToken, launchPreview, linkOrigin, localProfiles, offeredLink, pairingState, tokenInUse } from "./generalValues";

describe("bind addresses", () => {
  it.each([
    [undefined, "local"],
    ["", "local"],
    ["localhost:80", "local"],
    ["127.0.0.1:7823", "local"],
    ["127.12.0.255", "local"],
    ["[::1]:9000", "local"],
    ["127.0.0.1.5:1", "lan"],
    ["1270.0.0.1:1", "lan"],
    ["192.168.1.20:7823", "lan"],
    ["0.0.0.0:7823", "lan"],
    ["[fe80::1]:7823", "lan"],
  ])("%j is %s", (bind, kind) => {
    expect(accessKind(bind)).toBe(kind);
  });

  it.each([
    ["127.0.0.1:9000", 9000],
    ["127.0.0.1", 7823],
    ["0.0.0.0:0", 7823],
    ["0.0.0.0:65536", 7823],
    ["[::1]:65535", 65535],
    ["host:80x", 7823],
  ])("port of %j is %i", (bind, port) => {
    expect(bindPort(bind)).toBe(port);
  });

  it("switching the kind keeps the port, or takes the default", () => {
    expect(bindFor("lan", "127.0.0.1:9000")).toBe("0.0.0.0:9000");
    expect(bindFor("lan", "127.0.0.1")).toBe("0.0.0.0:7823");
    expect(bindFor("local", "0.0.0.0:8000")).toBe("127.0.0.1:8000");
  });

  it("the launch preview hides the token", () => {
    expect(launchPreview("0.0.0.0:7823", true, true)).toBe("corvane --bind 0.0.0.0:7823 --tls --token ••••");
    expect(launchPreview("127.0.0.1:7823", false, false)).toBe("corvane --bind 127.0.0.1:7823");
  });

  it("tokens are 32 lowercase hex characters and differ", () => {
    const seen = new Set(Array.from({ length: 50 }, generateToken));
    expect(seen.size).toBe(50);
    for (const t of seen) expect(t).toMatch(/^[0-9a-f]{32}$/);
  });
});

describe("pairing", () => {
  it.each([
    [{ Available: { links: ["https://a/?token=t", 3, null] } }, { kind: "available", links: ["https://a/?token=t"] }],
    [{ Unavailable: { reason: "loopback_bind" } }, { kind: "unavailable", reason: "loopback_bind" }],
    [{ Unavailable: { reason: "no_tls" } }, { kind: "unavailable", reason: "no_tls" }],
    [{ Unavailable: { reason: "something_else" } }, { kind: "unavailable", reason: "no_tls" }],
    [{ Available: { links: "x" } }, { kind: "unavailable", reason: "no_tls" }],
    [null, { kind: "unavailable", reason: "no_tls" }],
  ])("reply %j", (reply, want) => {
    expect(pairingState(reply)).toEqual(want);
  });

  it("lines show the origin only; the offered link encodes the profile", () => {
    expect(linkOrigin("https://192.168.1.5:7823/?token=secret&ca=sha256:ab")).toBe("https://192.168.1.5:7823");
    expect(linkOrigin("not a link")).toBe("(unparseable link)");
    const link = offeredLink("https://h:1/?token=t&ca=sha256:ab", "dev box&x=1");
    expect(link).toBe("https://h:1/?token=t&ca=sha256:ab&profile=dev%20box%26x%3D1");
    expect(new URL(link).searchParams.get("profile")).toBe("dev box&x=1");
  });

  it("local profiles are those without a remote", () => {
    expect(localProfiles({ a: { agents: {} }, r: { remote: { url: "u" } }, n: { remote: null }, e: null })).toEqual(["a", "n", "e"]);
    expect(localProfiles(["x"])).toEqual([]);
  });
});

describe("the token in use", () => {
  it.each([
    ["cli", false, "--token"],
    ["env", true, "CORVANE_WEB_TOKEN"],
    ["config", true, "general.web.token"],
    ["none", false, "web-access-token in Corvane's data folder (made on the first start)"],
    [undefined, false, "web-access-token"],
    ["none", true, "this one takes over after"],
  ])("%s (saved %s) names %s", (source, saved, where) => {
    const text = tokenInUse(source, saved);
    expect(text).toContain(where);
    expect(text).not.toMatch(/no token|none/i);
  });
});
