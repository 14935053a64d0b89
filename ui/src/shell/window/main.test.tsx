import { act, cleanup, screen, waitFor } from "@testing-library/react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../native/testing/fakeShell";

// Every root the page makes is unmounted after its test: a root left mounted keeps committing
// from its timers, and a commit that lands after the file's environment is torn down throws
// ("window is not defined") into the run.
const roots = vi.hoisted(() => [] as Root[]);
// Set by a test whose roots never render.
const held = vi.hoisted(() => ({ render: false }));
vi.mock("react-dom/client", async (importOriginal) => {
  const real = await importOriginal<typeof import("react-dom/client")>();
  return {
    ...real,
    createRoot: (...args: Parameters<typeof real.createRoot>) => {
      const root = real.createRoot(...args);
      roots.push(root);
      if (held.render) root.render = () => {};
      return root;
    },
  };
});

beforeEach(() => {
  vi.resetModules();
  document.body.innerHTML = "";
  // The page's idle-time starts (background services, the pull-request notifier) are not what
  // these tests look at; left unrun, no page of an earlier test is still loading modules when
  // the file's environment is torn down.
  Object.assign(window, { requestIdleCallback: () => 0, cancelIdleCallback: () => {} });
});

afterEach(() => {
  held.render = false;
  act(() => {
    for (const root of roots.splice(0)) root.unmount();
  });
  cleanup();
  removeFakeShell();
  document.body.innerHTML = "";
});

// What a fresh desktop back end answers at boot.
function desk(cmd: string): unknown {
  if (cmd === "path_home") return "/home/u";
  if (cmd === "settings_load") return {};
  if (cmd === "secret_list") return [];
  return null;
}

// Each test imports the whole page afresh, which takes seconds on a loaded machine.
const SLOW = { timeout: 10_000 };

type Shell = ReturnType<typeof installFakeShell>;

// The web apps of a window with none installed ask the back end's list once the first screen
// is up (or a few seconds after the start when it never comes). Waiting for that question ends
// the page's late module loading inside the test that began it: a load still running when the
// file's environment is torn down is reported as an unhandled error.
async function webAppsAsked(shell: Shell): Promise<void> {
  await waitFor(() => expect(shell.calls.some((c) => c.cmd === "webapps_list")).toBe(true), SLOW);
}

