import { beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../native";
import { createMemoryBackend } from "../shell/preview";
import { previewWorkspaces, type PreviewWorkspaces } from "../testing/previewWorkspaces";
import { resetProjects, useProjects } from "../shell/stores/projects";
import { persister } from "../shell/window/session";
import { resetSettingsForTests } from "../shell/stores/settings";
import { useStage } from "../shell/stage";
import { freshStage } from "../shell/stage/fixtures";
import { viewsOf } from "../shell/stage/tree";
import { mountWorkspace, resetMountForTests, showMounted } from "../shell/workspaceMount";
import { provide, resetSlots } from "../shell/slots";
import { loadSessionDocs, placeWindow, resetWorkspacesForTests, setWorkspacesApi, useWorkspaces } from "./store";
import { migrateSession } from "./migrate";
import { restoreSatellite } from "../shell/window/satellite";
import { applyCatalog, resetSyncForTests } from "./sync";
import { resetToasts } from "../shell/stores/ui";
import { provideWindowWorkspaces } from "../testing/windowWorkspaces";

const mem = createMemoryBackend({ "README.md": "# hi\n" }, { label: "main" });
setPreviewFactory(() => mem);

let hub: PreviewWorkspaces;

beforeEach(() => {
  resetWorkspacesForTests();
  resetMountForTests();
  resetSyncForTests();
  resetProjects();
  resetSettingsForTests();
  resetToasts();
  persister.reset();
  freshStage();
  resetSlots();
  provideWindowWorkspaces();
  provide("layoutMigration", (entry, known, active) => migrateSession(entry, known, active));
  hub = previewWorkspaces({
    catalog: {
      items: { a: { name: "Alpha", projects: ["/p/one", "/p/two"] }, b: { name: "Beta", projects: ["/p/three"] } },
      order: ["a", "b"],
      rev: 1,
      webAppsBackfilled: true,
    },
  });
  setWorkspacesApi(hub.api("main"));
});

async function boot() {
  const docs = await loadSessionDocs("main");
  const placed = await placeWindow("main", docs);
  if (!("workspace" in placed)) throw new Error("not placed");
  const out = await mountWorkspace(placed.workspace, placed.entry);
  showMounted(placed.workspace);
  return out;
}

describe("mounting an old layout", () => {
  it("a slot with an old two-pane layout mounts as two boards views side by side", async () => {
    await hub.setSession({
      arrangements: {
        a: { main: { activeRoot: "/p/one", main: "navigator", panes: [{ root: "/p/one", board: null }, { root: "/p/two", board: null }], activePane: 1 } },
      },
    });
    expect(await boot()).toEqual({ saved: false });
    const s = useStage.getState();
    expect(viewsOf(s.tree)).toEqual(["boards", "boards#2"]);
    expect(s.views["boards#2"]).toMatchObject({ app: "boards", root: "/p/two", pinned: true });
    expect(s.focused).toBe("boards#2");
  });
});

describe("mounting a slot without any layout", () => {
  it.each([
    ["a slot with only its active project", { activeRoot: "/p/two" }, "/p/two"],
    ["no slot at all", null, "/p/one"],
  ])("%s converts to one boards view on the active project", async (_name, slot, root) => {
    if (slot) await hub.setSession({ arrangements: { a: { main: slot } } });
    expect(await boot()).toEqual({ saved: false });
    const s = useStage.getState();
    const tree = viewsOf(s.tree);
    expect(tree).toHaveLength(1);
    expect(s.views[tree[0]!]).toMatchObject({ app: "boards", root, pinned: false });
    expect(useProjects.getState().activeRoot).toBe(root);
  });
});

describe("a separate window saved with an old layout", () => {
  it("comes back with its layout converted", async () => {
    const pointer = {
      satellite: { from: "main", workspace: "a" },
      workspaces: ["/p/one"],
      activeRoot: "/p/one",
      main: "files",
      app: "git",
      panes: [{ root: "/p/one", board: null }],
    };
    // An old layout is no current stage: the window still counts as new for its stage mode.
    expect(await restoreSatellite(pointer)).toBe(false);
    const s = useStage.getState();
    expect(viewsOf(s.tree)).toEqual(["files"]);
    expect(s.views.files).toMatchObject({ app: "files" });
    expect(s.panel && s.views[s.panel]?.app).toBe("git");
  });

  it("a pointer without any layout comes back as one boards view on its active project", async () => {
    const pointer = { satellite: { from: "main", workspace: "a" }, workspaces: ["/p/one", "/p/two"], activeRoot: "/p/two" };
    expect(await restoreSatellite(pointer)).toBe(false);
    const s = useStage.getState();
    const tree = viewsOf(s.tree);
    expect(tree).toHaveLength(1);
    expect(s.views[tree[0]!]).toMatchObject({ app: "boards", root: "/p/two" });
  });
});

describe("applying catalogues", () => {
  it("a newer catalogue opens new members, closes removed ones and follows the order", async () => {
    await boot();
    expect(useProjects.getState().order).toEqual(["/p/one", "/p/two"]);
    await applyCatalog({
      items: { a: { name: "Alpha", projects: ["/p/four", "/p/one"] }, b: { name: "Beta", projects: [] } },
      order: ["a", "b"],
      rev: 2,
    });
    expect(useProjects.getState().order).toEqual(["/p/four", "/p/one"]);
    expect(useWorkspaces.getState().defs.a?.projects).toEqual(["/p/four", "/p/one"]);
  });

  it("an older catalogue changes nothing", async () => {
    await boot();
    await applyCatalog({ items: { a: { name: "Old", projects: [] } }, order: ["a"], rev: 1 });
    expect(useProjects.getState().order).toEqual(["/p/one", "/p/two"]);
    expect(useWorkspaces.getState().defs.a?.name).toBe("Alpha");
  });
});
