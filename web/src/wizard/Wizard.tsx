// The first-run wizard: one provider, its models and an agent for this
// device, or one remote profile for a server the user already runs; writes
// the global configuration and says how to get it loaded.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { parse } from "yaml";
import { MOBILE_RESTART_URL, requestDesktopRestart, scanQrCode, shellKind } from "../shell";
import { pageBackStack } from "../pickers/backStack";
import { generateToken } from "../settings/panes/generalValues";
import { PERSONA_PRESETS } from "../settings/profileModel";
import { MODEL_PRESETS, type ProviderType } from "../settings/providerData";
import { putConfig, type SaveReply } from "../settings/api";
import {
  HELPER_PROMPT,
  LEGACY,
  PROVIDER_TYPES,
  STEP_TITLES,
  agentModel,
  connectConfig,
  editionOf,
  finishError,
  initialForm,
  installPathOf,
  installPathText,
  maskedText,
  profileNameFor,
  providerConfig,
  stepProblems,
  stepsFor,
  withProviderType,
  wizardMode,
  type GlobalConfigText,
  type Step,
  type WizardForm,
  type WizardMeta,
  type WizardPath,
  type WrittenConfig,
} from "./wizardModel";
import { Icon } from "../ui/Icon";

export interface WizardProps {
  meta: WizardMeta;
  global: GlobalConfigText;
  onClose?: () => void;
}

export const DISCARD_QUESTION = "Close the setup and discard what you have entered?";

const input = "w-full rounded border border-zinc-700 bg-zinc-900 px-2 py-1.5 text-sm disabled:opacity-50";
const button = "rounded px-3 py-1.5 text-sm bg-zinc-800 hover:bg-zinc-700 disabled:opacity-40";
const primary = "rounded px-3 py-1.5 text-sm bg-sky-700 hover:bg-sky-600 text-white disabled:opacity-40";

