import { beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../preview";
import { previewWorkspaces, type PreviewWorkspaces } from "../../testing/previewWorkspaces";
import { resetProjects, useProjects } from "../stores/projects";
import { persister } from "./session";
import { resetColumns } from "../stage/columns";
import { freshStage } from "../stage/fixtures";
import { useStage } from "../stage";
import { DEFAULT_SETTINGS, DEFAULT_STAGE, resetSettingsForTests, useSettings } from "../stores/settings";
import { resetMountForTests } from "../workspaceMount";
import { resetWorkspacesForTests, setWorkspacesApi, useWorkspaces } from "../../workspaces/store";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { migrateSession } from "../../workspaces/migrate";
import { provide } from "../slots";
import { placeAndMount } from "./boot";

provideWindowWorkspaces();
provide("layoutMigration", (entry, known, active) => migrateSession(entry, known, active));

const mem = createMemoryBackend({ "README.md": "# hi\n" }, { label: "w2" });
setPreviewFactory(() => mem);

let hub: PreviewWorkspaces;

beforeEach(() => {
  vi.restoreAllMocks();
  resetWorkspacesForTests();
  resetMountForTests();
  resetProjects();
  resetColumns();
  resetSettingsForTests();
  persister.reset();
  freshStage();
  hub = previewWorkspaces({
    catalog: { items: { a: { name: "Alpha", projects: ["/p/one"] } }, order: ["a"], rev: 1, webAppsBackfilled: true },
  });
  setWorkspacesApi(hub.api("w2"));
});

const savedStage = {
  v: 1,
  mode: "fit",
  tree: { kind: "view", view: "files", size: 1 },
  views: [{ id: "files", app: "files", root: "/p/one", pinned: false, state: {} }],
  focused: "files",
  maximized: null,
  panel: null,
};

const satellite = (stage?: unknown) => ({
  satellite: { from: "main", workspace: "a" },
  workspaces: ["/p/one"],
  activeRoot: "/p/one",
  ...(stage ? { stage } : {}),
});

describe("the stage mode a window starts in", () => {
  // The setting for new windows applies only where the window brought back no saved stage,
  // for a window of a workspace and for one holding detached views alike.
  it.each([
    ["a satellite without a saved stage", { windows: { main: { workspace: "a" }, w2: satellite() } }, "scroll", "scroll", true],
    ["a satellite with a saved stage", { windows: { main: { workspace: "a" }, w2: satellite(savedStage) } }, "scroll", "fit", true],
    ["a satellite without a saved stage, new windows fitted", { windows: { main: { workspace: "a" }, w2: satellite() } }, "fit", "fit", true],
    ["a satellite saved with an old layout", { windows: { main: { workspace: "a" }, w2: { ...satellite(), main: "files", panes: [{ root: "/p/one", board: null }] } } }, "scroll", "scroll", true],
    ["a workspace window without a slot", { windows: { w2: { workspace: "a" } } }, "scroll", "scroll", false],
    ["a workspace window with a saved stage", { windows: { w2: { workspace: "a" } }, arrangements: { a: { w2: { stage: savedStage } } } }, "scroll", "fit", false],
  ] as const)("%s", async (_name, session, newWindowMode, mode, isSatellite) => {
    useSettings.setState({ settings: { ...DEFAULT_SETTINGS, stage: { ...DEFAULT_STAGE, newWindowMode } } });
    await hub.setSession(session);
    await placeAndMount("w2", null);
    expect(!!useWorkspaces.getState().satellite).toBe(isSatellite);
    expect(useProjects.getState().order).toEqual(["/p/one"]);
    expect(useStage.getState().mode).toBe(mode);
    // Whatever the mode, a saved arrangement's views came back.
    const w2: Record<string, unknown> = session.windows.w2;
    if ("stage" in w2 || "main" in w2) expect(useStage.getState().views.files).toMatchObject({ app: "files" });
  });

  // A window opened for a view detached from another window: its request places it as a
  // satellite, with no stage of its own to bring back.
  it.each([
    ["scroll", "scroll"],
    ["fit", "fit"],
  ] as const)("a window opened with a request for a detached view, new windows %s", async (newWindowMode, mode) => {
    useSettings.setState({ settings: { ...DEFAULT_SETTINGS, stage: { ...DEFAULT_STAGE, newWindowMode } } });
    await hub.setSession({ windows: { main: { workspace: "a" } } });
    await placeAndMount("w2", { view: { from: "main" } } as never);
    expect(useWorkspaces.getState().satellite).toMatchObject({ from: "main" });
    expect(useStage.getState().mode).toBe(mode);
  });
});

describe("a view opened while the window boots", () => {
  const withPanel = { ...savedStage, views: [...savedStage.views, { id: "git", app: "git", root: "/p/one", pinned: false, state: {} }], panel: "git" };
  const settingsOnStage = {
    ...savedStage,
    tree: { kind: "split", dir: "row", children: [{ kind: "view", view: "files", size: 0.5 }, { kind: "view", view: "settings", size: 0.5 }] },
    views: [...savedStage.views, { id: "settings", app: "settings", root: null, pinned: false, state: {} }],
  };
  // A settings link (openApp) or a dock click (toggleApp) that reaches the window while it still
  // restores its session: once the workspace is shown, the view asked for is in the panel, over
  // what the session saved there. A single view the saved stage also holds stays the window's one.
  it.each([
    ["a link, nothing saved in the panel", (s: ReturnType<typeof useStage.getState>) => s.openApp("settings"), savedStage, "settings"],
    ["a link over a saved panel", (s: ReturnType<typeof useStage.getState>) => s.openApp("settings"), withPanel, "settings"],
    ["a dock click", (s: ReturnType<typeof useStage.getState>) => s.toggleApp("terminal"), savedStage, "terminal"],
    ["a link to a view the saved stage holds", (s: ReturnType<typeof useStage.getState>) => s.openApp("settings"), settingsOnStage, "settings"],
  ] as const)("%s", async (_name, open, stage, app) => {
    await hub.setSession({ windows: { w2: { workspace: "a" } }, arrangements: { a: { w2: { stage } } } });
    const booting = placeAndMount("w2", null);
    // The restore has begun and the workspace is not shown yet.
    expect(useStage.getState().current).toBe("");
    open(useStage.getState());
    await booting;
    const s = useStage.getState();
    expect(s.current).toBe("a");
    // The saved arrangement came back around it.
    expect(s.views.files).toMatchObject({ app: "files" });
    const shown = Object.values(s.views).filter((v) => v.app === app && v.hiddenAt === undefined);
    expect(shown).toHaveLength(1);
    expect(s.panel).toBe(shown[0]!.id);
  });

  it("a view opened and closed again while booting stays closed", async () => {
    await hub.setSession({ windows: { w2: { workspace: "a" } }, arrangements: { a: { w2: { stage: withPanel } } } });
    const booting = placeAndMount("w2", null);
    useStage.getState().toggleApp("terminal");
    useStage.getState().toggleApp("terminal");
    await booting;
    expect(useStage.getState().panel).toBe("git");
  });
});
