import { act, cleanup, render } from "@testing-library/react";
import { useLayoutEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

// Each layer of the window root stands in as a mark that notes when React lays it out: the
// layers' order is both where they sit among the root's children and the order in which their
// layout work runs (an app drawn by the view hosts lays itself out after the stage's frames).
const laidOut = vi.hoisted(() => [] as string[]);
const layer = vi.hoisted(() => (name: string) => {
  return function Layer(props: Record<string, unknown>) {
    // Laid out again when what the root gives it changes (the view hosts hear whether the stage is drawn).
    useLayoutEffect(() => void laidOut.push(name), [JSON.stringify(props)]);
    return <i data-layer={name} />;
  };
});

vi.mock("../stage/Stage", () => ({ Stage: layer("stage"), HEADER_H: 32 }));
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
// The window's boot ends when the test lets it.
const boot = vi.hoisted(() => ({ gate: Promise.resolve(), end: () => {} }));
vi.mock("./boot", () => ({ bootAndFollow: async () => (await boot.gate, { failed: false }) }));
vi.mock("../stage/focusModel", () => ({ restoreFocusAfterBoot: () => () => {} }));
vi.mock("./layers", () => ({ installWindowLayers: () => () => {} }));
vi.mock("../background", () => ({ registerBackgroundStart: () => {}, scheduleBackgroundStarts: () => () => {} }));

afterEach(() => {
  cleanup();
  laidOut.length = 0;
});

const pass = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});
const layersOf = (root: Element) =>
  [...root.children].map((c) => (c.hasAttribute("data-window-corner") ? "window corner" : c.hasAttribute("data-boot-spinner") ? "spinner" : c.getAttribute("data-layer")));
/** The container's classes that make it the full window on the application background, clipped. */
const FULL_WINDOW = ["relative", "h-full", "w-full", "overflow-hidden", "bg-app"];

describe("the window root's layers", () => {
  it("are, while the window boots and once booted, in the order they stack in, the workspaces' dialogs inside the in-window dialog host", async () => {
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
    let endBoot = () => {};
    boot.gate = new Promise<void>((r) => (endBoot = r));
    // The page's faces never finish loading: the boot flag still clears as soon as the boot has
    // ended (text then shows in a stand-in face until they come).
    Object.defineProperty(document, "fonts", { configurable: true, value: { load: () => new Promise(() => {}) } });
    const { Root } = await import("./Root");
    expect(loaded.has("free-layout tools"), "the tools' script asked for with the root's").toBe(false);
    const { container } = render(<Root />);
    await pass();
    expect(loaded.has("free-layout tools")).toBe(true);
    const root = container.querySelector('[data-testid="kivo-root"]')!;
    // Booting: the spinner in the stage's place; the opened files' host and the dictation and
    // update layers wait for the booted window, every other layer is there.
    expect(root.getAttribute("data-booting")).toBe("true");
    expect([...root.classList]).toEqual(expect.arrayContaining(FULL_WINDOW));
    expect(layersOf(root)).toEqual([
      "spinner", "window corner", "dock", "free-layout tools", "side panel", "view hosts", "palette",
      "dialog host", "workspace dialogs", "new-file dialog", "toasts", "context menus",
    ]);
    laidOut.length = 0;
    const { loadFirstFaces } = await import("../firstFaces");
    void loadFirstFaces();
    endBoot();
    await pass();
    expect(root.getAttribute("data-booting")).toBe("false");
    expect([...root.classList]).toEqual(expect.arrayContaining(FULL_WINDOW));
    expect(layersOf(root)).toEqual([
      "stage", "opened files", "window corner", "dock", "free-layout tools", "side panel", "view hosts", "palette",
      "dialog host", "workspace dialogs", "new-file dialog", "toasts", "context menus", "dictation", "update overlays",
    ]);
    // The booted window's commit lays its layers out in that order too: the apps the view hosts
    // draw on the stage find the stage's frames and the panel laid out before them.
    expect(laidOut).toEqual(["stage", "opened files", "view hosts", "dictation", "update overlays"]);
    off();
  });
});
