import { afterEach, describe, expect, test, vi } from "vitest";
import { getEdition, setEdition } from "../shell/environment";
import { ApiError, getConfig, getSettings, normaliseMeta, putConfig, validateConfig } from "./api";

type Call = { url: string; init?: RequestInit };

function stubFetch(status: number, body: string) {
  const calls: Call[] = [];
  vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
    calls.push({ url, init });
    return new Response(body, { status });
  });
  return calls;
}

afterEach(() => {
  vi.unstubAllGlobals();
  setEdition("full");
});

describe("route client", () => {
  test("requests carry the scope, the URL-encoded conversation and JSON bodies", async () => {
    const calls = stubFetch(200, "{}");
    await getSettings("a b/c");
    await getConfig("repo", "c1");
    await getConfig("global");
    await validateConfig("global", "a: 1\n", "c1");
    await putConfig("repo", "t", null);
    expect(calls.map((c) => c.url)).toEqual([
      "/api/settings?convo=a%20b%2Fc",
      "/api/config?scope=repo&convo=c1",
      "/api/config?scope=global",
      "/api/config/validate",
      "/api/config",
    ]);
    expect(calls[3]!.init).toMatchObject({ method: "POST", headers: { "content-type": "application/json" } });
    expect(JSON.parse(calls[3]!.init!.body as string)).toEqual({ scope: "global", text: "a: 1\n", convo: "c1" });
    expect(calls[4]!.init!.method).toBe("PUT");
    expect(JSON.parse(calls[4]!.init!.body as string)).toEqual({ scope: "repo", text: "t", base_sha256: null });
  });

  test.each([
    [409, '{"error":"x changed on disk"}', "x changed on disk", { error: "x changed on disk" }],
    [422, "not json", "HTTP 422", {}],
    [500, '["a list"]', "HTTP 500", {}],
  ])("a %i reply is an ApiError", async (status, body, message, parsed) => {
    stubFetch(status, body);
    const e = await getConfig("global").catch((x: unknown) => x);
    expect(e).toBeInstanceOf(ApiError);
    expect(e).toMatchObject({ name: "ApiError", status, message, body: parsed });
  });

  test("the snapshot sets the page's edition", async () => {
    stubFetch(200, JSON.stringify({ boot: { edition: "local" } }));
    await getSettings();
    expect(getEdition()).toBe("local");
  });
});

test("malformed snapshot fields fall back to their empty values", () => {
  const meta = normaliseMeta({
    needs_setup: "yes",
    builtin_tools: ["bash", 3, null],
    mcp_status: [{ name: "a", state: "connected" }, { state: "x" }, "junk"],
    boot: [],
    global_path: 7,
  });
  expect(meta).toMatchObject({
    needs_setup: false,
    builtin_tools: ["bash"],
    mcp_status: [{ name: "a", state: "connected" }],
    tab_names: [],
    global_path: "",
    migrate_error: null,
    boot: {},
  });
  expect(normaliseMeta(null).skills).toEqual([]);
});
