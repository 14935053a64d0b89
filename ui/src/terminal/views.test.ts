import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { freshStage } from "../shell/stage/fixtures";
import { stageViewIds, useStage } from "../shell/stage/store";
import { useProjects } from "../shell/stores/projects";
import { setFileRouter } from "../shell/window/fileFocus";
import { routeFileTarget, targetOf } from "../files/views";
import { openInFiles } from "./views";

const st = () => useStage.getState();
let offRouter: () => void = () => {};
beforeEach(() => {
  freshStage();
  useProjects.setState({ activeRoot: "/p" });
  offRouter = setFileRouter(routeFileTarget);
});
afterEach(() => {
  offRouter();
  vi.useRealTimers();
});

describe("a terminal's file link opens in the Files app", () => {
  it("through the file router: the first shown files view takes it and is focused", () => {
    const term = st().addView("terminal")!;
    const files = st().addView("files")!;
    st().focus(term);
    openInFiles("/p", "src/a.ts");
    expect(targetOf(files)?.path).toBe("src/a.ts");
    expect(st().focused).toBe(files);
  });

  it("with no files view shown, the app opens and the file is routed again after 50 ms", () => {
    vi.useFakeTimers();
    st().closeView("boards");
    st().addView("terminal");
    openInFiles("/p", "b.md");
    const opened = st().panel;
    expect(opened && st().views[opened]?.app).toBe("files");
    expect(targetOf(opened!)).toBeNull();
    vi.advanceTimersByTime(50);
    expect(targetOf(opened!)?.path).toBe("b.md");
    expect([...stageViewIds(st()), st().panel].filter((id) => id && st().views[id]?.app === "files")).toEqual([opened]);
  });
});
