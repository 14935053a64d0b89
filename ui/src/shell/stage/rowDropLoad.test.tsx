// The code that drops file rows on the stage is not part of the first screen: it loads with the
// first drag of rows over the stage's own parts, and until it is in, a dragover there only
// accepts the drag.
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { StageLayers } from "../../testing/stageLayers";
import { registerBuiltinApps } from "../apps/builtins";
import { ROWS_TYPE } from "./drops";
import { initialStage, resetStageBookkeeping, useStage } from "./store";
import { installStageLinks } from "./wire";

// The module's evaluation waits on a gate the test opens, so the time before it is in can be seen.
const code = vi.hoisted(() => {
  let open: () => void = () => {};
  const gate = new Promise<void>((r) => (open = r));
  return { loads: 0, gate, open: () => open(), calls: [] as string[] };
});
vi.mock("./rowDrop", async () => {
  code.loads++;
  await code.gate;
  return {
    rowDragOver: (e: DragEvent) => {
      code.calls.push(`over ${(e.target as Element).getAttribute("data-probe") ?? ""}`);
      e.preventDefault();
      return true;
    },
    rowDrop: () => {
      code.calls.push("drop");
      return null;
    },
    rowDragEnd: () => code.calls.push("end"),
  };
});

provideWindowWorkspaces();

beforeEach(() => {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1440 });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: 900 });
  registerBuiltinApps();
  installStageLinks();
  resetStageBookkeeping();
  useStage.getState().replaceAll(initialStage({ x: 64, y: 10, w: 1366, h: 880 }));
});

afterEach(() => cleanup());

function drag(type: string, target: Element, types: string[]): DragEvent {
  const e = new Event(type, { bubbles: true, cancelable: true }) as DragEvent;
  const dt = { types, dropEffect: "as sent", getData: () => "[]" };
  Object.defineProperties(e, { dataTransfer: { value: dt }, clientX: { value: 300 }, clientY: { value: 30 } });
  act(() => void target.dispatchEvent(e));
  return e;
}

/**
 * Whether a dragover was accepted for a drop: the window refuses every drag nothing took
 * (default prevented with the drop effect "none"), so one the stage took keeps its effect.
 */
function accepted(type: string, target: Element, types: string[]): boolean {
  const e = drag(type, target, types);
  return e.defaultPrevented && e.dataTransfer!.dropEffect !== "none";
}

/** Two files views side by side, with probes marking the places a row is dragged over. */
function drawStage(): Record<"header" | "body" | "splitter" | "stage", Element> {
  const { container } = render(<StageLayers />);
  let files = "";
  act(() => {
    files = useStage.getState().split("right", undefined, "files")!;
    useStage.getState().split("right", files, "files");
  });
  const places = {
    header: container.querySelector(`[data-view-header="${CSS.escape(files)}"] [data-view-header-lead]`)!,
    body: container.querySelector(`[data-view-frame="${CSS.escape(files)}"] [data-app-body]`)!,
    splitter: container.querySelector("[data-stage-splitter]")!,
    stage: container.querySelector("[data-stage]")!,
  };
  for (const [name, el] of Object.entries(places)) {
    expect(el, name).not.toBeNull();
    el.setAttribute("data-probe", name);
  }
  return places;
}

describe("the row-drop code", () => {
  it("loads with the first row dragged over stage chrome; until then a dragover only accepts the drag", async () => {
    const at = drawStage();
    // Not for other payloads, nor for rows over a view's content, which handles its own drops.
    expect(accepted("dragover", at.header, ["text/plain"])).toBe(false);
    expect(accepted("dragover", at.body, [ROWS_TYPE, "text/plain"])).toBe(false);
    drag("dragend", at.header, [ROWS_TYPE]);
    drag("drop", at.header, [ROWS_TYPE]);
    await new Promise((r) => setTimeout(r, 20));
    expect(code.loads).toBe(0);

    // The first rows over a header start the load and are accepted, and nothing else happens.
    expect(accepted("dragover", at.header, [ROWS_TYPE, "text/plain"])).toBe(true);
    await waitFor(() => expect(code.loads).toBe(1));
    for (const place of [at.splitter, at.stage]) expect(accepted("dragover", place, [ROWS_TYPE])).toBe(true);
    expect(accepted("dragover", at.body, [ROWS_TYPE])).toBe(false);
    drag("drop", at.header, [ROWS_TYPE]);
    drag("dragend", at.header, [ROWS_TYPE]);
    expect(code.calls).toEqual([]);

    // Once in, every dragover of rows over the stage is the code's to answer, drops and ends too.
    code.open();
    await act(() => code.gate);
    await new Promise((r) => setTimeout(r, 0));
    drag("dragover", at.header, [ROWS_TYPE]);
    drag("dragover", at.body, [ROWS_TYPE]);
    drag("dragover", at.header, ["text/plain"]);
    drag("drop", at.splitter, [ROWS_TYPE]);
    drag("dragend", at.header, [ROWS_TYPE]);
    expect(code.calls).toEqual(["over header", "over body", "drop", "end"]);
    expect(code.loads).toBe(1);
  });
});
