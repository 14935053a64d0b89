// The app-wide focus (a card or file shown over a board) is hosted by a boards view of the shown
// workspace: a boards view of a workspace this window does not show is kept drawn, unseen, and
// must not take it.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import BoardsApp from "./BoardsApp";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { freshStage } from "../../shell/stage/fixtures";
import { navigate, resetBoardPanes, useBoardPanes } from "./paneStore";
import { wireBoards } from "./wire";
import { useStage } from "../../shell/stage/store";
import { useUi } from "../../shell/stores/ui";

const mem = createMemoryBackend({ "c.canvas": '{"nodes":[],"edges":[]}' }, { label: "main" });
setPreviewFactory(() => mem);

beforeAll(() => {
  resetProjects();
  wireBoards();
});

beforeEach(async () => {
  freshStage();
  resetBoardPanes();
  await useProjects.getState().addProject("/p");
  navigate({ root: "/p", board: "c.canvas", trail: [] }, { pane: "boards" });
});

afterEach(() => {
  cleanup();
  useUi.setState({ focus: null });
  useProjects.setState({ parkedBy: {}, shownGroup: "" });
});

describe("the focus over a board", () => {
  it.each([
    { what: "the shown workspace's only boards view hosts it", park: false, hosts: true },
    { what: "a parked workspace's boards view does not", park: true, hosts: false },
  ])("$what", async ({ park, hosts }) => {
    act(() => {
      useStage.getState().swapTo("w1");
      if (park) {
        const other = { id: "files#5", app: "files", root: "/p", pinned: false, state: { byRoot: {} } };
        const s = useStage.getState();
        s.mountArrangement("w2", { views: [other], placement: { tree: { kind: "view", view: other.id, size: 1 }, focused: other.id, mru: [other.id], maximized: null, panel: null, mode: s.mode, scroll: { x: 0, y: 0 }, canvas: null, far: {} } });
        useStage.getState().swapTo("w2");
      }
      // No boards pane is active: the shown workspace has no boards view, or none was used yet.
      useBoardPanes.setState({ activePane: "" });
      useUi.setState({ focus: { kind: "node", board: "c.canvas", nodeId: "n1" } });
    });
    render(<BoardsApp viewId="boards" visible={!park} />);
    // The board's tool bars give way to a focus the view hosts.
    await new Promise((r) => setTimeout(r, 0));
    expect(document.querySelector("[data-board-bars]") === null).toBe(hosts);
  });
});
