import { beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../native";
import { createMemoryBackend } from "../shell/preview";
import { previewWorkspaces } from "../testing/previewWorkspaces";
import { resetProjects } from "../shell/stores/projects";
import { persister } from "../shell/window/session";
import { resetSettingsForTests } from "../shell/stores/settings";
import { stageViewIds, useStage } from "../shell/stage";
import { freshStage } from "../shell/stage/fixtures";
import { mountWorkspace, resetMountForTests, showMounted } from "../shell/workspaceMount";
import { entryOf, loadSessionDocs, resetWorkspacesForTests, setWorkspaceSwitcher, setWorkspacesApi, useWorkspaces } from "./store";
import { resetToasts, useUi } from "../shell/stores/ui";
import { switcher } from "./switcher";
import { resetSyncForTests } from "./sync";
import { acceptReturnedView, handleReturningView, handleWindowMessage, NO_WINDOW_TO_RETURN_TO, openDetachedView, returnAndClose } from "./windows";
import { setSessionsSource, type TerminalTab } from "./signals";
import { fakeSessions } from "../testing/fakeSessions";
import { provideWindowWorkspaces } from "../testing/windowWorkspaces";

provideWindowWorkspaces();

const mem = createMemoryBackend({ "README.md": "# hi\n" }, { label: "main" });
setPreviewFactory(() => mem);

beforeEach(async () => {
  resetWorkspacesForTests();
  resetMountForTests();
  resetSyncForTests();
  resetProjects();
  resetSettingsForTests();
  resetToasts();
  persister.reset();
  freshStage();
  const hub = previewWorkspaces({
    catalog: {
      items: { a: { name: "Alpha", projects: ["/p/one"] }, b: { name: "Beta", projects: ["/p/two"] } },
      order: ["a", "b"],
      rev: 1,
      webAppsBackfilled: true,
    },
  });
  setWorkspacesApi(hub.api("main"));
  setWorkspaceSwitcher(async () => switcher);
  const docs = await loadSessionDocs("main");
  await mountWorkspace("a", entryOf(docs, "a", "main"));
  showMounted("a");
  await mountWorkspace("b", entryOf(docs, "b", "main"));
});

const viewsOfWs = (ws: string) => {
  const s = useStage.getState();
  return Object.values(s.views).filter((v) => s.viewWs[v.id] === ws);
};

describe("returning and closing", () => {
  it("with no window to take the views back, says so and keeps this one", async () => {
    await returnAndClose();
    expect(useUi.getState().toasts.at(-1)).toMatchObject({ message: "There is no other window to return to", kind: "info" });
    expect(NO_WINDOW_TO_RETURN_TO).toBe("There is no other window to return to");
  });
});

describe("views coming back from a separate window", () => {
  it("a view of a workspace parked here goes into that workspace, not onto the shown stage", async () => {
    const before = stageViewIds(useStage.getState());
    await acceptReturnedView({ app: "git", root: "/p/two", state: { byRoot: { "/p/two": { tab: "log" } } }, from: "2", workspace: "b" });
    const s = useStage.getState();
    expect(stageViewIds(s)).toEqual(before);
    const git = viewsOfWs("b").find((v) => v.app === "git");
    expect(git).toMatchObject({ root: "/p/two", state: { byRoot: { "/p/two": { tab: "log" } } } });
    expect(s.parked.b?.panel).toBe(git!.id);
    expect(useWorkspaces.getState().current).toBe("a");
  });

  it("a hidden view of a parked workspace stays off its stage with its hidden time", async () => {
    await acceptReturnedView({ app: "files", root: "/p/two", state: {}, from: "2", workspace: "b", hidden: { at: 1234 } });
    const s = useStage.getState();
    const files = viewsOfWs("b").find((v) => v.app === "files");
    expect(files?.hiddenAt).toBe(1234);
    expect(s.parked.b?.panel).not.toBe(files!.id);
  });

  it("a view of the shown workspace, or of none, lands on the stage", async () => {
    await acceptReturnedView({ app: "git", root: "/p/one", state: {}, from: "2", workspace: "a" });
    await acceptReturnedView({ app: "files", root: "/p/one", state: {}, from: "2", workspace: null });
    const s = useStage.getState();
    const apps = [...stageViewIds(s), s.panel].filter(Boolean).map((id) => s.views[id!]?.app);
    expect(apps).toEqual(expect.arrayContaining(["git", "files"]));
  });

  it("is taken by the returning-views listener only, not by the other windows' messages", async () => {
    const message = { type: "kivo:return-view", view: { app: "git", root: "/p/one", state: {}, from: "2", workspace: "a" } };
    const apps = () => {
      const s = useStage.getState();
      return [...stageViewIds(s), s.panel].filter(Boolean).map((id) => s.views[id!]?.app);
    };
    await handleWindowMessage(message);
    expect(apps()).not.toContain("git");
    await handleReturningView(message);
    expect(apps()).toContain("git");
  });

  // Wherever the window keeps its own view of a single-instance app, the returned one is that
  // view brought onto the stage: it keeps the state it has and is focused.
  it.each([
    ["on the stage", () => useStage.getState().addView("settings", { root: null, state: { section: "own" } })!],
    [
      "in the side panel",
      () => {
        useStage.getState().openApp("settings");
        const id = useStage.getState().panel!;
        useStage.getState().setViewState(id, { section: "own" });
        return id;
      },
    ],
    [
      "hidden",
      () => {
        const id = useStage.getState().addView("settings", { root: null, state: { section: "own" } })!;
        useStage.getState().hideView(id);
        return id;
      },
    ],
  ])("a single-instance app's view the window has %s comes onto the stage with its own state", async (_where, make) => {
    const id = make();
    expect(useStage.getState().views[id]?.app).toBe("settings");
    await acceptReturnedView({ app: "settings", root: null, state: { section: "returned" }, from: "2", workspace: null });
    const s = useStage.getState();
    expect(Object.values(s.views).filter((v) => v.app === "settings").map((v) => v.id)).toEqual([id]);
    expect(stageViewIds(s)).toContain(id);
    expect(s.panel).not.toBe(id);
    expect(s.views[id]?.state).toMatchObject({ section: "own" });
    expect(s.focused).toBe(id);
  });

  it("a view of a workspace that no longer exists lands on the shown stage", async () => {
    await acceptReturnedView({ app: "git", root: "/p/one", state: {}, from: "2", workspace: "gone" });
    const s = useStage.getState();
    expect([...stageViewIds(s), s.panel].map((id) => (id ? s.views[id]?.app : null))).toContain("git");
  });
});

describe("a view detached from another window", () => {
  it("takes the place of the focused view, which is hidden, and is focused", async () => {
    const focused = useStage.getState().focused;
    await openDetachedView({ app: "files", root: "/p/one", state: { note: "moved" }, from: "main" } as never);
    const s = useStage.getState();
    const id = s.focused;
    expect(s.views[id]).toMatchObject({ app: "files", root: "/p/one", state: { note: "moved" } });
    expect(stageViewIds(s)).toEqual([id]);
    expect(stageViewIds(s)).not.toContain(focused);
    expect(s.views[focused]).toBeDefined();
  });

  it.each([
    ["without a carried value", {}],
    ["with a carried value", { carried: { anything: 1 } }],
  ])("a boards view needs nothing more (%s): the request opened its board", async (_name, extra) => {
    const before = useStage.getState();
    const views = Object.keys(before.views);
    await openDetachedView({ app: "boards", root: "/p/one", state: { board: "b.canvas", trail: [] }, from: "main", ...extra } as never);
    const s = useStage.getState();
    expect(Object.keys(s.views)).toEqual(views);
    expect(stageViewIds(s)).toEqual(stageViewIds(before));
    expect(JSON.parse(localStorage.getItem("kivo.detachedFrom") ?? "{}")).toMatchObject({ main: "main" });
  });
});

describe("revealing a terminal asked for by another window", () => {
  it.each([
    ["of the shown workspace", "pty-1", "a", ["t1"]],
    ["of a parked workspace, which comes on stage first", "pty-2", "b", ["t2"]],
    ["of an unknown session", "pty-9", "a", []],
  ])("a terminal %s", async (_name, pty, shown, revealed) => {
    const tabs: Record<string, TerminalTab> = {
      t1: { id: "t1", workspace: "a", root: "/p/one", status: "running", ptyId: "pty-1" },
      t2: { id: "t2", workspace: "b", root: "/p/two", status: "running", ptyId: "pty-2" },
    };
    const seen: string[] = [];
    setSessionsSource(fakeSessions({ getState: () => ({ tabs, order: ["t1", "t2"] }), reveal: (t) => void seen.push(t.id) }));
    await handleWindowMessage({ type: "kivo:reveal-terminal", pty });
    expect(seen).toEqual(revealed);
    expect(useWorkspaces.getState().current).toBe(shown);
    setSessionsSource(null);
  });
});
