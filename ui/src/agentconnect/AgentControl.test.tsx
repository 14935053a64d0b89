import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../native/testing/fakeShell";
import { PREVIEW_ROWS, type AgentRow } from "./model";

const codex: AgentRow = { ...PREVIEW_ROWS[1]!, installed: true, connected: true, current: true, managed: false, skill: false, via: "mcp" };
const claude: AgentRow = { ...PREVIEW_ROWS[0]!, installed: true };

const status = (extra: Record<string, unknown> = {}) => ({
  config: { enabled: true, external: false, confirm: "none" },
  running: true,
  endpoint: "/run/user/1/kivo/control.sock",
  error: null,
  configNotice: null,
  cliPath: "/home/u/.local/share/kivo/bin/kivo",
  protocolVersion: 3,
  terminalTokens: 1,
  paused: null,
  ...extra,
});

async function open(answer: (cmd: string, args: any) => unknown, root: string | null = "/home/u/proj") {
  const shell = installFakeShell({ label: "main", answer });
  const projects = await import("../shell/stores/projects");
  if (root) projects.useProjects.setState({ items: { [root]: { root, name: "proj" } } as never, order: [root], activeRoot: root });
  const ui = await import("../shell/stores/ui");
  const bridge = await import("./bridge");
  const store = await import("../agents/store");
  const { default: AgentControl } = await (await import("./area")).loadAgentControlSection();
  render(<AgentControl />);
  return { shell, ui, bridge, store };
}

function desk(extra: Record<string, unknown> = {}) {
  return (cmd: string): unknown => {
    if (cmd === "control_status") return status(extra);
    if (cmd === "control_agents") return [claude, codex];
    if (cmd === "control_audit") return [];
    if (cmd === "control_configure") return status({ ...extra, config: { enabled: true, external: true, confirm: "none" } });
    if (cmd === "control_pause") return { by: "user", who: "You", at: 1 };
    if (cmd === "control_agent_plan") return { agent: "codex", name: "Codex (CLI and app)", mode: "mcp", steps: [{ action: "write", target: "~/.codex/config.toml", what: "adds kivo" }], notes: [], restart: "Restart Codex.", backups: "/b", blocker: null };
    return null;
  };
}

beforeEach(() => vi.resetModules());
afterEach(async () => {
  // The screen loads the action catalogue when it mounts; a test that ends first lets that
  // load finish inside its environment.
  await (await import("../agents")).catalogReady().catch(() => undefined);
  cleanup();
  removeFakeShell();
});

