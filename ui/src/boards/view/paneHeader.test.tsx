// The current board's button in a boards view's header switches that view's board, whichever
// pane was active before and however the button was pressed.
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import BoardsApp from "./BoardsApp";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { freshStage } from "../../shell/stage/fixtures";
import { navigate, resetBoardPanes, useBoardPanes } from "./paneStore";
import { wireBoards } from "./wire";
import { useStage } from "../../shell/stage/store";
import { useUi } from "../../shell/stores/ui";
import { ViewContext } from "../../shell/stage/AppColumns";
import { headerSlotRef } from "../../shell/stage/headerSlots";

const EMPTY = '{"nodes":[],"edges":[]}';
const mem = createMemoryBackend({ "a.canvas": EMPTY, "b.canvas": EMPTY, "c.canvas": EMPTY }, { label: "main" });
setPreviewFactory(() => mem);

let second = "";
let files = "";

beforeAll(() => {
  resetProjects();
  wireBoards();
});

beforeEach(async () => {
  freshStage();
  resetBoardPanes();
  await useProjects.getState().addProject("/p");
  second = useStage.getState().split("right", "boards", "boards")!;
  files = useStage.getState().split("right", second, "files")!;
  navigate({ root: "/p", board: "a.canvas", trail: [] }, { pane: "boards" });
  navigate({ root: "/p", board: "b.canvas", trail: [] }, { pane: second });
});

afterEach(() => {
  cleanup();
  useUi.setState({ quickPick: null } as never);
});

type Pick = { items: { id: string }[]; onPick: (item: { id: string }) => void };

describe("the current board's button", () => {
  it.each([
    ["a click", { detail: 1 }],
    ["a key press (a click without a pointer)", { detail: 0 }],
  ])("with another pane active, %s makes its own pane active and the board picked shows there", async (_how, init) => {
    act(() => {
      useBoardPanes.setState({ activePane: "boards" });
      // The keys are in a view of another app: no boards view has the stage's focus.
      useStage.getState().focus(files);
    });
    // The view on the stage, with the header strip's slot that its header content goes into.
    const { container } = render(
      <ViewContext.Provider value={{ viewId: second, placement: "stage" }}>
        <div ref={headerSlotRef(second, "center", "stage")} />
        <BoardsApp viewId={second} visible />
      </ViewContext.Provider>,
    );
    const button = container.querySelector<HTMLButtonElement>("[data-board-current]")!;
    expect(button.textContent).toBe("b");
    act(() => {
      fireEvent.click(button, init);
    });
    expect(useBoardPanes.getState().activePane).toBe(second);
    const pick = useUi.getState().quickPick as unknown as Pick;
    const item = pick.items.find((i) => i.id === "/p//c.canvas")!;
    act(() => pick.onPick(item));
    // The board opens once the boards' wiring is in.
    await vi.waitFor(() => expect(useBoardPanes.getState().panes[second]).toMatchObject({ root: "/p", board: "c.canvas" }));
    expect(useBoardPanes.getState().panes.boards).toMatchObject({ root: "/p", board: "a.canvas" });
  });
});
