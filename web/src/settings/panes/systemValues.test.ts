import { describe, expect, it, vi } from "vitest";
import { installResultText, installRowOf, serviceReportOf, systemFetch } from "./systemValues";

const reply = (status: number, body: string) => new Response(body, { status });

describe("systemFetch", () => {
  it("sends JSON bodies with their type and none without", async () => {
    const fetcher = vi.fn().mockImplementation(() => Promise.resolve(reply(200, '{"manager":"systemd-user"}')));
    await systemFetch("POST", "/api/system/service", { op: "install" }, fetcher);
    await systemFetch("DELETE", "/api/system/service", undefined, fetcher);
    const [post, del] = fetcher.mock.calls.map((c) => c[1] as RequestInit);
    expect(post).toMatchObject({ method: "POST", headers: { "content-type": "application/json" }, body: '{"op":"install"}' });
    expect(del.method).toBe("DELETE");
    expect(del.body).toBeUndefined();
    expect(del.headers).toBeUndefined();
  });

  it.each([
    [reply(500, '{"error":"no systemd user session here"}'), "no systemd user session here"],
    [reply(404, "not found"), "HTTP 404"],
    [reply(502, '{"error":""}'), "HTTP 502"],
    [reply(200, "not json"), "HTTP 200: the reply is not JSON"],
  ])("fails with the reply's error %#", async (res, message) => {
    await expect(systemFetch("GET", "/x", undefined, vi.fn().mockResolvedValue(res))).rejects.toThrow(message);
  });
});

describe("what the pane shows", () => {
  it("the install result", () => {
    expect(installResultText({ action: "already_current", target: "/h/.local/bin/corvane", notes: [] })).toBe("already current → /h/.local/bin/corvane");
    expect(installResultText({ action: "replaced", target: "/t", notes: ["a", 3, "b"] })).toBe("replaced → /t · a · b");
  });

  it("the service report takes defaults for odd fields", () => {
    expect(serviceReportOf({ manager: "systemd-user", installed: "yes", run_state: "running", notes: ["n", null] })).toEqual({
      manager: "systemd-user",
      installed: false,
      run_state: "running",
      notes: ["n"],
    });
  });

  it.each([
    [{ target: "/t", path: { status: "on_path" } }, { target: "/t", badge: { tone: "green", text: "on PATH" } }],
    [{ target: "/t", path: { status: "shadowed", by: "/usr/bin/corvane" } }, { target: "/t", badge: { tone: "amber", text: "shadowed by /usr/bin/corvane" } }],
    [{ target: "/t", path: { status: "absent", hint: "add it" } }, { target: "/t", badge: { tone: "amber", text: "not on PATH — add it" } }],
    [{ target: "/t", path: { status: "absent" } }, { target: "/t", badge: { tone: "amber", text: "not on PATH" } }],
    [{ target: "/t" }, { target: "/t", badge: null }],
    [{ path: { status: "on_path" } }, null],
    [null, null],
  ])("install row of %j", (install, want) => {
    expect(installRowOf(install)).toEqual(want);
  });
});