describe("the connection screen in the desktop app", () => {
  it("shows the status, stores the rows for the terminal app and offers an update of a bare entry", async () => {
    const { shell, bridge } = await open(desk());
    await screen.findByText("Running · /run/user/1/kivo/control.sock");
    expect(screen.getByTestId("agent-tokens").textContent).toBe("1 kivo terminal can reach kivo · protocol v3");
    expect(screen.getByTestId("agent-intro").textContent).toMatch(/\(\d+ actions\)/);
    expect(bridge.useAgentBridge.getState().agents.map((r) => r.id)).toEqual(["claude-code", "codex"]);
    expect(shell.calls.find((c) => c.cmd === "control_audit")?.args).toEqual({ limit: 2000 });

    fireEvent.click(screen.getByTestId("agent-connect-codex"));
    expect((await screen.findByTestId("agent-plan")).textContent).toContain("Update Codex (CLI and app): this is what will be written again");
    expect(screen.getByTestId("agent-plan-confirm").textContent).toBe("Update");

    // Reset access waits for agents outside kivo to be allowed.
    expect((screen.getByTestId("agent-reset-access") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("switch", { name: "Allow agents outside kivo" }));
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "control_configure")?.args).toEqual({ patch: { external: true } }));
    await waitFor(() => expect((screen.getByTestId("agent-reset-access") as HTMLButtonElement).disabled).toBe(false));

    fireEvent.change(screen.getByRole("combobox", { name: "Ask before" }), { target: { value: "changes" } });
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "control_configure").at(-1)?.args).toEqual({ patch: { confirm: "changes" } }));
  });

  it("pauses every agent and then offers to resume", async () => {
    const { shell } = await open(desk());
    const button = await screen.findByTestId("agent-pause");
    expect(button.textContent).toBe("Pause all agents");
    fireEvent.click(button);
    await waitFor(() => expect(screen.getByTestId("agent-pause").textContent).toBe("Resume agents"));
    expect(shell.calls.find((c) => c.cmd === "control_pause")?.args).toEqual({ paused: true });
    expect(screen.getByText("Paused: every agent call is refused until you resume.")).toBeTruthy();
  });

  it("says why it could not read the settings", async () => {
    const { ui } = await open((cmd) => {
      if (cmd === "control_agents") throw new Error("manifest is damaged");
      return desk()(cmd);
    });
    await waitFor(() => expect(ui.useUi.getState().toasts.map((t) => t.message)).toContain("Couldn't read agent settings: manifest is damaged"));
  });

  it("without a project, the orchestrators wait and the project note is not offered", async () => {
    await open(desk(), null);
    await screen.findByText("Running · /run/user/1/kivo/control.sock");
    for (const agent of ["claude", "codex", "opencode"]) expect((screen.getByTestId(`orchestrator-${agent}`) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByText("Add to AGENTS.md")).toBeNull();
  });

  // The install link goes to the system's URL opener; when it cannot open it, the manual
  // setup area opens instead. The row rests as soon as the connect answered, whatever the
  // opener is still doing.
  it.each([
    ["cannot open", () => Promise.reject(new Error("no app opens cursor: addresses")), true],
    ["opens", () => Promise.resolve(null), false],
    ["leaves unanswered", () => new Promise(() => undefined), false],
  ])("a connect whose link the system's opener %s", async (_name, opener, setupShown) => {
    const cursor: AgentRow = { ...PREVIEW_ROWS[4]!, installed: true };
    const link = "cursor://anysphere.cursor-deeplink/mcp/install?name=kivo&config=e30";
    let agentLoads = 0;
    const { shell, ui } = await open((cmd, args) => {
      if (cmd === "control_agents") {
        agentLoads += 1;
        return [cursor];
      }
      if (cmd === "control_agent_plan") return { ...(desk()(cmd) as object), agent: "cursor", name: "Cursor" };
      if (cmd === "control_agent_setup")
        return { agent: "cursor", message: "Skill installed. Open the link to let Cursor install the kivo MCP server.", restart: "Cursor loads kivo by itself.", link, first: true };
      if (cmd === "plugin:opener|open_url") {
        expect(args).toEqual({ url: link });
        return opener();
      }
      return desk()(cmd);
    });
    fireEvent.click(await screen.findByTestId("agent-connect-cursor"));
    fireEvent.click(await screen.findByTestId("agent-plan-confirm"));
    await waitFor(() => expect(agentLoads).toBe(2));
    const row = document.querySelector('[data-agent-row="cursor"]')!;
    await waitFor(() => expect(row.getAttribute("aria-busy")).toBe("false"));
    // The link is handed to the opener once; that may come a moment after the row rests.
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "plugin:opener|open_url")).toHaveLength(1));
    expect(ui.useUi.getState().toasts.map((t) => t.message)).toContain("Skill installed. Open the link to let Cursor install the kivo MCP server.");
    expect(screen.getByTestId("agent-restart-cursor").textContent).toContain("Cursor loads kivo by itself.");
    if (setupShown) await screen.findByTestId("agent-setup-cursor");
    else {
      await new Promise((r) => setTimeout(r, 20));
      expect(screen.queryByTestId("agent-setup-cursor")).toBeNull();
    }
    expect((screen.getByTestId("agent-connect-cursor") as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    [0, "0 kivo terminals can reach kivo · protocol v3"],
    [2, "2 kivo terminals can reach kivo · protocol v3"],
  ])("counts %i terminals in the plural", async (tokens, line) => {
    await open(desk({ terminalTokens: tokens }));
    await waitFor(() => expect(screen.getByTestId("agent-tokens").textContent).toBe(line));
  });
});