export function Wizard({ meta, global, onClose }: WizardProps) {
  const edition = editionOf(meta);
  const shell = shellKind();
  const [form, setForm] = useState<WizardForm>(initialForm);
  const [path, setPath] = useState<WizardPath>("provider");
  const [link, setLink] = useState("");
  const [step, setStep] = useState<Step>("welcome");
  const [visited, setVisited] = useState<ReadonlySet<Step>>(() => new Set(["welcome"]));
  const [connectError, setConnectError] = useState<string | null>(null);
  const [finishing, setFinishing] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [done, setDone] = useState<{ reply: SaveReply; written: WrittenConfig } | null>(null);

  // Escape closes, but never drops what was typed (an API key included) without asking.
  const typed = link !== "" || JSON.stringify(form) !== JSON.stringify(initialForm());
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || !onClose) return;
      if (typed && !window.confirm(DISCARD_QUESTION)) return;
      onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose, typed]);

  const steps = stepsFor(path, edition);
  const problems = stepProblems(step, form, link);
  const written = useMemo(() => (path === "connect" ? connectConfig(link) : providerConfig(form, edition)), [path, link, form, edition]);

  if (wizardMode(meta, global) === "restart_pending" || done) {
    return <DoneCard meta={meta} global={global} done={done} profileName={profileNameFor(edition)} edition={edition} />;
  }

  const goTo = (s: Step) => {
    setStep(s);
    setVisited((v) => new Set([...v, s]));
  };
  const index = steps.indexOf(step);
  const update = (f: (w: WizardForm) => WizardForm) => setForm(f);

  const finish = async () => {
    if (!written) return;
    setFinishing(true);
    setFailure(null);
    try {
      const reply = await putConfig("global", written.text, global.sha256);
      if (shell === "desktop") requestDesktopRestart();
      else setDone({ reply, written });
    } catch (e) {
      setFailure(finishError(e));
    } finally {
      setFinishing(false);
    }
  };

  const dot = (s: Step) => {
    if (!visited.has(s)) return "border border-zinc-500";
    const ok = stepProblems(s, form, link).length === 0;
    const current = s === step;
    return ok ? (current ? "bg-emerald-300" : "bg-emerald-600") : current ? "bg-red-400" : "bg-red-700";
  };
  const stepButtons = steps.map((s, i) => (
    <button key={s} type="button" disabled={!visited.has(s)} onClick={() => goTo(s)} aria-current={s === step ? "step" : undefined} className="flex items-center gap-2 rounded px-2 py-1 text-left text-sm disabled:opacity-50">
      <span className={`h-2.5 w-2.5 shrink-0 rounded-full ${dot(s)}`} />
      {`${i + 1}. ${STEP_TITLES[s]}`}
    </button>
  ));

  return (
    <div className="fixed inset-0 z-50 flex flex-col bg-zinc-950 text-zinc-200" data-testid="wizard">
      <header className="flex items-baseline gap-3 border-b border-zinc-800 px-4 py-3">
        <h1 className="text-lg font-semibold">Welcome to Corvane</h1>
        <span className="text-sm text-zinc-500">let's get you set up</span>
        <span className="ml-auto text-xs text-zinc-500">Esc to close</span>
      </header>
      <div className="flex gap-1 overflow-x-auto border-b border-zinc-800 px-2 py-1 md:hidden">{stepButtons}</div>
      <div className="flex min-h-0 flex-1">
        <aside className="hidden w-60 shrink-0 flex-col gap-1 border-r border-zinc-800 p-3 md:flex">
          <h2 className="text-xs font-semibold tracking-wide text-zinc-500">Setup</h2>
          {stepButtons}
          <p className="mt-auto text-xs text-zinc-500">green = done · red = needs attention · hollow = pending</p>
        </aside>
        <main className="min-w-0 flex-1 overflow-y-auto p-4">
          {step === "welcome" && (
            <WelcomeStep
              meta={meta}
              edition={edition}
              onProvider={() => {
                setPath("provider");
                goTo("provider");
              }}
              onConnect={() => {
                setPath("connect");
                goTo("connect");
              }}
            />
          )}
          {step === "provider" && <ProviderStep form={form} update={update} edition={edition} problems={problems} />}
          {step === "agent" && <AgentStep form={form} update={update} edition={edition} />}
          {step === "web" && <WebStep form={form} update={update} problems={problems} />}
          {step === "connect" && (
            <ConnectStep
              link={link}
              setLink={(t) => {
                setLink(t);
                setConnectError(null);
              }}
              error={connectError}
              mobile={shell === "mobile"}
              onScanError={setConnectError}
              onContinue={() => {
                const p = stepProblems("connect", form, link);
                if (p.length > 0) setConnectError(p[0]);
                else goTo("review");
              }}
            />
          )}
          {step === "review" && (
            <section>
              <h2 className="text-xl font-semibold">Review</h2>
              <p className="mb-3 text-zinc-400">This is the exact config that will be written.</p>
              {written?.path === "connect" && <p>Server: {written.remote.name}</p>}
              <p className="font-mono text-xs text-zinc-400">{meta.global_path}</p>
              <pre data-testid="wizard-review" className="my-2 overflow-x-auto rounded bg-zinc-900 p-3 font-mono text-xs">
                {written ? maskedText(written) : ""}
              </pre>
              <p className="text-sm text-zinc-400">{shell === "desktop" ? "Finishing restarts Corvane with this config." : "After Finish, restart Corvane to start chatting."}</p>
              {meta.legacy_layout && <p className="text-sm text-amber-400">old file kept as config.yaml.pre-0.24</p>}
              {failure && (
                <p role="alert" className="mt-3 rounded bg-red-950 p-3 text-sm text-red-300">
                  {failure}
                </p>
              )}
            </section>
          )}
        </main>
      </div>
      <footer className="flex items-center gap-2 border-t border-zinc-800 px-4 py-3">
        <button type="button" className={button} disabled={index <= 0} onClick={() => goTo(steps[index - 1])}>
          Back
        </button>
        {path === "provider" && (
          <button type="button" className={button} onClick={() => goTo("review")}>
            Skip to review
          </button>
        )}
        <span className="flex-1" />
        {step !== "connect" && step !== "review" && (
          <button type="button" className={primary} disabled={problems.length > 0} onClick={() => goTo(steps[index + 1])}>
            {step === "provider" && edition === "local" ? "Agree and continue" : "Next"}
          </button>
        )}
        {step === "review" && (
          <button type="button" className={primary} disabled={finishing} onClick={() => void finish()}>
            Finish setup
          </button>
        )}
      </footer>
    </div>
  );
}

