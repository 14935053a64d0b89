/**
 * Settings › Connect agents: each coding agent's connection state, the plan of a connect
 * shown before anything is written, and connect, update, reconnect and remove.
 */
import { formatKeysInText } from "../lib/shortcut";
import { useCallback, useEffect, useState } from "react";
import { catalogReady } from "../agents";
import type { AgentSettingsParts, AuditRecord, StatusMark } from "../agents";
import type { ComponentType } from "react";
import { copyWithToast } from "../shell/clipboard";
import { Button, Switch } from "../lib/primitives";
import { Select, SettingsRow } from "../lib/SettingsRow";
import { backend, inDesktopShell, invokeCommand } from "../native";
import { hook } from "../shell/commands/hooks";
import { useProjects } from "../shell/stores/projects";
import { useUi } from "../shell/stores/ui";
import { handToAgent, markToured, startOrchestrator, tourPrompt, useAgentBridge, type TerminalAgent } from "./bridge";
import {
  ACTION_LABELS,
  instructionsText,
  tokensLine,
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
export { startOrchestrator } from "./bridge";

/** The actions the control core answers itself, without a window; agents see them beside the interface's. */
const NATIVE_ACTIONS = [
  "app.info",
  "app.updates",
  "app.windows",
  "control.audit",
  "activity.list",
  "activity.pause",
  "activity.resume",
  "control.whoami",
] as const;

interface ControlStatus {
  config: { enabled: boolean; external: boolean; confirm: string };
  running?: boolean;
  endpoint?: string | null;
  error?: string | null;
  configNotice?: string | null;
  cliPath?: string | null;
  protocolVersion?: number | string;
  terminalTokens?: number;
  paused?: { by: string; who: string; at: number } | null;
}

const DEFAULT_STATUS: ControlStatus = { config: { enabled: false, external: false, confirm: "none" } };

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return JSON.stringify(e);
}

// The theme's colour tokens, as the rest of the interface uses them.
const TONE_CLASS = { ok: "text-success", warning: "text-warning", off: "text-muted" } as const;

function PlanView({ plan }: { plan: AgentPlan }) {
  if (plan.blocker) return <p data-testid="agent-plan-blocker" className="text-danger">{plan.blocker}</p>;
  return (
    <div>
      <ol data-testid="agent-plan-steps" className="my-1.5 list-decimal pl-5">
        {plan.steps.map((s, i) => (
          <li key={i} data-step-action={s.action} style={{ marginBottom: 4 }}>
            <strong>{ACTION_LABELS[s.action] ?? s.action}</strong>{" "}
            <code style={{ wordBreak: "break-all" }}>{s.target}</code>
            <div className="text-muted">{s.what}</div>
          </li>
        ))}
      </ol>
      <div>Then: {plan.restart}</div>
      {plan.notes.map((n, i) => <div key={i} className="text-muted">{n}</div>)}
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

const TOUR_AGENTS = new Set(["claude-code", "codex", "opencode"]);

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
      // Straight to the system's URL opener: the link router asks first and reports its own
      // failures, so it would neither say when the link did not open nor let the row rest.
      // The row is done once the connect answered; the link opens on its own time.
      if (result.link) void backend.openUrl(result.link).catch(() => update({ setupOpen: true }));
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
      className="border-b border-line py-2">
      {/* The buttons go under the name when the view is narrow; the name itself is never broken up. */}
      <div style={{ display: "flex", flexWrap: "wrap", gap: 8, alignItems: "center" }}>
        <div style={{ flex: "1 1 12rem", minWidth: 0 }}>
          <div style={{ fontWeight: 600 }}>{row.name}</div>
          <div title={row.configPath} className="truncate text-muted">
            {summary ?? row.configPath}
          </div>
        </div>
        <span data-testid={`agent-badge-${row.id}`} data-tone={b.tone} className={`text-xs font-medium ${TONE_CLASS[b.tone]}`}>{b.text}</span>
        <Button size="sm" aria-expanded={state.setupOpen} onClick={() => update({ setupOpen: !state.setupOpen })}>Setup</Button>
        {label && (
          <Button size="sm" data-testid={`agent-connect-${row.id}`} variant={upgrade ? "secondary" : "primary"}
            disabled={!enabled || state.busy || !row.installed || state.plan !== null} onClick={() => void askPlan()}>
            {label}
          </Button>
        )}
        {row.connected && (
          <Button size="sm" data-testid={`agent-remove-${row.id}`} disabled={!enabled || state.busy}
            title={row.managed ? "Undo what kivo installed and restore the backups" : "Remove the kivo entry"}
            onClick={() => void remove()}>
            Remove
          </Button>
        )}
      </div>
      {state.plan && (
        <div data-testid="agent-plan" data-plan-agent={row.id} className="my-2 rounded-md border border-line p-2">
          <div style={{ fontWeight: 600 }}>{planTitle(row)}</div>
          <PlanView plan={state.plan} />
          <div style={{ display: "flex", gap: 8, marginTop: 8 }}>
            <Button size="sm" onClick={() => update({ plan: null })}>Cancel</Button>
            <Button size="sm" variant="primary" data-testid="agent-plan-confirm"
              disabled={state.busy || state.plan.blocker !== null} onClick={() => void confirm()}>
              {upgrade ? "Update" : "Connect"}
            </Button>
          </div>
        </div>
      )}
      {state.result && state.result.agent === row.id && (
        <div data-testid={`agent-restart-${row.id}`} style={{ marginTop: 4 }}>
          {state.result.restart}
          {state.result.first && TOUR_AGENTS.has(row.id) && (
            <Button size="sm" className="ml-2" data-testid={`agent-tour-${row.id}`} onClick={() => {
              markToured();
              void handToAgent({ title: "kivo tour", prompt: tourPrompt() });
            }}>Start the 30-second tour</Button>
          )}
        </div>
      )}
      {state.setupOpen && (
        <div data-testid={`agent-setup-${row.id}`} style={{ marginTop: 6 }}>
          <div>{row.snippetHint}</div>
          <pre style={{ maxHeight: 160, overflow: "auto", whiteSpace: "pre-wrap", wordBreak: "break-all" }}>{row.snippet}</pre>
          <Button size="sm" aria-label={`Copy ${row.name} setup`} onClick={() => void copyWithToast(row.snippet, "Setup copied")}>Copy</Button>
        </div>
      )}
    </li>
  );
}

