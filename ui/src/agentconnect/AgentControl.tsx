/**
 * Settings › Connect agents: each coding agent's connection state, the plan of a connect
 * shown before anything is written, and connect, update, reconnect and remove.
 */
import { useCallback, useEffect, useState } from "react";
import { copyWithToast } from "../lib/clipboard";
import { inDesktopShell, invokeCommand } from "../native";
import { openLink } from "../shell/links";
import { useProjects } from "../shell/projects";
import { useUi } from "../shell/ui";
import {
  ACTION_LABELS,
  PREVIEW_ROWS,
  badge,
  connectLabel,
  installedSummary,
  needsAgentUpdate,
  planTitle,
  type AgentPlan,
  type AgentRow,
  type SetupOutcome,
} from "./model";

export { installedSummary, needsAgentUpdate } from "./model";

interface ControlStatus {
  config: { enabled: boolean; external: boolean; confirm: string };
  running?: boolean;
  cliPath?: string | null;
  protocolVersion?: number | string;
  terminalTokens?: number;
}

const DEFAULT_STATUS: ControlStatus = { config: { enabled: false, external: false, confirm: "none" } };

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return JSON.stringify(e);
}

const toneColor = { ok: "var(--success, #1a7f37)", warning: "var(--warning, #9a6700)", off: "var(--muted, #777)" } as const;

function PlanView({ plan }: { plan: AgentPlan }) {
  if (plan.blocker) return <p data-testid="agent-plan-blocker" style={{ color: "var(--danger, #cf222e)" }}>{plan.blocker}</p>;
  return (
    <div>
      <ol data-testid="agent-plan-steps" style={{ paddingLeft: 20, margin: "6px 0" }}>
        {plan.steps.map((s, i) => (
          <li key={i} data-step-action={s.action} style={{ marginBottom: 4 }}>
            <strong>{ACTION_LABELS[s.action] ?? s.action}</strong>{" "}
            <code style={{ wordBreak: "break-all" }}>{s.target}</code>
            <div style={{ color: "var(--muted, #666)" }}>{s.what}</div>
          </li>
        ))}
      </ol>
      <div>Then: {plan.restart}</div>
      {plan.notes.map((n, i) => <div key={i} style={{ color: "var(--muted, #666)" }}>{n}</div>)}
      <div>Backups: <code style={{ wordBreak: "break-all" }}>{plan.backups}</code></div>
    </div>
  );
}

interface RowState {
  setupOpen: boolean;
  busy: boolean;
  plan: AgentPlan | null;
  result: SetupOutcome | null;
}

const IDLE: RowState = { setupOpen: false, busy: false, plan: null, result: null };

function AgentRowView({ row, enabled, state, update, reload }: {
  row: AgentRow;
  enabled: boolean;
  state: RowState;
  update: (patch: Partial<RowState>) => void;
  reload: () => Promise<void>;
}) {
  const toast = useUi((s) => s.toast);
  const b = badge(row);
  const label = connectLabel(row);
  const upgrade = needsAgentUpdate(row);
  const summary = installedSummary(row);

  const fail = (e: unknown) => {
    toast(errorText(e), "error");
    update({ busy: false });
  };
  const askPlan = async () => {
    update({ busy: true });
    try {
      const plan = await invokeCommand<AgentPlan>("control_agent_plan", { agent: row.id });
      update({ busy: false, plan });
    } catch (e) {
      fail(e);
    }
  };
  const confirm = async () => {
    update({ busy: true });
    try {
      const result = await invokeCommand<SetupOutcome>("control_agent_setup", { agent: row.id });
      update({ plan: null, result });
      toast(result.message, "success");
      if (result.link) await openLink(result.link, { source: "ui", target: "system" }).catch(() => update({ setupOpen: true }));
    } catch (e) {
      toast(errorText(e), "error");
    }
    update({ busy: false });
    await reload();
  };
  const remove = async () => {
    update({ busy: true, result: null });
    try {
      const message = await invokeCommand<string>("control_agent_remove", { agent: row.id });
      toast(message, "success");
    } catch (e) {
      toast(errorText(e), "error");
    }
    update({ busy: false });
    await reload();
  };

  return (
    <li data-agent-row={row.id} data-connected={row.connected && row.current ? "true" : "false"} aria-busy={state.busy}
      style={{ padding: "8px 0", borderBottom: "1px solid var(--border, #ddd)" }}>
      <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontWeight: 600 }}>{row.name}</div>
          <div title={row.configPath} style={{ color: "var(--muted, #666)", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
            {summary ?? row.configPath}
          </div>
        </div>
        <span data-testid={`agent-badge-${row.id}`} data-tone={b.tone} style={{ color: toneColor[b.tone], fontSize: 12 }}>{b.text}</span>
        <button type="button" onClick={() => update({ setupOpen: !state.setupOpen })}>Setup</button>
        {label && (
          <button type="button" data-testid={`agent-connect-${row.id}`} className={upgrade ? "secondary" : "primary"}
            disabled={!enabled || state.busy || !row.installed || state.plan !== null} onClick={() => void askPlan()}>
            {label}
          </button>
        )}
        {row.connected && (
          <button type="button" data-testid={`agent-remove-${row.id}`} disabled={!enabled || state.busy}
            title={row.managed ? "Undo what kivo installed and restore the backups" : "Remove the kivo entry"}
            onClick={() => void remove()}>
            Remove
          </button>
        )}
      </div>
      {state.plan && (
        <div data-testid="agent-plan" data-plan-agent={row.id} style={{ margin: "8px 0", padding: 8, border: "1px solid var(--border, #ddd)", borderRadius: 6 }}>
          <div style={{ fontWeight: 600 }}>{planTitle(row)}</div>
          <PlanView plan={state.plan} />
          <div style={{ display: "flex", gap: 8, marginTop: 8 }}>
            <button type="button" onClick={() => update({ plan: null })}>Cancel</button>
            <button type="button" data-testid="agent-plan-confirm" className="primary"
              disabled={state.busy || state.plan.blocker !== null} onClick={() => void confirm()}>
              {upgrade ? "Update" : "Connect"}
            </button>
          </div>
        </div>
      )}
      {state.result && state.result.agent === row.id && (
        <div data-testid={`agent-restart-${row.id}`} style={{ marginTop: 4 }}>{state.result.restart}</div>
      )}
      {state.setupOpen && (
        <div data-testid={`agent-setup-${row.id}`} style={{ marginTop: 6 }}>
          <div>{row.snippetHint}</div>
          <pre style={{ maxHeight: 160, overflow: "auto", whiteSpace: "pre-wrap", wordBreak: "break-all" }}>{row.snippet}</pre>
          <button type="button" aria-label={`Copy ${row.name} setup`} onClick={() => void copyWithToast(row.snippet, "Setup copied")}>Copy</button>
        </div>
      )}
    </li>
  );
}

