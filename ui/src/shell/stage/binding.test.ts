import { beforeEach, describe, expect, it } from "vitest";
import { installProjectBinding, retarget } from "./binding";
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
});