function Facts({ rows }: { rows: [string, string | undefined][] }) {
  return (
    <dl className="my-3 rounded bg-zinc-900 p-3 font-mono text-xs">
      {rows.map(([k, v]) => (
        <div key={k}>{`${k} · ${v ?? ""}`}</div>
      ))}
    </dl>
  );
}

function WelcomeStep(p: { meta: WizardMeta; edition: string; onProvider(): void; onConnect(): void }) {
  const f = p.meta.facts ?? {};
  const rows: [string, string | undefined][] = [
    ["OS", f.os],
    ["Binary", f.exe_path],
    ["Config", p.meta.global_path],
    ["Data dir", f.data_dir],
    ["Version", f.version],
  ];
  if (p.edition !== "local") rows.push(["PATH", installPathText(installPathOf(f.install))]);
  return (
    <section>
      <h2 className="text-xl font-semibold">Welcome</h2>
      <p className="text-zinc-400">Point an agent at a provider and it is ready to work — or connect to a Corvane server you already run.</p>
      {p.meta.legacy_layout && (
        <div className="my-3 rounded bg-red-950 p-3 text-sm text-red-200">
          <p className="font-semibold">{LEGACY}</p>
          <pre className="my-2 font-mono text-xs whitespace-pre-wrap">{p.meta.migrate_error}</pre>
          <p>Your config.yaml was not changed. Fix it and restart Corvane to try again, or start fresh — the old file is kept as config.yaml.pre-0.24.</p>
        </div>
      )}
      <Facts rows={rows} />
      <div className="flex flex-wrap gap-2">
        <button type="button" className={primary} onClick={p.onProvider}>
          Set up an AI provider on this device
        </button>
        <button type="button" className={button} onClick={p.onConnect}>
          Connect to my Corvane server
        </button>
      </div>
    </section>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="mb-3 block">
      <span className="mb-1 block text-xs text-zinc-400">{label}</span>
      {children}
    </label>
  );
}

function Problems({ problems }: { problems: string[] }) {
  return problems.length === 0 ? null : (
    <ul className="mt-3 text-sm text-red-400" data-testid="wizard-problems">
      {problems.map((m) => (
        <li key={m}>{m}</li>
      ))}
    </ul>
  );
}

type Update = (f: (w: WizardForm) => WizardForm) => void;

function ProviderStep({ form, update, edition, problems }: { form: WizardForm; update: Update; edition: string; problems: string[] }) {
  const p = form.provider;
  const setProvider = (patch: Partial<WizardForm["provider"]>) => update((w) => ({ ...w, provider: { ...w.provider, ...patch } }));
  const setModel = (i: number, patch: Partial<WizardForm["provider"]["models"][number]>) =>
    setProvider({ models: p.models.map((m, j) => (j === i ? { ...m, ...patch } : m)) });
  const optional = (text: string) => (text === "" ? undefined : text);
  return (
    <section>
      <h2 className="text-xl font-semibold">Provider & model</h2>
      <p className="mb-3 text-zinc-400">Choose a provider, name at least one model, and add its API key.</p>
      {edition === "local" && <p className="mb-3 rounded bg-zinc-900 p-2 text-sm">Your messages are sent to the AI provider you configure, using your own API key.</p>}
      <Field label="Provider type">
        <select className={input} value={p.type} onChange={(e) => update((w) => withProviderType(w, e.target.value as ProviderType))}>
          {PROVIDER_TYPES.map((t) => (
            <option key={t.type} value={t.type}>
              {t.label}
            </option>
          ))}
        </select>
      </Field>
      <Field label="Provider name">
        <input className={input} value={p.name} onChange={(e) => setProvider({ name: e.target.value })} />
      </Field>
      <Field label="Base URL">
        <input
          className={input}
          disabled={p.type === "openrouter"}
          placeholder={p.type === "openrouter" ? "Fixed for OpenRouter." : "http://host:port"}
          value={p.base_url ?? ""}
          onChange={(e) => setProvider({ base_url: optional(e.target.value) })}
        />
      </Field>
      <Field label="API key">
        <input className={input} type="password" autoComplete="off" placeholder="Required for hosted providers." value={p.api_key ?? ""} onChange={(e) => setProvider({ api_key: optional(e.target.value) })} />
      </Field>
      <h3 className="mt-4 mb-2 text-sm font-semibold">Models</h3>
      {p.models.map((m, i) => (
        <div key={i} className="mb-2 grid grid-cols-3 gap-2">
          <Field label={`model ${i + 1}`}>
            <input className={input} placeholder="anthropic/claude-sonnet-4.5" value={m.name} onChange={(e) => setModel(i, { name: e.target.value })} />
          </Field>
          <Field label="alias">
            <input className={input} placeholder="sonnet" value={m.alias} onChange={(e) => setModel(i, { alias: e.target.value })} />
          </Field>
          <Field label="max tokens">
            <input className={input} inputMode="numeric" value={String(m.max_tokens)} onChange={(e) => setModel(i, { max_tokens: Number(e.target.value) || 0 })} />
          </Field>
        </div>
      ))}
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className={button} onClick={() => setProvider({ models: [...p.models, { name: "", alias: "", max_tokens: 4096 }] })}>
          + Add model
        </button>
        <span className="text-xs text-zinc-500">presets:</span>
        {MODEL_PRESETS[p.type].map((m) => (
          <button key={m.alias} type="button" title={m.name} className="rounded-full bg-zinc-800 px-2 py-0.5 text-xs" onClick={() => setProvider({ models: [...p.models, { ...m }] })}>
            {m.alias}
          </button>
        ))}
      </div>
      <Problems problems={problems} />
    </section>
  );
}

