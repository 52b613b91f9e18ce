import { describe, expect, it } from "vitest";
import { parse } from "yaml";
import {
  MASK,
  agentModel,
  connectConfig,
  finishError,
  initialForm,
  installPathOf,
  installPathText,
  maskedText,
  providerConfig,
  stepProblems,
  stepsFor,
  withProviderType,
  wizardMode,
  type WizardForm,
} from "./wizardModel";

const filled = (over: Partial<WizardForm["provider"]> = {}): WizardForm => {
  const f = initialForm();
  return {
    ...f,
    provider: { ...f.provider, api_key: " sk-secret ", models: [{ name: "anthropic/claude-sonnet-4.5", alias: "sonnet", max_tokens: 8192 }], ...over },
  };
};

describe("mode and steps", () => {
  it.each([
    [{ needs_setup: false }, true, "ready"],
    [{ needs_setup: true }, true, "restart_pending"],
    [{ needs_setup: true, legacy_layout: true }, true, "guided"],
    [{ needs_setup: true }, false, "guided"],
  ])("%j with a file %s → %s", (meta, exists, want) => {
    expect(wizardMode(meta, { path: "/c", exists, text: "", sha256: null })).toBe(want);
  });

  it("the local edition has no web step; connect has its own", () => {
    expect(stepsFor("provider", "full")).toEqual(["welcome", "provider", "agent", "web", "review"]);
    expect(stepsFor("provider", "local")).toEqual(["welcome", "provider", "agent", "review"]);
    expect(stepsFor("connect", "full")).toEqual(["welcome", "connect", "review"]);
  });
});

describe("checks", () => {
  it("openrouter without a key and models shows both problems", () => {
    expect(stepProblems("provider", initialForm(), "")).toEqual(["An API key is required for openrouter.", "Add at least one model."]);
    expect(stepProblems("provider", { ...filled(), provider: { ...filled().provider, type: "ollama", api_key: undefined } }, "")).toEqual([]);
  });

  it("a LAN bind needs a token", () => {
    const lan = { ...initialForm(), web: { access: "lan" as const, token: "  " } };
    expect(stepProblems("web", lan, "")).toEqual(["A LAN bind requires a token — generate one, or switch back to local only."]);
    expect(stepProblems("web", { ...lan, web: { access: "lan", token: "abc" } }, "")).toEqual([]);
  });

  it("connect needs a link that parses", () => {
    expect(stepProblems("connect", initialForm(), "http://h/?token=x")).toEqual(["Not a pairing link — expected https://host:port/?token=…"]);
    expect(stepProblems("connect", initialForm(), "https://h:1/?token=x")).toEqual([]);
  });

  it("a type change renames a provider that still carries the old type and sets the base URL", () => {
    const ollama = withProviderType(initialForm(), "ollama");
    expect(ollama.provider).toMatchObject({ type: "ollama", name: "ollama", base_url: "http://127.0.0.1:11434" });
    const custom = withProviderType({ ...ollama, provider: { ...ollama.provider, name: "mine" } }, "openrouter");
    expect(custom.provider).toMatchObject({ type: "openrouter", name: "mine", base_url: undefined });
  });

  it("an agent model no longer declared falls back to the first alias", () => {
    const f = filled({ models: [{ name: "a", alias: "first", max_tokens: 1 }, { name: "b", alias: "second", max_tokens: 1 }] });
    expect(agentModel({ ...f, agent: { ...f.agent, model: "second" } })).toBe("second");
    expect(agentModel({ ...f, agent: { ...f.agent, model: "removed" } })).toBe("first");
    expect(agentModel(initialForm())).toBe("");
  });
});