describe("boot page", { timeout: 40_000 }, () => {
  it("renders the window root with its label and the back end's platform", async () => {
    const shell = installFakeShell({ label: "w2", answer: (cmd) => (cmd === "platform_caps" ? { os: "linux" } : desk(cmd)) });
    document.body.innerHTML = '<div id="root"></div>';
    await import("../../main");
    const root = await screen.findByTestId("kivo-root", undefined, SLOW);
    expect(root.getAttribute("data-window-label")).toBe("w2");
    await waitFor(() => expect(root.getAttribute("data-os")).toBe("linux"), SLOW);
    expect(shell.calls[0]?.cmd).toBe("platform_caps");
    expect(shell.calls.filter((c) => c.cmd === "platform_caps")).toHaveLength(1);
    // The page's late work must end inside this test, not in the next one's shell.
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === "window_quit_ready")).toBe(true), SLOW);
    await webAppsAsked(shell);
  });

  it("takes part in quit rounds once mounted in the desktop shell", async () => {
    const shell = installFakeShell({ answer: desk });
    document.body.innerHTML = '<div id="root"></div>';
    await import("../../main");
    await screen.findByTestId("kivo-root", undefined, SLOW);
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === "window_quit_ready")).toBe(true), SLOW);
    // StrictMode mounts twice; exactly one subscription must survive, so one answer comes.
    await new Promise((resolve) => setTimeout(resolve, 50));
    shell.deliver("app:flush", 9);
    await waitFor(() =>
      expect(shell.calls.filter((c) => c.cmd === "window_flushed")).toEqual([
        { cmd: "window_flushed", args: { round: 9, unsaved: [] } },
      ]),
    );
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(shell.calls.filter((c) => c.cmd === "window_flushed")).toHaveLength(1);
    await webAppsAsked(shell);
  });

  it("shows the welcome screen once the settings are in", async () => {
    const shell = installFakeShell({ answer: desk });
    document.body.innerHTML = '<div id="root"></div>';
    await import("../../main");
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === "window_quit_ready")).toBe(true), SLOW);
    const welcome = await screen.findByTestId("welcome", undefined, SLOW);
    expect(welcome.querySelector("h1")?.textContent).toBe("Think in boards, keep it in your repo");
    expect(document.title).toBe("kivo");
    // The page's timing marks are these four and no others (boards add theirs when one is shown).
    const marks = performance.getEntriesByType("mark").map((m) => m.name).filter((n) => n.startsWith("kivo:"));
    expect([...marks].sort()).toEqual(["kivo:app-render", "kivo:home", "kivo:main", "kivo:session-restored"]);
    await webAppsAsked(shell);
  });

  it("reads the boot's first answers asked with its first message, each once", async () => {
    const shell = installFakeShell({ answer: desk });
    document.body.innerHTML = '<div id="root"></div>';
    await import("../../main");
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === "window_quit_ready")).toBe(true), SLOW);
    const cmds = shell.calls.map((c) => c.cmd);
    expect(cmds.slice(0, 5)).toEqual(["platform_caps", "path_home", "settings_load", "window_init", "ws_load"]);
    for (const cmd of ["path_home", "settings_load", "window_init"]) expect(cmds.filter((c) => c === cmd)).toHaveLength(1);
    await webAppsAsked(shell);
  });

  it("renders the spinner alone first and boots from the root's effect: its marks come main, home, app-render, session-restored", async () => {
    performance.clearMarks();
    const shell = installFakeShell({ answer: desk });
    document.body.innerHTML = '<div id="root"></div>';
    // The root element as it first appears: the settings are loaded by the boot after that
    // render, so it is the spinner alone, without the boot flag.
    const firstSeen: (string | null)[] = [];
    const observer = new MutationObserver(() => {
      const root = document.querySelector('[data-testid="kivo-root"]');
      if (root && !firstSeen.length) firstSeen.push(root.getAttribute("data-booting"));
    });
    observer.observe(document.body, { childList: true, subtree: true });
    try {
      await import("../../main");
      await waitFor(() => expect(shell.calls.some((c) => c.cmd === "window_quit_ready")).toBe(true), SLOW);
    } finally {
      observer.disconnect();
    }
    expect(firstSeen).toEqual([null]);
    expect(document.querySelector("[data-testid=kivo-root] [data-boot-spinner]")).toBeNull();
    const marks = performance.getEntriesByType("mark").filter((m) => m.name.startsWith("kivo:"));
    expect(marks.map((m) => m.name)).toEqual(["kivo:main", "kivo:home", "kivo:app-render", "kivo:session-restored"]);
    expect(shell.calls.filter((c) => c.cmd === "settings_load")).toHaveLength(1);
    await webAppsAsked(shell);
  });

  it("puts the last run's web apps in the dock during its boot, before the workspace is shown", async () => {
    localStorage.setItem("kivo.webapps.dock", JSON.stringify([{ id: "mail", label: "Mail" }]));
    const { appById } = await import("../apps/registry");
    // Whether the dock's entry is there when the root first renders and when the workspace is shown.
    const seen: Record<string, boolean> = {};
    const shell = installFakeShell({
      answer: (cmd) => {
        if (cmd === "ws_show" && !("shown" in seen)) seen.shown = appById("web:mail") !== undefined;
        return desk(cmd);
      },
    });
    document.body.innerHTML = '<div id="root"></div>';
    const observer = new MutationObserver(() => {
      if (!("rendered" in seen) && document.querySelector('[data-testid="kivo-root"]')) seen.rendered = appById("web:mail") !== undefined;
    });
    observer.observe(document.body, { childList: true, subtree: true });
    try {
      await import("../../main");
      await waitFor(() => expect(shell.calls.some((c) => c.cmd === "window_quit_ready")).toBe(true), SLOW);
    } finally {
      observer.disconnect();
      localStorage.clear();
    }
    expect(seen).toEqual({ rendered: false, shown: true });
    await webAppsAsked(shell);
  });

  it("starts the agent layer after the root: its host made at the end of the body before the bridge listens", async () => {
    const shell = installFakeShell({ answer: desk });
    // When the bridge starts listening for agents' calls: what the page holds by then.
    const atBridge: { hosts: string[] }[] = [];
    const { internals } = shell;
    window.__KIVO_INTERNALS__ = Object.freeze({
      ...internals,
      listen: (event: string, handler: Parameters<typeof internals.listen>[1]) => {
        if (event === "control:call")
          atBridge.push({ hosts: [...document.body.children].map((e) => e.id) });
        return internals.listen(event, handler);
      },
    });
    document.body.innerHTML = '<div id="root"></div>';
    await import("../../main");
    await waitFor(() => expect(atBridge).toHaveLength(1), SLOW);
    expect(atBridge[0]!.hosts.at(-1)).toBe("kivo-agent-layer");
    expect(atBridge[0]!.hosts.filter((id) => id === "kivo-agent-layer")).toHaveLength(1);
    expect(atBridge[0]!.hosts[0]).toBe("root");
    await webAppsAsked(shell);
  });

  it("moves the window from its bare page while it boots, and no longer once booted", async () => {
    let release = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    const shell = installFakeShell({ answer: async (cmd) => (cmd === "ws_init" ? gate.then(() => desk(cmd)) : desk(cmd)) });
    document.body.innerHTML = '<div id="root"></div>';
    await import("../../main");
    const root = await screen.findByTestId("kivo-root", undefined, SLOW);
    await waitFor(() => expect(root.getAttribute("data-booting")).toBe("true"), SLOW);
    const press = (target: Element, detail = 1) => {
      target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail, clientX: 100, clientY: 100 }));
      window.dispatchEvent(new MouseEvent("mousemove", { clientX: 110, clientY: 100 }));
      window.dispatchEvent(new MouseEvent("mouseup", { clientX: 110, clientY: 100 }));
    };
    const asked = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).length;
    // The page's background and the spinner itself move the window; a double press maximizes it.
    press(document.body);
    await waitFor(() => expect(asked("plugin:window|start_dragging")).toBe(1));
    press(document.querySelector("[data-boot-spinner]")!.firstElementChild!);
    await waitFor(() => expect(asked("plugin:window|start_dragging")).toBe(2));
    press(document.body, 2);
    await waitFor(() => expect(asked("plugin:window|toggle_maximize")).toBe(1));
    release();
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === "window_quit_ready")).toBe(true), SLOW);
    // Booted, the press on the page is the stage's to take, not the window's at large.
    press(document.body);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(asked("plugin:window|start_dragging")).toBe(2);
    await webAppsAsked(shell);
  });

  it("does not boot before the root has rendered", async () => {
    held.render = true;
    performance.clearMarks();
    const shell = installFakeShell({ answer: desk });
    document.body.innerHTML = '<div id="root"></div>';
    await import("../../main");
    await waitFor(() => expect(performance.getEntriesByName("kivo:home")).toHaveLength(1), SLOW);
    // The root never renders here, so its boot never runs: no workspace is shown.
    await webAppsAsked(shell);
    expect(performance.getEntriesByName("kivo:app-render")).toHaveLength(0);
    expect(performance.getEntriesByName("kivo:session-restored")).toHaveLength(0);
    expect(shell.calls.some((c) => c.cmd === "ws_show")).toBe(false);
  });

  it("reads the settings again when they changed after the early ask", async () => {
    let reads = 0;
    let announce = () => {};
    const shell = installFakeShell({
      answer: (cmd) => {
        if (cmd === "settings_load") return { theme: ++reads === 1 ? "light" : "dark" };
        // The change lands after the early answers left and before the store took them.
        if (cmd === "ws_load" && reads === 1) announce();
        return desk(cmd);
      },
    });
    announce = () => shell.deliver("settings:changed", { settings: { theme: "dark" }, origin: "other" });
    document.body.innerHTML = '<div id="root"></div>';
    await import("../../main");
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === "window_quit_ready")).toBe(true), SLOW);
    expect(shell.calls.filter((c) => c.cmd === "settings_load")).toHaveLength(2);
    const { useSettings } = await import("../stores/settings");
    expect(useSettings.getState().settings.theme).toBe("dark");
    await webAppsAsked(shell);
  });

  it("writes why it cannot start when the system has no home folder", async () => {
    const shell = installFakeShell({ answer: (cmd) => (cmd === "path_home" ? "" : desk(cmd)) });
    document.body.innerHTML = '<div id="root"></div>';
    await import("../../main");
    await waitFor(() => expect(document.getElementById("root")?.textContent).toBe("kivo cannot start: The system reports no home folder"), SLOW);
    // No first screen comes, so the web apps ask on their fallback timer.
    await webAppsAsked(shell);
  });

  it("in a plain browser keeps its workspaces in the preview back end and shows its first one", async () => {
    localStorage.setItem("kivo.preview.webapps", JSON.stringify([{ id: "mail", name: "Mail" }]));
    document.body.innerHTML = '<div id="root"></div>';
    await import("../../main");
    await screen.findByTestId("kivo-root", undefined, SLOW);
    const { backend, currentWindowLabel } = await import("../../native");
    const { useWorkspaces, workspacesApi } = await import("../../workspaces/store");
    await waitFor(() => expect(useWorkspaces.getState().current).not.toBeNull(), SLOW);
    const shown = useWorkspaces.getState().current!;
    const catalog = await backend.kvLoad<{ items: Record<string, { webApps: string[] }>; order: string[] }>("workspaces");
    expect(catalog?.order).toEqual([shown]);
    // The workspace made at the first start holds the apps the web-app preview keeps installed.
    expect(catalog?.items[shown]?.webApps).toEqual(["mail"]);
    // The window is known by the back end's label, which the rest of the page reads its session by.
    expect(currentWindowLabel()).toBe("preview");
    expect(Object.keys(await workspacesApi().presence())).toEqual(["preview"]);
    expect((await workspacesApi().presence()).preview?.shown).toBe(shown);
    const { useWebApps } = await import("../../webapps/store");
    await import("../../webapps/actions");
    await useWebApps.getState().refresh();
    localStorage.clear();
  });

  it("fails without the root element", async () => {
    await expect(import("../../main")).rejects.toThrow("Missing #root element");
    // Outside the desktop shell the web apps start at once (their store loads the browser's
    // modules, then reads the list): the test ends with that start, not before it.
    const { useWebApps } = await import("../../webapps/store");
    await import("../../webapps/actions");
    await useWebApps.getState().refresh();
  });
});
