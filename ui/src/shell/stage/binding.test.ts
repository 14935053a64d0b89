import { beforeEach, describe, expect, it } from "vitest";
import { installProjectBinding, movingToPanel, retarget } from "./binding";
import { configureStage } from "./env";
import { freshStage } from "./fixtures";
import { useStage } from "./store";

let active: string | null = null;

beforeEach(() => {
  freshStage();
  active = "/a";
  configureStage({
    activeProject: () => active,
    openProjects: () => ["/a", "/b"],
    activateProject: (root) => {
      active = root;
      retarget(root);
    },
  });
});

describe("project binding", () => {
  it("focusing a view of B makes B active; activating A retargets the focused view unless pinned", () => {
    const off = installProjectBinding();
    const a = useStage.getState().addView("terminal", { root: "/a" })!;
    const b = useStage.getState().addView("terminal", { root: "/b" })!;
    expect(active).toBe("/b");
    useStage.getState().focus(a);
    expect(active).toBe("/a");
    useStage.getState().focus(b);
    expect(active).toBe("/b");
    configureStage({ activateProject: (root) => ((active = root), retarget(root)) });
    off();
    retarget("/a");
    expect(useStage.getState().views[b].root).toBe("/a");
    useStage.getState().setRoot(b, "/b");
    useStage.getState().setPinned(b, true);
    retarget("/a");
    expect(useStage.getState().views[b].root).toBe("/b");
  });

  it("views without a project or on a closed one follow the active project", () => {
    const t = useStage.getState().addView("terminal", { root: "/gone" })!;
    const f = useStage.getState().addView("files", { root: null })!;
    useStage.getState().focus("boards");
    retarget("/b");
    expect(useStage.getState().views[t].root).toBe("/b");
    expect(useStage.getState().views[f].root).toBe("/b");
    retarget("/nowhere");
    expect(useStage.getState().views[t].root).toBe("/b");
  });

  it("a view moved to the panel under the mark keeps its project through the move and the next project change", () => {
    const off = installProjectBinding();
    try {
      const f = useStage.getState().addHiddenView("files", { root: "/b", hiddenAt: 1 })!;
      movingToPanel(f, () => {
        useStage.getState().setPanel(f);
        // Changes while the view moves leave it on its project and the mark in place.
        retarget("/a");
        retarget("/a");
      });
      expect(useStage.getState().panel).toBe(f);
      expect(useStage.getState().views[f].root).toBe("/b");
      // The first change after the move is the one the mark holds back; the next retargets it.
      retarget("/a");
      expect(useStage.getState().views[f].root).toBe("/b");
      retarget("/a");
      expect(useStage.getState().views[f].root).toBe("/a");
    } finally {
      off();
    }
  });

  it("toPanel moves a view under the mark", () => {
    const t = useStage.getState().addView("terminal", { root: "/b" })!;
    useStage.getState().toPanel(t);
    expect(useStage.getState().panel).toBe(t);
    retarget("/a");
    expect(useStage.getState().views[t].root).toBe("/b");
    retarget("/a");
    expect(useStage.getState().views[t].root).toBe("/a");
  });
});
