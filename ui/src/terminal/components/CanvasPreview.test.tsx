import { cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useProjects } from "../../shell/stores/projects";
import { freshStage } from "../../shell/stage/fixtures";
import { useStage } from "../../shell/stage/store";
import { resetTerminalsForTests, useTerminals, type TerminalTab } from "../store";
import { fixtureTab } from "../fixtures";
import TerminalCanvasPreview, { lastLine, mostUrgent, NOT_SHOWN_TEXT, previewActivity } from "./CanvasPreview";

const A = "/p/a";

// The terminal's screen as the host holds it: none unless a test gives one.
const screens = vi.hoisted(() => new Map<string, string>());
vi.mock("../host", async (load) => ({
  ...(await load<typeof import("../host")>()),
  hasTerm: (id: string) => screens.has(id),
  screenTail: (id: string) => screens.get(id) ?? "",
}));

const tab = (id: string, more: Partial<TerminalTab> = {}): TerminalTab => fixtureTab(id, A, more);

describe("the far terminal card's texts", () => {
  it("ranks the other terminals by how urgently they need a look", () => {
    expect(mostUrgent([])).toBeNull();
    expect(mostUrgent([tab("a", { activity: "quiet" }), tab("b", { activity: "working" })])).toBe("working");
    expect(mostUrgent([tab("a", { activity: "working" }), tab("b", { activity: "blocked" }), tab("c", { activity: "error" })])).toBe("needs-input");
  });

  it("names the exit code of a program that ended without an error", () => {
    expect(previewActivity(tab("a", { status: "exited", exitCode: 0, activity: "idle" }))).toBe("Exited with code 0");
    expect(previewActivity(tab("a", { status: "running", activity: "working" }))).toBe("Working");
  });

  it("takes the last line with text", () => {
    expect(lastLine("$ ls\nsrc  docs\n\n  \n")).toBe("src  docs");
    expect(lastLine("")).toBe("");
  });
});

describe("the far terminal card", () => {
  beforeEach(() => {
    freshStage();
    resetTerminalsForTests();
    useProjects.setState({ order: [A], activeRoot: A });
  });
  afterEach(() => cleanup());

  it("shows the view's terminal by name and status, says it is not shown yet, and counts the project's others", () => {
    const id = useStage.getState().addView("terminal", { root: A })!;
    useTerminals.setState({
      tabs: { t1: tab("t1", { customTitle: "server" }), t2: tab("t2", { customTitle: "tests", activity: "blocked" }), t3: tab("t3", { customTitle: "logs" }) },
      order: ["t1", "t2", "t3"],
    });
    const { container } = render(<TerminalCanvasPreview viewId={id} />);
    const root = container.querySelector('[data-canvas-preview="terminal"]')!;
    expect(root).not.toBeNull();
    expect(root.querySelector("[data-canvas-preview-empty]")!.textContent).toBe(NOT_SHOWN_TEXT);
    expect(root.textContent).toContain("server");
    const others = root.querySelector("[data-canvas-preview-others]")!;
    expect(others.getAttribute("data-canvas-preview-others")).toBe("needs-input");
    expect(others.getAttribute("aria-label")).toBe("Other terminals in this view: tests, logs");
    expect(others.textContent).toBe("+2");
  });

  it("says the screen's last line while no picture of it is drawn, and only the picture once it is", () => {
    const id = useStage.getState().addView("terminal", { root: A })!;
    useTerminals.setState({ tabs: { t1: tab("t1", { customTitle: "server" }) }, order: ["t1"] });
    screens.set("t1", "$ npm run dev\nready on :3000\n");
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, "getContext");
    try {
      // No drawing surface: the words stand in for the picture.
      getContext.mockReturnValue(null);
      const first = render(<TerminalCanvasPreview viewId={id} />);
      expect(first.container.querySelector("[data-canvas-preview-empty]")!.textContent).toBe("ready on :3000");
      first.unmount();
      // A surface that draws: the picture shows and the words go.
      const ctx = { clearRect: vi.fn(), fillText: vi.fn(), font: "", fillStyle: "", textBaseline: "" };
      getContext.mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
      const second = render(<TerminalCanvasPreview viewId={id} />);
      expect(second.container.querySelector("[data-canvas-preview-empty]")).toBeNull();
      expect(second.container.querySelector("canvas")).not.toBeNull();
      expect(ctx.fillText).toHaveBeenCalledWith("ready on :3000", expect.any(Number), expect.any(Number), expect.any(Number));
    } finally {
      getContext.mockRestore();
      screens.clear();
    }
  });

  it("draws nothing for a view that shows no terminal", () => {
    const id = useStage.getState().addView("terminal", { root: A })!;
    const { container } = render(<TerminalCanvasPreview viewId={id} />);
    expect(container.querySelector("[data-canvas-preview]")).toBeNull();
  });
});