function AgentStep({ form, update, edition }: { form: WizardForm; update: Update; edition: string }) {
  const name = profileNameFor(edition === "local" ? "local" : "full");
  const model = agentModel(form);
  const setAgent = (patch: Partial<WizardForm["agent"]>) => update((w) => ({ ...w, agent: { ...w.agent, ...patch } }));
  return (
    <section>
      <h2 className="text-xl font-semibold">Your first agent</h2>
      <p className="text-zinc-400">Every config has a profile and an agent. We generate profile “{name}” with agent “main” for you.</p>
      <p className="my-3 rounded bg-zinc-900 p-2 text-sm">
        Generated: profile {name} › agent main using model {model}. You can add more profiles and agents later in Settings → Profiles.
      </p>
      <Field label="Model">
        <select className={input} value={model} onChange={(e) => setAgent({ model: e.target.value })}>
          {form.provider.models.map((m, i) => (
            <option key={i} value={m.alias}>{`${m.alias} — ${m.name}`}</option>
          ))}
        </select>
      </Field>
      {edition !== "local" && (
        <>
          <h3 className="mt-4 mb-2 text-sm font-semibold">Persona</h3>
          <div className="flex flex-wrap gap-2">
            {PERSONA_PRESETS.map((p) => (
              <button key={p.label} type="button" aria-pressed={form.agent.persona === (p.persona ?? null)} className={form.agent.persona === (p.persona ?? null) ? primary : button} onClick={() => setAgent({ persona: p.persona ?? null })}>
                {p.label}
              </button>
            ))}
          </div>
          <p className="mt-1 text-xs text-zinc-500">
            Built-in omits <code>persona</code> — the built-in persona never drifts into your file.
          </p>
          <h3 className="mt-4 mb-1 text-sm font-semibold">
            Subagents <span className="font-normal text-zinc-500">(optional)</span>
          </h3>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={form.agent.subagents} onChange={(e) => setAgent({ subagents: e.target.checked })} />
            <span>
              On → adds a <code>helper</code> subagent ({HELPER_PROMPT})
            </span>
          </label>
        </>
      )}
    </section>
  );
}

