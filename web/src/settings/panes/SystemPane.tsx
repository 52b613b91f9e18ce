// Where the program lives; installing the binary and the start-at-login
// service through the system routes. The same in both scopes.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { useSettingsCtx } from "../context";
import { Card, Pill } from "../controls";
import { installResultText, installRowOf, serviceReportOf, systemFetch, type ServiceReport } from "./systemValues";
import { Button } from "../../ui/Button";
import { Notice } from "../../ui/Notice";

export function SystemPane() {
  const { meta } = useSettingsCtx();
  const [report, setReport] = useState<ServiceReport | null>(null);
  const [installed, setInstalled] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Whether the last service request failed: then there is nothing to wait for.
  const [serviceFailed, setServiceFailed] = useState(false);

  const run = useCallback(async (method: string, path: string, body: unknown, then: (reply: unknown) => void): Promise<boolean> => {
    setBusy(true);
    setError(null);
    try {
      then(await systemFetch(method, path, body));
      return true;
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : "Request failed");
      return false;
    } finally {
      setBusy(false);
    }
  }, []);
  const service = useCallback(
    async (method: string, body?: unknown) =>
      setServiceFailed(!(await run(method, "/api/system/service", body, (r) => setReport(serviceReportOf(r))))),
    [run],
  );
  useEffect(() => {
    void service("GET");
  }, [service]);

  const facts = meta?.facts ?? {};
  const install = installRowOf(facts.install);
  const row = (label: string, value: unknown, extra?: ReactNode) => (
    <div className="flex flex-wrap items-center gap-2 text-sm">
      <span className="w-28 shrink-0 text-zinc-500">{label}</span>
      <code className="text-xs">{typeof value === "string" ? value : ""}</code>
      {extra}
    </div>
  );

  return (
    <div className="flex flex-col gap-4" data-testid="system-pane">
      {error && (
        <Notice tone="error" role="alert">
          {error}
        </Notice>
      )}
      <Card title="Locations">
        {row("Config", meta?.global_path)}
        {row("Repo overlay", meta?.repo_path)}
        {row("Data", facts.data_dir)}
        {row("Binary", facts.exe_path)}
        {install &&
          row(
            "Install to",
            install.target,
            install.badge && <Pill tone={install.badge.tone}>{install.badge.text}</Pill>,
          )}
      </Card>
      <Card title="Install / Update binary">
        <div>
          <Button disabled={busy} onClick={() => void run("POST", "/api/system/install", {}, (r) => setInstalled(installResultText(r)))}>
            Install / Update binary
          </Button>
        </div>
        {installed && <p className="text-sm" data-testid="install-result">{installed}</p>}
      </Card>
      <Card title="Start on boot">
        {report ? (
          <div className="flex flex-col gap-1" data-testid="service-report">
            <div className="flex flex-wrap gap-2">
              <Pill>{report.manager}</Pill>
              <Pill tone={report.installed ? "green" : "neutral"}>{report.installed ? "installed" : "not installed"}</Pill>
              <Pill tone={report.run_state === "running" ? "green" : "neutral"}>{report.run_state}</Pill>
            </div>
            {report.notes.map((n, i) => (
              <p key={i} className="text-xs text-zinc-400">
                {n}
              </p>
            ))}
          </div>
        ) : serviceFailed ? (
          <p className="text-sm text-zinc-500" data-testid="service-unknown">
            The service status could not be read.
          </p>
        ) : (
          <p className="text-sm text-zinc-500">Loading…</p>
        )}
        <div className="flex gap-2">
          <Button disabled={busy} onClick={() => void service("POST", { op: "install" })}>
            Enable at login
          </Button>
          <Button disabled={busy} onClick={() => void service("DELETE")}>
            Disable
          </Button>
          <Button disabled={busy} onClick={() => void service("GET")}>
            Refresh
          </Button>
        </div>
      </Card>
      <Card title="Version">
        <p className="text-sm">Corvane {typeof facts.version === "string" ? facts.version : ""}</p>
      </Card>
    </div>
  );
}
