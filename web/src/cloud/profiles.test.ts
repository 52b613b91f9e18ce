import { describe, expect, test } from "vitest";
import { askedDevices, DeviceProfiles, type DeviceProfilesResult, type ProfilesDeps } from "./profiles";
import type { CloudDevice } from "./store";

const dev = (id: string, slug: string, online: boolean | null, self = false): CloudDevice => ({ id, name: slug, platform: "1", online, slug, self });
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
const settle = () => new Promise((r) => setTimeout(r, 0));

// Timers the test fires by hand, and a server that answers per device.
function fakeDeps(answer: (id: string) => Response | Promise<Response>) {
  const timers: { fn: () => void; ms: number; cleared: boolean }[] = [];
  const asked: string[] = [];
  const deps: ProfilesDeps = {
    fetch: (async (input: RequestInfo | URL) => {
      const id = String(input).split("/")[4];
      asked.push(id);
      return answer(id);
    }) as typeof fetch,
    setTimeout: (fn, ms) => {
      const t = { fn, ms, cleared: false };
      timers.push(t);
      return t;
    },
    clearTimeout: (t) => {
      if (t) (t as { cleared: boolean }).cleared = true;
    },
  };
  const fire = async () => {
    const due = timers.filter((t) => !t.cleared).pop();
    if (!due) throw new Error("no timer");
    due.cleared = true;
    due.fn();
    await settle();
    return due.ms;
  };
  return { deps, asked, timers, fire };
}

describe("DeviceProfiles", () => {
  test("asks only other devices that may be online", () => {
    const devices = [dev("a", "me", true, true), dev("b", "desk", false), dev("c", "tab", null), dev("d", "pi", true)];
    expect(askedDevices(devices).map((d) => d.id)).toEqual(["c", "d"]);
  });

  test("one device failing: the other's rows come, the failing one is retried with a doubling delay", async () => {
    let deskUp = false;
    const { deps, asked, fire } = fakeDeps((id) =>
      id === "b"
        ? json(200, { profiles: [{ name: "work", color: "teal" }, { name: 5 }, "x", { name: "home" }] })
        : deskUp
          ? json(200, { profiles: [{ name: "ops" }] })
          : json(502, { error: "offline" }),
    );
    const seen: DeviceProfilesResult[] = [];
    new DeviceProfiles([dev("b", "tab", true), dev("c", "desk", null)], (r) => seen.push(r), deps);
    expect(seen[0]).toEqual({ ready: false, rows: [] });
    await settle();
    const last = () => seen[seen.length - 1];
    expect(last()).toEqual({
      ready: true,
      rows: [
        { name: "work@tab", origin: "remote", overrides_global: false, agents: [], machine: "tab", color: "teal" },
        { name: "home@tab", origin: "remote", overrides_global: false, agents: [], machine: "tab" },
      ],
    });
    const delays = [];
    for (let i = 0; i < 6; i++) delays.push(await fire());
    expect(delays).toEqual([2000, 4000, 8000, 16000, 30000, 30000]);
    deskUp = true;
    await fire();
    expect(last().rows.map((r) => r.name)).toEqual(["work@tab", "home@tab", "ops@desk"]);
    expect(asked.filter((id) => id === "c")).toHaveLength(8);
  });

  test("visible again: failed devices are asked at once with the delay reset; an ended round asks nothing", async () => {
    const { deps, asked, timers, fire } = fakeDeps(() => json(500, {}));
    const round = new DeviceProfiles([dev("c", "desk", null)], () => undefined, deps);
    await settle();
    await fire(); // 2000
    round.retryFailed();
    await settle();
    expect(asked).toHaveLength(3);
    expect(await fire()).toBe(2000);
    round.end();
    expect(timers.every((t) => t.cleared)).toBe(true);
  });

  test("no device: ready at once with no rows", () => {
    const { deps, asked } = fakeDeps(() => json(200, {}));
    const seen: DeviceProfilesResult[] = [];
    new DeviceProfiles([], (r) => seen.push(r), deps);
    expect(seen).toEqual([{ ready: true, rows: [] }]);
    expect(asked).toEqual([]);
  });
});
