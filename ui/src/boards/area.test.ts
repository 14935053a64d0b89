// A boards view split off another shows the same board (the stage copies the pane), and keeps
// no state of the other view: its memory of boards per project is its own from then on.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../native";
import { createMemoryBackend } from "../shell/preview";
import { appById } from "../shell/apps/registry";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage/store";
import { toStageApp } from "../shell/stage/wire";
import { boardsArea } from "./area";
import { navigate, resetBoardPanes, useBoardPanes } from "./view/paneStore";
import { linkStagePanes, loadWiring } from "./view/wire";

setPreviewFactory(() => createMemoryBackend({ "plans/a.canvas": '{"nodes":[],"edges":[]}' }, { label: "main" }));

const P = "/split-root";
let off: (() => void) | undefined;

// The wiring loads on the first board opened; loading it here keeps that import from
// finishing after the test file's environment is gone.
beforeAll(async () => {
  off = boardsArea.install() as () => void;
  await loadWiring();
});
afterAll(() => off?.());

describe("the boards app", () => {
  it("splits a view into one with the same board and a state of its own", () => {
    freshStage();
    resetBoardPanes();
    linkStagePanes();
    useTestApps(TEST_APPS.map((a) => (a.id === "boards" ? toStageApp(appById("boards")!) : a)));
    expect(appById("boards")!.onSplit).toBeUndefined();
    const st = useStage.getState();
    st.setViewState("boards", { byRoot: { [P]: { board: "plans/a.canvas", trail: [] }, "/other": { board: "x.canvas", trail: [] } } });
    navigate({ root: P, board: "plans/a.canvas", trail: [] }, { pane: "boards" });
    const id = useStage.getState().split("right", "boards", "boards")!;
    expect(id).toBeTruthy();
    expect(useStage.getState().views[id].state ?? {}).not.toHaveProperty("byRoot./other");
    expect(useBoardPanes.getState().panes[id]).toMatchObject({ board: "plans/a.canvas" });
  });
});