const ORCHESTRATORS: readonly { agent: TerminalAgent; label: string }[] = [
  { agent: "claude", label: "Claude Code" },
  { agent: "codex", label: "Codex" },
  { agent: "opencode", label: "OpenCode" },
];

const CONFIRM_OPTIONS = [
  { value: "none", label: "Nothing" },
  { value: "external", label: "Risky things (leave this computer, can't be undone, run commands)" },
  { value: "changes", label: "Any change" },
] as const;

function Heading({ children }: { children: string }) {
  return <h3 className="mt-5 mb-1 text-xs font-semibold uppercase tracking-wide text-muted">{children}</h3>;
}

function PauseIcon() {
  return <svg width={14} height={14} viewBox="0 0 24 24" aria-hidden fill="currentColor"><rect x="6" y="5" width="4" height="14" rx="1" /><rect x="14" y="5" width="4" height="14" rx="1" /></svg>;
}
function PlayIcon() {
  return <svg width={14} height={14} viewBox="0 0 24 24" aria-hidden fill="currentColor"><path d="M7 5v14l12-7z" /></svg>;
}

/** The page, drawn from the agent layer's own store, which loads with the page and not with the window. */
export function agentControlPage(parts: AgentSettingsParts): ComponentType {
  return function AgentControl() {
    return <AgentControlPage parts={parts} />;
  };
}