function WebStep({ form, update, problems }: { form: WizardForm; update: Update; problems: string[] }) {
  const setWeb = (patch: Partial<WizardForm["web"]>) => update((w) => ({ ...w, web: { ...w.web, ...patch } }));
  return (
    <section>
      <h2 className="text-xl font-semibold">Web access</h2>
      <p className="mb-3 text-zinc-400">Optional — where Corvane listens.</p>
      <label className="mb-2 flex items-center gap-2">
        <input type="radio" name="access" checked={form.web.access === "local"} onChange={() => setWeb({ access: "local" })} />
        Local only <span className="text-zinc-500">(127.0.0.1:7823)</span>
      </label>
      <label className="mb-2 flex items-center gap-2">
        <input type="radio" name="access" checked={form.web.access === "lan"} onChange={() => setWeb({ access: "lan" })} />
        Reachable from other devices <span className="text-zinc-500">(0.0.0.0:7823)</span>
      </label>
      {form.web.access === "lan" && (
        <div className="flex items-end gap-2">
          <Field label="Token">
            <input className={`${input} font-mono`} placeholder="required for LAN" value={form.web.token ?? ""} onChange={(e) => setWeb({ token: e.target.value === "" ? null : e.target.value })} />
          </Field>
          <button type="button" className={`${button} mb-3`} onClick={() => setWeb({ token: generateToken() })}>
            Generate
          </button>
        </div>
      )}
      <Problems problems={problems} />
    </section>
  );
}

function ConnectStep(p: { link: string; setLink(t: string): void; error: string | null; mobile: boolean; onScanError(m: string): void; onContinue(): void }) {
  const scan = async () => {
    const stack = pageBackStack();
    const r = await scanQrCode({
      pushBackAction: (onBack) => {
        const id = stack.open(onBack);
        return () => stack.closed(id);
      },
    });
    if (r.kind === "ok") p.setLink(r.text);
    else if (r.kind === "failed") p.onScanError(r.message);
  };
  return (
    <section>
      <h2 className="text-xl font-semibold">Connect to my Corvane server</h2>
      <p className="mb-3 text-zinc-400">No provider or API key is needed on this device — the server does the work.</p>
      <Field label="Paste a pairing link (Settings → General → Connect a phone, on the server).">
        <input className={`${input} font-mono`} placeholder="https://host:port/?token=…&ca=sha256:…" value={p.link} onChange={(e) => p.setLink(e.target.value)} />
      </Field>
      <div className="flex gap-2">
        <button type="button" className={primary} onClick={p.onContinue}>
          Continue
        </button>
        {p.mobile && (
          <button type="button" className={button} onClick={() => void scan()}>
            Scan QR
          </button>
        )}
      </div>
      {p.error && <p className="mt-2 text-sm text-red-400">{p.error}</p>}
    </section>
  );
}

function DoneCard(p: { meta: WizardMeta; global: GlobalConfigText; done: { reply: SaveReply; written: WrittenConfig } | null; profileName: string; edition: string }) {
  const w = p.done?.written;
  const provider = w?.path === "provider" ? providerOf(w.text) : null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-zinc-950 text-zinc-200" data-testid="wizard-done">
      <div className="max-w-lg rounded-lg border border-zinc-800 bg-zinc-900 p-6">
        <h1 className="mb-2 text-xl font-semibold text-emerald-400"><Icon name="check" text="✓" /> Config written</h1>
        {p.done && <p>Corvane wrote your config.{p.done.reply.backup !== null ? " A backup was kept." : ""}</p>}
        <p>Restart Corvane to start chatting.</p>
        {shellKind() === "mobile" && p.edition === "local" && (
          <a className="mt-2 inline-block text-sky-400 underline" href={MOBILE_RESTART_URL}>
            Restart now
          </a>
        )}
        <div className="mt-4 font-mono text-xs text-zinc-400">
          <div>Config: {p.global.path}</div>
          {p.done?.reply.backup && <div>Backup: {p.done.reply.backup}</div>}
          {provider && <div>{`Provider: ${provider.name} (${provider.type})`}</div>}
          {provider && <div>{`Agent: ${p.profileName} › main — ${provider.model}`}</div>}
          {w?.path === "connect" && <div>Server: {w.remote.name}</div>}
          <div>Version: {p.meta.facts?.version}</div>
        </div>
      </div>
    </div>
  );
}

// The done card names what was written, read back from the text that went
// to disk.
function providerOf(text: string): { name: string; type: string; model: string } | null {
  try {
    const v = parse(text) as { providers?: { name?: string; type?: string }[]; profiles?: Record<string, { agents?: { main?: { model?: string } } }> };
    const first = v.providers?.[0];
    const profile = Object.values(v.profiles ?? {})[0];
    return { name: first?.name ?? "", type: first?.type ?? "", model: profile?.agents?.main?.model ?? "" };
  } catch {
    return null;
  }
}
