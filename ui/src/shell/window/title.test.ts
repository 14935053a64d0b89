// The window title names the stage's focused view and its project, also while the keyboard is
// in the side panel, whose view is not the focused one.
import { beforeEach, describe, expect, it, vi } from "vitest";

const native: string[] = [];
vi.mock("../../native", async (original) => ({
  ...(await original<typeof import("../../native")>()),
  inDesktopShell: true,
  loadShellWindow: async () => ({ setTitle: async (t: string) => void native.push(t) }),
}));

import { registerBuiltinApps } from "../apps/builtins";
import { focusedViewTitle } from "../install";
import { provide, resetSlots } from "../slots";
import { freshStage } from "../stage/fixtures";
import { setFocusOwner } from "../stage/focus";
import { useStage } from "../stage/store";
import { useProjects } from "../stores/projects";
import { startWindowTitle, updateWindowTitle } from "./title";

registerBuiltinApps();

beforeEach(() => {
  resetSlots();
  provide("viewTitle", focusedViewTitle);
  freshStage();
  useProjects.setState({
    items: { "/p/atlas": { root: "/p/atlas", name: "atlas" }, "/p/beta": { root: "/p/beta", name: "beta" } } as never,
    order: ["/p/atlas", "/p/beta"],
    activeRoot: "/p/atlas",
  });
  const s = useStage.getState();
  const boards = s.focused!;
  s.setRoot(boards, "/p/atlas");
  useStage.getState().setViewState(boards, { byRoot: { "/p/atlas": { board: "plans/q3.canvas" } } } as never);
  // A files view of the other project in the side panel.
  useStage.getState().openApp("files");
  const panel = useStage.getState().panel!;
  useStage.getState().setRoot(panel, "/p/beta");
  expect(useStage.getState().views[panel]?.app).toBe("files");
  expect(useStage.getState().focused).toBe(boards);
  startWindowTitle();
});

describe("the window title", () => {
  it.each([
    ["the keyboard on the stage", "stage"],
    ["the keyboard in the side panel", "panel"],
  ] as const)("with %s names the focused view and its project", (_name, area) => {
    const s = useStage.getState();
    setFocusOwner({ windowFocused: true, area, viewId: area === "panel" ? s.panel : s.focused, kind: null });
    updateWindowTitle();
    expect(focusedViewTitle()).toBe("q3");
    expect(document.title).toBe("atlas — q3");
  });
});