function AgentControlPage({ parts }: { parts: AgentSettingsParts }) {
  const { useAgentUi, listActions, setAgentsPaused } = parts;
  const toast = useUi((s) => s.toast);
  const activeRoot = useProjects((s) => s.activeRoot);
  const paused = useAgentUi((s) => s.paused);
  const [status, setStatus] = useState<ControlStatus>(DEFAULT_STATUS);
  const [rows, setRows] = useState<AgentRow[]>(inDesktopShell ? [] : PREVIEW_ROWS);
  const [rowState, setRowState] = useState<Record<string, RowState>>({});
  const [uiActions, setUiActions] = useState(0);

  // A status answer may be older than a change announced while it was on its way: the policy
  // the bridge applies keeps the announced one.
  const keepStatus = useCallback((s: ControlStatus, mark: StatusMark) => {
    setStatus(s);
    useAgentUi.getState().applyStatus(mark, { config: s.config, paused: s.paused });
  }, []);

  const reload = useCallback(async () => {
    if (!inDesktopShell) return;
    try {
      const mark = useAgentUi.getState().statusMark();
      const [s, list, audit] = await Promise.all([
        invokeCommand<ControlStatus>("control_status"),
        invokeCommand<AgentRow[]>("control_agents"),
        invokeCommand<AuditRecord[]>("control_audit", { limit: 2000 }),
      ]);
      keepStatus(s, mark);
      setRows(list);
      useAgentBridge.getState().setAgents(list);
      if (Array.isArray(audit)) useAgentUi.setState({ audit });
    } catch (e) {
      toast(`Couldn't read agent settings: ${errorText(e)}`, "error");
    }
  }, [toast, keepStatus]);

  useEffect(() => {
    void catalogReady().then(() => setUiActions(listActions().length));
    void reload();
  }, [reload]);

  const enabled = inDesktopShell && status.config.enabled;
  const update = (id: string) => (patch: Partial<RowState>) =>
    setRowState((all) => ({ ...all, [id]: { ...IDLE, ...all[id], ...patch } }));

  const configure = async (patch: Partial<ControlStatus["config"]>) => {
    if (!inDesktopShell) {
      toast("Agent control works in the kivo desktop app", "info");
      return;
    }
    try {
      const mark = useAgentUi.getState().statusMark();
      keepStatus(await invokeCommand<ControlStatus>("control_configure", { patch }), mark);
    } catch (e) {
      toast(errorText(e), "error");
    }
  };
  const resetAccess = async () => {
    try {
      const mark = useAgentUi.getState().statusMark();
      keepStatus(await invokeCommand<ControlStatus>("control_rotate"), mark);
      toast("Access reset: agents outside kivo reconnect on their next call", "success");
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

  const enableHint = !inDesktopShell
    ? "Browser preview: agent control runs in the kivo desktop app."
    : status.running
      ? <span className="break-all">{`Running · ${status.endpoint ?? ""}`}</span>
      : status.error
        ? <span className="text-danger">{status.error}</span>
        : "Off — agents cannot reach kivo, and kivo terminals get no kivo access.";
  const instructions = instructionsText(status.cliPath);

  return (
    <section data-settings-section="agentControl" className="text-[13px]">
      <p data-testid="agent-intro" className="text-muted">
        AI agents — Claude Code, Codex (CLI and app), OpenCode, Gemini CLI, Cursor, VS Code, Claude desktop — can see and use everything in kivo: projects, terminals, files, boards, git, pull requests, views. They connect through MCP or the <code>kivo</code> command ({uiActions + NATIVE_ACTIONS.length} actions). In a kivo terminal this works with no setup.
      </p>
      {status.configNotice && <div role="alert" className="mt-2 rounded-md border border-warning p-2 text-warning">{status.configNotice}</div>}
      <SettingsRow id="enabled" title="Let AI agents control kivo" hint={enableHint}>
        <Switch label="Let AI agents control kivo" checked={status.config.enabled} disabled={!inDesktopShell} onChange={(on) => void configure({ enabled: on })} />
      </SettingsRow>

      <Heading>Agents in kivo terminals</Heading>
      <SettingsRow id="orchestrator" title="Start an orchestrator"
        hint={<>
          Opens a terminal with the agent already connected to kivo and told it is the orchestrator: ask it to run tasks in other terminals, follow them and report back. Any agent you start in a kivo terminal can also use the kivo command.
          <span className="mt-2 flex flex-wrap gap-2">
            {ORCHESTRATORS.map((o) => (
              <Button key={o.agent} size="sm" data-testid={`orchestrator-${o.agent}`} disabled={!activeRoot || !enabled}
                onClick={() => void startOrchestrator(o.agent)}>{o.label}</Button>
            ))}
          </span>
        </>} />

      <Heading>Agents outside kivo</Heading>
      <SettingsRow id="external" title="Allow agents outside kivo" hint={status.config.external
        ? <><span className="text-success">On</span> — Claude desktop, the Codex app and agents in other terminal apps can connect through the kivo MCP server. Reset access disconnects everything connected so far.</>
        : <>Off — only agents in kivo terminals can control kivo. Connecting an agent below turns this on.</>}>
        <Button size="sm" data-testid="agent-reset-access" disabled={!inDesktopShell || !status.config.external || !status.config.enabled}
          onClick={() => void resetAccess()}>Reset access</Button>
        <span data-testid="agent-external" data-checked={status.config.external ? "true" : "false"}>
          <Switch label="Allow agents outside kivo" checked={status.config.external} disabled={!enabled} onChange={(on) => void configure({ external: on })} />
        </span>
      </SettingsRow>
      <ul aria-label="Agents" data-testid="agent-list" style={{ listStyle: "none", padding: 0, marginTop: 12 }}>
        {rows.map((row) => (
          <AgentRowView key={row.id} row={row} enabled={enabled} state={rowState[row.id] ?? IDLE} update={update(row.id)} reload={reload} />
        ))}
      </ul>
      <p className="mt-2 text-xs text-muted">
        Connect shows what it will install first: the kivo MCP server and the kivo skill (Claude Code: the kivo plugin with a hook that prints only inside kivo), through the agent's own mechanism. Backups are kept; Remove restores them. The same from a terminal: <code>kivo agent status | setup | remove</code>.
      </p>

      <Heading>Safety</Heading>
      <SettingsRow id="confirm" title="Ask before"
        hint="Agents act without asking: everything they do shows in Activity, where you can undo changes. Choose what should wait for your OK instead — a card at the top right that only a click answers, so typing never approves anything. Secrets, these settings, the microphone and kivo's own prompts are never for agents.">
        <Select label="Ask before" disabled={!inDesktopShell} value={(status.config.confirm || "none") as (typeof CONFIRM_OPTIONS)[number]["value"]} options={CONFIRM_OPTIONS}
          onChange={(confirm) => void configure({ confirm })} />
      </SettingsRow>
      <SettingsRow id="pause" title="Pause all agents" hint={paused
        ? "Paused: every agent call is refused until you resume."
        : formatKeysInText("Stops every agent at once: their calls are refused with \"paused by the user\" until you resume. Also in View › Pause All Agents and ⌥⌘.")}>
        <Button size="sm" data-testid="agent-pause" icon={paused ? PlayIcon : PauseIcon} onClick={() => void setAgentsPaused(paused === null)}>
          {paused ? "Resume agents" : "Pause all agents"}
        </Button>
      </SettingsRow>

      <Heading>Instructions for agents</Heading>
      <p className="text-muted">Paste into <code>AGENTS.md</code> / <code>CLAUDE.md</code> or save as a skill, so agents that use the kivo command (not MCP) know it exists.</p>
      {activeRoot && (
        <div data-settings-row="project-note" className="flex flex-wrap items-start justify-between gap-x-6 gap-y-2 py-3">
          <div className="min-w-[min(14rem,100%)] flex-1 basis-56 text-xs text-muted">
            Or add 2 lines to <code>AGENTS.md</code> of this project: “If <code>$KIVO_CLI</code> is set, this repo is open in kivo…”. Harmless for teammates without kivo.
          </div>
          <div className="flex max-w-full shrink-0 flex-wrap items-center gap-2">
            <Button size="sm" disabled={!inDesktopShell} onClick={() => void initRepo(false)}>Add to AGENTS.md</Button>
            <Button size="sm" disabled={!inDesktopShell} onClick={() => void initRepo(true)}>Remove</Button>
          </div>
        </div>
      )}
      <div className="relative mt-2 rounded-md border border-line bg-app">
        <pre data-testid="agent-instructions" className="max-h-56 overflow-auto whitespace-pre-wrap p-2 text-xs">{instructions}</pre>
        <Button size="sm" className="absolute top-1 right-1" aria-label="Copy agent instructions"
          onClick={() => void copyWithToast(instructions, "Instructions copied")}>Copy</Button>
      </div>

      <Heading>Activity</Heading>
      <SettingsRow id="activity" title="What agents did"
        hint="Every agent call and its result, with Undo where it is real, in the Activity panel (the Activity chip in the dock, near Settings).">
        <Button size="sm" data-testid="agent-open-activity" onClick={() => hook("openActivity")?.()}>Open Activity</Button>
      </SettingsRow>

      {inDesktopShell && (
        <p data-testid="agent-tokens" className="mt-3 text-xs text-muted">{tokensLine(status.terminalTokens ?? 0, status.protocolVersion ?? "")}</p>
      )}
    </section>
  );
}
