import { act, cleanup, render } from "@testing-library/react";
import { useLayoutEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

// Each layer of the window root stands in as a mark that notes when React lays it out: the
// layers' order is both where they sit among the root's children and the order in which their
// layout work runs (an app drawn by the view hosts lays itself out after the stage's frames).
const laidOut = vi.hoisted(() => [] as string[]);
const layer = vi.hoisted(() => (name: string) => {
  return function Layer() {
    useLayoutEffect(() => void laidOut.push(name), []);
    return <i data-layer={name} />;
  };
});

vi.mock("../stage/Stage", () => ({ Stage: layer("stage") }));
vi.mock("../stage/bodies", () => ({ BodyPortals: layer("view hosts") }));
// The free-layout tools come in their own script: noted when it is first asked for.
const loaded = vi.hoisted(() => new Set<string>());
vi.mock("../stage/CanvasToolbar", () => {
  loaded.add("free-layout tools");
  return { CanvasTools: layer("free-layout tools") };
});
vi.mock("../stage/SidePanel", () => ({ SidePanel: layer("side panel") }));
vi.mock("../commands/mount", () => ({ Dock: layer("dock"), PaletteMount: layer("palette") }));
vi.mock("../notices/DialogHost", () => ({ DialogHost: layer("dialog host") }));
vi.mock("../notices/ToastHost", () => ({ ToastHost: layer("toasts") }));
vi.mock("./menus", () => ({ WindowMenuHost: layer("context menus") }));
vi.mock("./boot", () => ({ bootAndFollow: async () => ({ failed: false }) }));
vi.mock("../firstFaces", () => ({ firstFacesOrTimeout: async () => {} }));
vi.mock("../stage/focusModel", () => ({ restoreFocusAfterBoot: () => () => {} }));
vi.mock("./layers", () => ({ installWindowLayers: () => () => {} }));
vi.mock("../background", () => ({ registerBackgroundStart: () => {}, scheduleBackgroundStarts: () => () => {} }));

afterEach(() => {
  cleanup();
  laidOut.length = 0;
});

describe("the window root's layers", () => {
  it("are, once booted, in the order they stack in, the workspaces' dialogs inside the in-window dialog host", async () => {
    const { provideAll } = await import("../slots");
    const off = provideAll({
      openedFiles: layer("opened files"),
      workspaceDialogs: layer("workspace dialogs"),
      newFileDialog: layer("new-file dialog"),
      dictationIndicator: layer("dictation"),
      updateOverlays: layer("update overlays"),
    });
    const { useSettings } = await import("../stores/settings");
    useSettings.setState({ loaded: true });
    const { Root } = await import("./Root");
    expect(loaded.has("free-layout tools"), "the tools' script asked for with the root's").toBe(false);
    const { container } = render(<Root />);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(loaded.has("free-layout tools")).toBe(true);
    const root = container.querySelector('[data-testid="kivo-root"]')!;
    expect(root.getAttribute("data-booting")).toBe("false");
    const order = [
      "stage", "opened files", "window corner", "dock", "free-layout tools", "side panel", "view hosts", "palette",
      "dialog host", "workspace dialogs", "new-file dialog", "toasts", "context menus", "dictation", "update overlays",
    ];
    const children = [...root.children].map((c) => (c.hasAttribute("data-window-corner") ? "window corner" : c.getAttribute("data-layer")));
    expect(children).toEqual(order);
    // The layers that come with the booted window lay themselves out in that order too: the
    // apps the view hosts draw find the stage's frames and the panel laid out before them. The
    // tools, loaded lazily, come in once their script is in.
    expect(laidOut.slice(laidOut.indexOf("stage")).filter((l) => l !== "free-layout tools")).toEqual(["stage", "opened files", "dock", "side panel", "view hosts", "dictation", "update overlays"]);
    off();
  });
});
