import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useTheme } from "../../shell/window/theme";
import { canvasStill, glBudget } from "./budget";

const STILL = "data:image/png;base64,iVBORw0KGgo=";

// A scene whose freeing takes its canvas's context away, as the renderer's forced loss does: the
// browser tells the loss in a task of its own.
vi.mock("./scene", () => ({
  createMeshScene: (host: HTMLElement) => {
    const canvas = document.createElement("canvas");
    host.appendChild(canvas);
    return {
      canvas,
      setModel() {},
      setWireframe() {},
      setZUp() {},
      fit() {},
      reset() {},
      render() {},
      still: () => STILL,
      dispose() {
        canvas.remove();
        setTimeout(() => canvas.dispatchEvent(new Event("webglcontextlost", { cancelable: true })), 0);
      },
    };
  },
}));

// Every parser made, so a test can tell which ones were ended.
const parsers = vi.hoisted(() => [] as { killed: boolean }[]);

vi.mock("./load", () => ({
  MeshParser: class {
    killed = false;
    constructor() {
      parsers.push(this);
    }
    parse() {}
    kill() {
      this.killed = true;
    }
  },
  MeshRefusal: class extends Error {},
  guessZUp: () => false,
  loadMesh: async () => ({ format: "STL", triangles: 12, notLoaded: 0, object: {}, dispose() {} }),
}));

vi.mock("../../native", () => ({ backend: { readBytes: async () => new Uint8Array(84) } }));
vi.mock("../viewers/QuickLookView", () => ({ default: () => <div data-testid="quick-look" /> }));

const { default: MeshView } = await import("./MeshView");

describe("a model view the budget pauses", () => {
  afterEach(() => {
    cleanup();
    for (const id of ["other-1", "other-2", "other-3"]) glBudget.release(id);
  });

  it("shows the still it kept, not the lost-context fallback its own freeing would give", async () => {
    render(<MeshView root="/p" path="cube.stl" version={1} onInfo={() => {}} />);
    await vi.waitFor(() => expect(screen.getByTestId("mesh-view").dataset.state).toBe("ready"));
    act(() => {
      for (const id of ["other-1", "other-2", "other-3"]) glBudget.request(id, () => {});
    });
    await act(() => new Promise((r) => setTimeout(r, 20)));
    const view = screen.getByTestId("mesh-view");
    expect(view.dataset.state).toBe("paused");
    const still = screen.getByAltText("Paused 3D view");
    expect(still.getAttribute("src")).toBe(STILL);
    expect(screen.queryByTestId("quick-look")).toBeNull();
    // The still stands under the resume button.
    const resume = screen.getByRole("button", { name: "Paused — click to resume" });
    expect(resume.compareDocumentPosition(still) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("still falls back to the file's preview when the browser itself takes the context", async () => {
    const { container } = render(<MeshView root="/p" path="cube.stl" version={1} onInfo={() => {}} />);
    await vi.waitFor(() => expect(screen.getByTestId("mesh-view").dataset.state).toBe("ready"));
    act(() => {
      container.querySelector("canvas")!.dispatchEvent(new Event("webglcontextlost", { cancelable: true }));
    });
    expect(screen.getByTestId("mesh-view").dataset.state).toBe("paused");
    expect(screen.queryByAltText("Paused 3D view")).toBeNull();
    expect(screen.getByTestId("quick-look")).toBeTruthy();
  });
});

describe("a model view whose theme changes", () => {
  afterEach(() => {
    cleanup();
    useTheme.setState({ resolved: "light" });
  });

  it("draws on one canvas, holding one context, after turning dark and light again", async () => {
    useTheme.setState({ resolved: "light" });
    const { container, unmount } = render(<MeshView root="/p" path="cube.stl" version={1} onInfo={() => {}} />);
    await vi.waitFor(() => expect(screen.getByTestId("mesh-view").dataset.state).toBe("ready"));
    const before = glBudget.size;
    for (const resolved of ["dark", "light"] as const) {
      act(() => useTheme.setState({ resolved }));
      await vi.waitFor(() => expect(screen.getByTestId("mesh-view").dataset.state).toBe("ready"));
      expect(container.querySelectorAll("canvas")).toHaveLength(1);
      expect(glBudget.size).toBe(before);
    }
    unmount();
    expect(container.querySelectorAll("canvas")).toHaveLength(0);
    expect(glBudget.size).toBe(before - 1);
  });
});

describe("a model view's parse worker", () => {
  afterEach(cleanup);

  it("is ended on every reload and on close, and each load gets a fresh one", async () => {
    parsers.length = 0;
    const { rerender, unmount } = render(<MeshView root="/p" path="cube.stl" version={1} onInfo={() => {}} />);
    await vi.waitFor(() => expect(screen.getByTestId("mesh-view").dataset.state).toBe("ready"));
    rerender(<MeshView root="/p" path="cube.stl" version={2} onInfo={() => {}} />);
    rerender(<MeshView root="/p" path="other.stl" version={2} onInfo={() => {}} />);
    await vi.waitFor(() => expect(screen.getByTestId("mesh-view").dataset.state).toBe("ready"));
    expect(parsers.map((p) => p.killed)).toEqual([true, true, false]);
    unmount();
    expect(parsers.map((p) => p.killed)).toEqual([true, true, true]);
  });
});

describe("the still of a paused view", () => {
  const canvas = (width: number, height: number, url = STILL) => ({ width, height, toDataURL: () => url });
  it.each([
    ["a drawn canvas gives its PNG", canvas(300, 200), STILL],
    ["a hidden view's canvas with no width keeps none", canvas(0, 200, "data:,"), null],
    ["nor one with no height", canvas(300, 0, "data:,"), null],
    ["an empty answer keeps none", canvas(300, 200, "data:,"), null],
    ["no canvas keeps none", null, null],
    [
      "a canvas that refuses to be read keeps none",
      {
        width: 10,
        height: 10,
        toDataURL: () => {
          throw new Error("tainted");
        },
      },
      null,
    ],
  ])("%s", (_, c, want) => expect(canvasStill(c)).toBe(want));
});
