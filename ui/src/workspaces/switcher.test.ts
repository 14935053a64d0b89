import { beforeEach, describe, expect, it, vi } from "vitest";
import { previewWorkspaces } from "../testing/previewWorkspaces";
import { resetToasts, shownToasts } from "../shell/stores/ui";
import { resetWorkspacesForTests, setWorkspaceSwitcher, setWorkspacesApi, useWorkspaces, type WorkspacesApi } from "./store";
import { filterWorkspaces } from "./components/WorkspaceMenu";
import { forwardedWorkspaceKey, quiesceStage, switcher, switchToNth, workspaceKeyOf } from "./switcher";
import { useWorkspaceUi } from "./look";
import { canvasHooks, initialStage, useStage, useStageDrag, viewsOf } from "../shell/stage";
import { installStageMotion } from "../shell/stage/StageNavigation";
import { installStageLinks } from "../shell/stage/wire";
import { registerBuiltinApps } from "../shell/apps/builtins";

const key = (code: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "shiftKey" | "altKey", boolean>>) => ({
  code,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe("workspace keys", () => {
  it.each([
    ["Ctrl+Shift+2", key("Digit2", { ctrlKey: true, shiftKey: true }), false, 2],
    ["Ctrl+Shift+9 on the keypad is not a workspace key", key("Numpad9", { ctrlKey: true, shiftKey: true }), false, null],
    ["Ctrl+Shift+0", key("Digit0", { ctrlKey: true, shiftKey: true }), false, null],
    ["Ctrl+2", key("Digit2", { ctrlKey: true }), false, null],
    ["Ctrl+Alt+Shift+2", key("Digit2", { ctrlKey: true, shiftKey: true, altKey: true }), false, null],
    ["Ctrl+Meta+Shift+2 off the Mac", key("Digit2", { ctrlKey: true, shiftKey: true, metaKey: true }), false, null],
    ["⌃⌘3 on the Mac", key("Digit3", { ctrlKey: true, metaKey: true }), true, 3],
    ["Ctrl+Shift+3 on the Mac", key("Digit3", { ctrlKey: true, shiftKey: true }), true, null],
  ])("%s gives %s", (_name, e, mac, n) => {
    expect(workspaceKeyOf(e, mac as boolean)).toBe(n);
  });
});

describe("menu filter", () => {
  const defs = {
    a: { name: "Client work", projects: ["/src/invoice-app", "/src/site"] },
    b: { name: "Docs", projects: ["/home/u/notes"] },
    c: { name: "Play", projects: [] },
  };
  it.each([
    ["", ["a", "b", "c"]],
    ["  ", ["a", "b", "c"]],
    ["DOCS", ["b"]],
    ["invoice", ["a"]],
    ["src", []],
    ["a", ["a", "c"]],
    ["zzz", []],
  ])("%j keeps %j", (query, ids) => {
    expect(filterWorkspaces(["a", "b", "c"], defs, query)).toEqual(ids);
  });
});

describe("the stage before a switch", () => {
  it.each([
    ["fit", false],
    ["canvas", true],
  ] as const)("ends a drag in progress, and in the %s mode stops the free layout's work: %s", (mode, quiet) => {
    useStageDrag.setState({ drag: { source: { kind: "app", app: "files" }, zone: null, preview: null, alt: false } });
    let quieted = 0;
    canvasHooks.quiet = () => void (quieted += 1);
    useStage.setState({ mode, canvas: null });
    try {
      quiesceStage();
    } finally {
      delete canvasHooks.quiet;
      useStage.setState({ mode: "fit" });
    }
    expect(useStageDrag.getState().drag).toBeNull();
    expect(quieted).toBe(quiet ? 1 : 0);
  });
});

describe("the reveal glide at a switch", () => {
  it("stops, so the next stage does not keep scrolling toward the old target", () => {
    const frames = new Map<number, FrameRequestCallback>();
    let next = 0;
    const realRaf = window.requestAnimationFrame;
    const realCancel = window.cancelAnimationFrame;
    window.requestAnimationFrame = (cb) => (frames.set(++next, cb), next);
    window.cancelAnimationFrame = (n) => void frames.delete(n);
    let now = 1000;
    const clock = vi.spyOn(performance, "now").mockImplementation(() => now);
    registerBuiltinApps();
    installStageLinks();
    const uninstall = installStageMotion();
    const runFrames = () => {
      for (const [n, cb] of [...frames]) {
        frames.delete(n);
        cb(now);
      }
    };
    try {
      useStage.getState().replaceAll(initialStage({ x: 64, y: 10, w: 1366, h: 880 }));
      useStage.getState().setMode("scroll");
      for (let i = 0; i < 3; i++) useStage.getState().split("right", viewsOf(useStage.getState().tree).at(-1));
      useStage.getState().scrollTo({ x: 0, y: 0 });
      useStage.getState().reveal(viewsOf(useStage.getState().tree).at(-1)!);
      now += 40;
      runFrames();
      const during = useStage.getState().scroll.x;
      expect(during).toBeGreaterThan(0);
      quiesceStage();
      // The switch puts the new workspace's stage where its own scroll was.
      useStage.getState().scrollTo({ x: 0, y: 0 });
      now += 200;
      runFrames();
      expect(useStage.getState().scroll).toEqual({ x: 0, y: 0 });
      expect(frames.size).toBe(0);
    } finally {
      uninstall();
      clock.mockRestore();
      window.requestAnimationFrame = realRaf;
      window.cancelAnimationFrame = realCancel;
      useStage.getState().replaceAll(initialStage({ x: 64, y: 10, w: 1366, h: 880 }));
    }
  });
});

describe("switching", () => {
  let shows: string[];

  beforeEach(() => {
    resetWorkspacesForTests();
    resetToasts();
    const catalog = {
      items: { a: { name: "A", color: "#19b5b0", projects: [], webApps: [] }, b: { name: "B", color: "#a78bfa", projects: [], webApps: [] } },
      order: ["a", "b", "d", "e"],
      rev: 1,
    };
    const api = previewWorkspaces({ catalog }).api();
    shows = [];
    const wrapped: WorkspacesApi = {
      ...api,
      show: async (id, satellite) => {
        shows.push(id);
        if (id === "b") throw new Error("unknown workspace: b");
        return api.show(id, satellite);
      },
    };
    setWorkspacesApi(wrapped);
    useWorkspaces.getState().setCatalog(catalog);
    useWorkspaces.setState({ current: "a", mounted: ["a"] });
  });

  it("switching to the shown workspace answers true and sends nothing", async () => {
    expect(await switcher.switchTo("a")).toBe(true);
    expect(shows).toEqual([]);
  });

  it("a workspace the back end refuses leaves the window as it was, with the back end's message", async () => {
    expect(await switcher.switchTo("b")).toBe(false);
    expect(useWorkspaces.getState().current).toBe("a");
    expect(shownToasts.at(-1)?.message).toBe("Couldn't show “B”: unknown workspace: b");
  });

  it("a satellite and an unknown id answer false without asking the back end", async () => {
    expect(await switcher.switchTo("zz")).toBe(false);
    useWorkspaces.setState({ satellite: { from: "main", workspace: "a" } });
    expect(await switcher.switchTo("b")).toBe(false);
    expect(switchToNth(2)).toBe(false);
    expect(shows).toEqual([]);
  });

  it("the keys do nothing while a workspace dialog is open", () => {
    useWorkspaces.getState().setCatalog({ items: { a: {}, b: {} }, order: ["a", "b"], rev: 9 });
    useWorkspaceUi.getState().openDialog({ kind: "edit", id: "a" });
    expect(switchToNth(2)).toBe(false);
    useWorkspaceUi.getState().closeDialog();
    expect(switchToNth(2)).toBe(true);
  });

  it("a key past the last workspace does nothing", () => {
    useWorkspaces.getState().setCatalog({ items: { a: {}, b: {}, c: {}, d: {} }, order: ["a", "b", "c", "d"], rev: 9 });
    expect(switchToNth(5)).toBe(false);
    expect(switchToNth(0)).toBe(false);
  });

  it("ensureShown answers true at once for nothing, nothing shown or the shown one", async () => {
    expect(await switcher.ensureShown("")).toBe(true);
    expect(await switcher.ensureShown("a")).toBe(true);
    useWorkspaces.setState({ current: null });
    expect(await switcher.ensureShown("b")).toBe(true);
    expect(shows).toEqual([]);
  });

  it("a held key switches on every press it repeats, as a first press does", async () => {
    const { installSwitcher } = await import("./switcher");
    const off = installSwitcher();
    try {
      const press = new KeyboardEvent("keydown", { code: "Digit2", ctrlKey: true, shiftKey: true, repeat: true, cancelable: true });
      window.dispatchEvent(press);
      expect(press.defaultPrevented).toBe(true);
      await new Promise((r) => setTimeout(r, 0));
      await switcher.ensureShown("");
      expect(shows).toEqual(["b"]);
    } finally {
      off();
    }
  });

  it.each([
    ["the swap succeeds", false, [["next frame", ["tab-1"]]]],
    ["the swap fails", true, [["at once", ["tab-1"]]]],
  ] as const)("pages taken off the screen for a switch come back when %s", async (_name, fails, want) => {
    const { pageHost } = await import("../shell/stage/canvasRuntime");
    const { provideWindowWorkspaces } = await import("../testing/windowWorkspaces");
    provideWindowWorkspaces();
    const workspaceMount = await import("../shell/workspaceMount");
    const catalog = { items: { a: { name: "A" }, c: { name: "C" } }, order: ["a", "c"], rev: 5 };
    setWorkspacesApi(previewWorkspaces({ catalog }).api());
    useWorkspaces.getState().setCatalog(catalog);
    useWorkspaces.setState({ mounted: ["a"] });
    const back: [string, readonly string[]][] = [];
    let frame = false;
    pageHost.hideAll = async () => ["tab-1"];
    pageHost.showAgain = (ids) => void back.push([frame ? "next frame" : "at once", ids]);
    const raf = vi.spyOn(window, "requestAnimationFrame").mockImplementation((fn) => {
      frame = true;
      fn(0);
      frame = false;
      return 1;
    });
    const show = fails ? vi.spyOn(workspaceMount, "showMounted").mockImplementation(() => { throw new Error("no stage"); }) : null;
    try {
      const answer = await switcher.switchTo("c");
      expect(shownToasts.map((t) => t.message)).toEqual(fails ? ["Couldn't switch the workspace: no stage"] : []);
      expect(answer).toBe(!fails);
      expect(back).toEqual(want);
    } finally {
      show?.mockRestore();
      raf.mockRestore();
      pageHost.hideAll = undefined;
      pageHost.showAgain = undefined;
    }
  });

  it.each([
    ["workspace-2", true, ["b"]],
    ["workspace-9", false, []],
    ["workspace-0", false, []],
    ["workspace-12", false, []],
    ["tab-2", false, []],
    [7, false, []],
  ])("a forwarded %j switches: %s", async (name, handled, sent) => {
    setWorkspaceSwitcher(async () => switcher);
    expect(forwardedWorkspaceKey(name)).toBe(handled);
    await switcher.ensureShown("");
    await new Promise((r) => setTimeout(r, 0));
    expect(shows).toEqual(sent);
    setWorkspaceSwitcher(null);
  });
});
