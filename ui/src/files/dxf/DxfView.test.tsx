import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { glBudget } from "../mesh/budget";

const STILL = "data:image/png;base64,iVBORw0KGgo=";

vi.mock("./load", () => ({
  scanInWorker: async (bytes: Uint8Array) => ({ kind: "ok", bytes, worker: { terminate() {} } }),
}));

vi.mock("./scene", () => ({
  DXF_MAX_OBJECTS: 30_000,
  dxfBlobUrl: () => "blob:drawing",
  createDxfScene: (host: HTMLElement) => {
    const canvas = document.createElement("canvas");
    host.appendChild(canvas);
    return {
      canvas,
      load: async () => ({ warnings: [], objects: 3 }),
      layers: () => [{ name: "0", displayName: "0", color: 0xff0000, visible: true }],
      showLayer() {},
      fit() {},
      still: () => STILL,
      dispose() {},
    };
  },
}));

vi.mock("../../native", () => ({ backend: { readBytes: async () => new TextEncoder().encode("0\nEOF\n") } }));
vi.mock("../viewers/QuickLookView", () => ({ default: () => <div data-testid="quick-look" /> }));

const { default: DxfView } = await import("./DxfView");

describe("a drawing view the budget pauses", () => {
  const others = ["other-1", "other-2", "other-3"];
  afterEach(() => {
    cleanup();
    for (const id of others) glBudget.release(id);
  });

  it("shows its still under the resume button, and the button builds the drawing again", async () => {
    render(<DxfView root="/p" path="plan.dxf" version={1} onInfo={() => {}} />);
    await vi.waitFor(() => expect(screen.getByTestId("dxf-view").dataset.state).toBe("ready"));
    act(() => {
      for (const id of others) glBudget.request(id, () => {});
    });
    expect(screen.getByTestId("dxf-view").dataset.state).toBe("paused");
    const still = screen.getByAltText("Paused drawing");
    expect(still.getAttribute("src")).toBe(STILL);
    expect(screen.queryByTestId("quick-look")).toBeNull();
    const resume = screen.getByRole("button", { name: "Paused — click to resume" });
    expect(resume.compareDocumentPosition(still) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    act(() => glBudget.release("other-1"));
    act(() => resume.click());
    await vi.waitFor(() => expect(screen.getByTestId("dxf-view").dataset.state).toBe("ready"));
  });

  it("falls back to the file's preview, under the same button, when the browser takes the context", async () => {
    const { container } = render(<DxfView root="/p" path="plan.dxf" version={1} onInfo={() => {}} />);
    await vi.waitFor(() => expect(screen.getByTestId("dxf-view").dataset.state).toBe("ready"));
    act(() => {
      container.querySelector("canvas")!.dispatchEvent(new Event("webglcontextlost", { cancelable: true }));
    });
    expect(screen.getByTestId("dxf-view").dataset.state).toBe("paused");
    expect(screen.queryByAltText("Paused drawing")).toBeNull();
    const resume = screen.getByRole("button", { name: "Paused — click to resume" });
    expect(resume.compareDocumentPosition(screen.getByTestId("quick-look")) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});