export default function AgentControl() {
  const toast = useUi((s) => s.toast);
  const activeRoot = useProjects((s) => s.activeRoot);
  const [status, setStatus] = useState<ControlStatus>(DEFAULT_STATUS);
  const [rows, setRows] = useState<AgentRow[]>(inDesktopShell ? [] : PREVIEW_ROWS);
  const [rowState, setRowState] = useState<Record<string, RowState>>({});

  const reload = useCallback(async () => {
    if (!inDesktopShell) return;
    try {
      const [s, list] = await Promise.all([
        invokeCommand<ControlStatus>("control_status"),
        invokeCommand<AgentRow[]>("control_agents"),
      ]);
      setStatus(s);
      setRows(list);
    } catch (e) {
      toast(errorText(e), "error");
    }
  }, [toast]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const enabled = inDesktopShell && status.config.enabled;
  const update = (id: string) => (patch: Partial<RowState>) =>
    setRowState((all) => ({ ...all, [id]: { ...IDLE, ...all[id], ...patch } }));

  const setExternal = async (external: boolean) => {
    try {
      setStatus(await invokeCommand<ControlStatus>("control_configure", { patch: { external } }));
    } catch (e) {
      toast(errorText(e), "error");
    }
  };
  const initRepo = async (remove: boolean) => {
    if (!activeRoot) return;
    try {
      const message = await invokeCommand<string>("control_agent_init_repo", { root: activeRoot, remove, dryRun: false });
      toast(message.split("\n")[0] ?? message, "success");
    } catch (e) {
      toast(errorText(e), "error");
    }
  };

  return (
    <section data-settings-section="agentControl" style={{ padding: 16, overflow: "auto", height: "100%" }}>
      <h2 style={{ fontSize: 18, fontWeight: 600 }}>Connect agents</h2>
      <h3 style={{ marginTop: 12, fontWeight: 600 }}>Agents outside kivo</h3>
      <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
        <div style={{ flex: 1 }}>
          <div>Allow agents outside kivo</div>
          <div style={{ color: "var(--muted, #666)" }}>
            {status.config.external
              ? <><span style={{ color: toneColor.ok }}>On</span> — Claude desktop, the Codex app and agents in other terminal apps can connect through the kivo MCP server. Reset access disconnects everything connected so far.</>
              : <>Off — only agents in kivo terminals can control kivo. Connecting an agent below turns this on.</>}
          </div>
        </div>
        <label>
          <input type="checkbox" data-testid="agent-external" aria-label="Allow agents outside kivo" checked={status.config.external}
            disabled={!enabled} onChange={(e) => void setExternal(e.target.checked)} />
        </label>
      </div>
      <ul aria-label="Agents" data-testid="agent-list" style={{ listStyle: "none", padding: 0, marginTop: 12 }}>
        {rows.map((row) => (
          <AgentRowView key={row.id} row={row} enabled={enabled} state={rowState[row.id] ?? IDLE} update={update(row.id)} reload={reload} />
        ))}
      </ul>
      <p style={{ color: "var(--muted, #666)", marginTop: 8 }}>
        Connect shows what it will install first: the kivo MCP server and the kivo skill (Claude Code: the kivo plugin with a hook that prints only inside kivo), through the agent's own mechanism. Backups are kept; Remove restores them. The same from a terminal: <code>kivo agent status | setup | remove</code>.
      </p>
      {activeRoot && (
        <div style={{ marginTop: 12 }}>
          <div>Or add 2 lines to <code>AGENTS.md</code> of this project: “If <code>$KIVO_CLI</code> is set, this repo is open in kivo…”. Harmless for teammates without kivo.</div>
          <div style={{ display: "flex", gap: 8, marginTop: 4 }}>
            <button type="button" disabled={!inDesktopShell} onClick={() => void initRepo(false)}>Add to AGENTS.md</button>
            <button type="button" disabled={!inDesktopShell} onClick={() => void initRepo(true)}>Remove</button>
          </div>
        </div>
      )}
      {inDesktopShell && (
        <p style={{ color: "var(--muted, #666)", marginTop: 12 }}>
          {status.terminalTokens ?? 0} kivo terminal{status.terminalTokens === 1 ? "" : "s"} can reach kivo · protocol v{status.protocolVersion ?? ""}
        </p>
      )}
    </section>
  );
}