describe("written configuration", () => {
  it("provider path, full edition, LAN with token, persona and helper", () => {
    const f = filled({ base_url: "https://ignored.example" });
    const form: WizardForm = { ...f, agent: { model: "gone", persona: "Be brief.", subagents: true }, web: { access: "lan", token: " tok " } };
    const written = providerConfig(form, "full");
    expect(written.text).toBe(
      [
        "providers:",
        "  - name: openrouter",
        "    type: openrouter",
        "    api_key: sk-secret",
        "    models:",
        "      - name: anthropic/claude-sonnet-4.5",
        "        alias: sonnet",
        "        max_tokens: 8192",
        "mcps: []",
        "profiles:",
        "  default:",
        "    agents:",
        "      main:",
        "        model: sonnet",
        "        persona: Be brief.",
        "        subagents:",
        "          helper:",
        "            prompt: Take focused sub-tasks and report back.",
        "general:",
        "  web:",
        "    bind: 0.0.0.0:7823",
        "    token: tok",
        "",
      ].join("\n"),
    );
  });

  it("local edition: no general block, the phone's profile name, base URL kept for other types", () => {
    const f = withProviderType(filled(), "ollama");
    const value = parse(providerConfig({ ...f, web: { access: "lan", token: "t" } }, "local").text);
    expect(value.general).toBeUndefined();
    expect(Object.keys(value.profiles)).toEqual(["On this phone"]);
    expect(value.providers[0].base_url).toBe("http://127.0.0.1:11434");
  });

  it("connect path writes only the remote profile", () => {
    const written = connectConfig("https://box.lan:7823/?token=a%26b&ca=sha256:ff&profile=dev%20box")!;
    expect(parse(written.text)).toEqual({
      profiles: { "dev box on box.lan": { remote: { url: "https://box.lan:7823", token: "a&b", profile: "dev box", ca: "sha256:ff" } } },
    });
    expect(connectConfig("nope")).toBeNull();
  });
});

describe("review never shows a secret", () => {
  it.each([
    ["a plain key", "sk-123", "t0k"],
    ["a key the writer quotes and escapes", 'k: "x" #y', "tok with  spaces"],
    ["a long key with blanks the writer could fold", `${"word ".repeat(40)}end`, "t"],
    ["a key that is also a model name", "sonnet", "lan-token"],
  ])("%s", (_, key, token) => {
    const f = filled({ api_key: key });
    const written = providerConfig({ ...f, web: { access: "lan", token } }, "full");
    const shown = maskedText(written);
    for (const secret of [key, token]) expect(shown).not.toContain(secret.trim());
    expect(shown).toContain(MASK);
    // The written text itself keeps the real values.
    const value = parse(written.text);
    expect(value.providers[0].api_key).toBe(key.trim());
    expect(value.general.web.token).toBe(token.trim());
  });

  it("the remote token", () => {
    const written = connectConfig("https://h:1/?token=remote-secret")!;
    expect(maskedText(written)).not.toContain("remote-secret");
  });

  it("without secrets the text is shown as written", () => {
    const written = providerConfig(withProviderType(filled({ api_key: "" }), "ollama"), "full");
    expect(maskedText(written)).toBe(written.text);
  });
});

describe("finish errors", () => {
  it("a refused save lists the server's problems", () => {
    const e = Object.assign(new Error("config is not valid"), { body: { errors: [{ message: "no models" }, { message: "bad alias" }, 3] } });
    expect(finishError(e)).toBe("config is not valid: no models; bad alias");
    expect(finishError(new Error("HTTP 500"))).toBe("HTTP 500");
  });
});

describe("PATH fact", () => {
  it.each([
    [{ target: "/h/.local/bin/corvane", path: { status: "on_path" } }, "on PATH"],
    [{ path: { status: "shadowed", by: "/usr/bin/corvane" } }, "shadowed by /usr/bin/corvane"],
    [{ path: { status: "absent", hint: "Add it" } }, "not on PATH — Add it"],
    [{ path: { status: "absent" } }, "not on PATH"],
    [{ path: { status: "shadowed" } }, "unknown"],
    [{ path: null }, "unknown"],
    [null, "unknown"],
  ])("%j → %s", (install, want) => {
    expect(installPathText(installPathOf(install))).toBe(want);
  });
});
