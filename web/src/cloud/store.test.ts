import { describe, expect, test } from "vitest";
import { CloudStore, parseSnapshot, requestToShow, type CloudRequest, type CloudTransport } from "./store";
import { connectingFailure, errorText, platformName } from "./texts";

const SAS = ["abandon", "ability", "able", "about", "above", "zoo"];
const device = { id: "a".repeat(64), name: "Laptop", platform: "1", online: null, slug: "laptop", self: true };
const request = (letter: string, expires_at: number): CloudRequest => ({
  letter_id: letter,
  device_id: "b".repeat(64),
  name: "phone",
  platform: "2",
  sas: SAS,
  expires_at,
});

describe("parseSnapshot", () => {
  test("accepts each state with all its fields and drops anything off", () => {
    const ok = [
      { state: "disabled", last_login_error: null },
      { state: "logged_out", reason: "expired", last_login_error: "idp error: access_denied" },
      { state: "connecting", attempt: 2, last_error: null, last_login_error: null },
      { state: "pending", empty_account: false, rejected: false, sas: SAS, last_login_error: null },
      { state: "active", devices: [device], requests: [request("1".repeat(32), 10)], last_login_error: null },
      { state: "trust", trust_error: "revoked", last_login_error: null },
      { state: "pending", empty_account: false, rejected: false, sas: SAS, last_login_error: null, secrets_file: "/home/me/.local/share/corvane/cloud/secrets.json" },
    ];
    for (const s of ok) expect(parseSnapshot(s)).toEqual(s);
    const bad: unknown[] = [
      null,
      [],
      "text",
      { state: "disabled" },
      { state: "disabled", last_login_error: 5 },
      { state: "sleeping", last_login_error: null },
      { state: "logged_out", reason: "bored", last_login_error: null },
      { state: "connecting", attempt: "2", last_error: null, last_login_error: null },
      { state: "pending", empty_account: false, rejected: false, sas: SAS.slice(1), last_login_error: null },
      { state: "pending", empty_account: false, sas: null, last_login_error: null },
      { state: "active", devices: [{ ...device, online: "yes" }], requests: [], last_login_error: null },
      { state: "active", devices: [], requests: [{ ...request("1", 1), sas: SAS.slice(1) }], last_login_error: null },
      { state: "trust", trust_error: "bad", last_login_error: null },
      { state: "disabled", last_login_error: null, secrets_file: null },
      { state: "disabled", last_login_error: null, secrets_file: 1 },
    ];
    for (const s of bad) expect(parseSnapshot(s), JSON.stringify(s)).toBeNull();
  });
});

