import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { useStage } from "../../shell/stage/store";
import { SubBoardSummary } from "./FileBodies";

const navigateBoard = vi.hoisted(() => vi.fn());
vi.mock("./panes", async (real) => ({ ...(await real<typeof import("./panes")>()), navigateBoard, targetBoardsView: () => "focused" }));

const mem = createMemoryBackend({}, { label: "sub-board-pane" });
setPreviewFactory(() => mem);
mem.files("/proj").set("sub/s.canvas", JSON.stringify({ nodes: [], edges: [] }));
afterEach(() => cleanup());

describe("a sub-board card's Open board", () => {
  it("opens the sub-board one level down in the pane the card is in, not the focused one", async () => {
    useStage.setState({ views: { ...useStage.getState().views, mine: { id: "mine", app: "boards" } as never, focused: { id: "focused", app: "boards" } as never } });
    render(<SubBoardSummary root="/proj" file="sub/s.canvas" paneId="mine" />);
    fireEvent.click(await screen.findByRole("button", { name: "Open board" }));
    expect(navigateBoard).toHaveBeenCalledWith("mine", { root: "/proj", board: "sub/s.canvas" }, { asChild: true });
  });
});
