// A board's card shown large beside the boards column: an Escape typed in the column's drawer
// closes the drawer alone, one typed elsewhere closes the card.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { useBoardDocs } from "../../boards/store";
import { registerBuiltinApps } from "../../shell/apps/builtins";
import { createMemoryBackend } from "../../shell/preview";
import { AppColumns } from "../../shell/stage/AppColumns";
import { columnKey, noteMeasured, resetColumns, toggleColumn } from "../../shell/stage/columns";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import CardFocus from "./CardFocus";

const BOARD = JSON.stringify({
  nodes: [
    { id: "t1", type: "text", text: "# Plan", x: 0, y: 0, width: 200, height: 100 },
    { id: "l1", type: "link", url: "https://example.org/x", x: 300, y: 0, width: 200, height: 100 },
  ],
  edges: [],
});
const mem = createMemoryBackend({ "plan.canvas": BOARD }, { label: "card-focus" });
setPreviewFactory(() => mem);
let root: string;
let n = 0;

beforeEach(async () => {
  resetProjects();
  resetColumns();
  registerBuiltinApps();
  root = (await useProjects.getState().open(`/cf${++n}`))!;
  await useBoardDocs.getState().open(`${root}//plan.canvas`);
});
afterEach(() => cleanup());

describe("Escape in a card's focus beside the boards column", () => {
  it.each([
    ["a text card", "t1"],
    ["a link card", "l1"],
  ])("%s: the drawer's Escape closes the drawer only", async (_what, nodeId) => {
    const onClose = vi.fn();
    const { container } = render(
      <AppColumns app="boards" column={<input aria-label="Filter boards" />}>
        <CardFocus boardKey={`${root}//plan.canvas`} nodeId={nodeId} onClose={onClose} isActive={() => true} />
      </AppColumns>,
    );
    await screen.findByTestId("card-focus");
    // Too narrow to dock the column: the toggle opens it as a drawer over the card, its field focused.
    act(() => noteMeasured(columnKey("boards", "stage"), 500));
    act(() => toggleColumn("boards", "stage", undefined, "boards"));
    const field = screen.getByLabelText("Filter boards");
    await waitFor(() => expect(document.activeElement).toBe(field));
    fireEvent.keyDown(field, { key: "Escape" });
    expect(container.querySelector("[data-column-drawer]")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByTestId("card-focus")).toBeTruthy();
    // Outside any drawer the card's Escape is its own again.
    (document.activeElement as HTMLElement | null)?.blur();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