// A transport whose replies the test gives, and an event source it drives.
function fakeTransport(replies: (url: string, init?: RequestInit) => Response | Promise<Response>) {
  const sources: { url: string; closed: boolean; emit: (data: string) => void }[] = [];
  const posted: { url: string; init?: RequestInit }[] = [];
  const transport: CloudTransport = {
    fetch: (async (input: RequestInfo | URL, init?: RequestInit) => {
      posted.push({ url: String(input), init });
      return replies(String(input), init);
    }) as typeof fetch,
    eventSource: (url) => {
      const listeners: ((e: MessageEvent) => void)[] = [];
      const entry = { url, closed: false, emit: (data: string) => listeners.forEach((l) => l(new MessageEvent("state", { data }))) };
      sources.push(entry);
      return {
        addEventListener: (_: string, l: (e: MessageEvent) => void) => listeners.push(l),
        close: () => {
          entry.closed = true;
        },
      } as unknown as EventSource;
    },
  };
  return { transport, sources, posted };
}

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("CloudStore", () => {
  test("a 404 probe makes cloud unavailable and opens no stream", async () => {
    const { transport, sources } = fakeTransport(() => json(404, { error: "cloud_disabled", message: "off" }));
    const store = new CloudStore(transport);
    const stop = store.subscribe(() => undefined);
    await settle();
    expect(store.getSnapshot().available).toBe(false);
    expect(sources).toHaveLength(0);
    stop();
  });

  test("follows the stream, keeps the last good snapshot and closes with the last subscriber", async () => {
    const { transport, sources } = fakeTransport(() => json(200, {}));
    const store = new CloudStore(transport);
    const stop = store.subscribe(() => undefined);
    await settle();
    expect(sources.map((s) => s.url)).toEqual(["/api/cloud/events"]);
    sources[0].emit(JSON.stringify({ state: "pending", empty_account: true, rejected: false, sas: null, last_login_error: null }));
    sources[0].emit(JSON.stringify({ state: "pending", empty_account: true, rejected: false, sas: SAS.slice(1), last_login_error: null }));
    sources[0].emit("not json");
    expect(store.getSnapshot().snapshot?.state).toBe("pending");
    stop();
    expect(sources[0].closed).toBe(true);
    // Started again: the probe has answered, so only the stream opens.
    const again = store.subscribe(() => undefined);
    expect(sources).toHaveLength(2);
    again();
  });

  test("actions post JSON one at a time and keep the failure's message and code", async () => {
    let answer: Response = json(409, { error: "last_device", message: "LastDevice" });
    const { transport, posted } = fakeTransport((url) => (url === "/api/cloud/state" ? json(200, {}) : answer));
    const store = new CloudStore(transport);
    const first = store.act("/api/cloud/enroll/approve", { letter_id: "1" });
    expect(await store.act("/api/cloud/logout")).toBeUndefined(); // busy: ignored
    await expect(first).rejects.toThrow("LastDevice");
    expect(store.getSnapshot()).toMatchObject({ busy: false, error: "LastDevice", error_code: "last_device" });
    expect(posted[0].init).toMatchObject({ method: "POST", body: '{"letter_id":"1"}', headers: { "content-type": "application/json" } });
    expect(errorText("LastDevice", "last_device")).toBe("You can't revoke the last device; sign out instead.");
    expect(errorText("odd", "constructor")).toBe("odd");

    answer = new Response("gateway down", { status: 502 });
    await expect(store.act("/api/cloud/logout")).rejects.toThrow("HTTP 502");
    expect(store.getSnapshot()).toMatchObject({ error: "HTTP 502", error_code: null });

    answer = json(200, { revoked: false });
    expect(await store.act("/api/cloud/logout")).toEqual({ revoked: false });
    expect(store.getSnapshot()).toMatchObject({ error: null, error_code: null });
  });
});

describe("requestToShow", () => {
  test("the earliest to expire, skipping postponed and expired ones", () => {
    const a = request("a", 200);
    const b = request("b", 150);
    const gone = request("c", 90);
    expect(requestToShow([a, b, gone], new Set(), 100)).toBe(b);
    expect(requestToShow([a, b, gone], new Set(["b"]), 100)).toBe(a);
    expect(requestToShow([a, b], new Set(["a", "b"]), 100)).toBeNull();
    expect(requestToShow([a, b], new Set(), 200)).toBeNull();
  });
});

describe("texts a user reads", () => {
  test.each([
    ["socket closed", "The cloud service closed the connection."],
    ["socket closed during chain fetch", "The cloud service closed the connection while sending your device history."],
    ["no Challenge", "The cloud service answered in a way this version of Corvane doesn't understand."],
    ["no Welcome", "The cloud service answered in a way this version of Corvane doesn't understand."],
    ["the relay did not finish the connection start within 20s", "The cloud service didn't answer in time."],
    ["Could not connect to server", "Corvane couldn't reach the cloud service."],
  ])("a failed attempt's %j is said in words", (lastError, said) => {
    expect(connectingFailure(lastError)).toBe(said);
  });

  test("platforms are named", () => {
    expect(["1", "7"].map(platformName)).toEqual(["Linux", "another system (platform 7)"]);
  });
});
