import { beforeEach, describe, expect, it, vi } from "vitest";

const held = vi.fn(() => Promise.resolve());
const booted = vi.fn();
const caps = { waiting: true };
vi.mock("../native", async (importOriginal) => {
  const native = await importOriginal<typeof import("../native")>();
  return {
    ...native,
    inDesktopShell: true,
    platformCaps: () => ({ ...native.platformCaps(), agentCallWaiting: caps.waiting }),
  };
});
vi.mock("./boot", () => {
  booted();
  return {};
});
vi.mock("./bridge", () => ({ holdFirstScreen: held }));

import { peek } from "../shell/slots";
import { useStage } from "../shell/stage/store";
import { useProjects } from "../shell/stores/projects";
import { agentsArea } from "./area";

const ROOT = "/p/project";
const view = (app: string) => ({ [`${app}-1`]: { id: `${app}-1`, app, root: ROOT } });
const project = (files: string[], loading = false) => ({
  [ROOT]: { root: ROOT, name: "project", color: "blue", files: files.map((path) => ({ path, isDir: path.endsWith("/") })), loading, expanded: [] },
});

beforeEach(() => {
  held.mockClear();
  caps.waiting = true;
});

describe("a window nobody sees, whose first screen may wait for the agent calls that waited for it", () => {
  it.each([
    { name: "a restored stage with no view", views: {}, files: [], holds: true },
    { name: "a files view", views: view("files"), files: ["README.md"], holds: true },
    { name: "a boards view of a project with no board", views: view("boards"), files: ["README.md", "src/"], holds: true },
    // Its empty pane opens the project's first board as it is drawn.
    { name: "a boards view of a project with a board", views: view("boards"), files: ["README.md", "plan.canvas"], holds: false },
    { name: "a boards view of a project still being listed", views: view("boards"), files: [], loading: true, holds: false },
    // Their tabs come with their drawing.
    { name: "a terminal view", views: view("terminal"), files: [], holds: false },
    { name: "a browser view", views: view("browser"), files: [], holds: false },
    { name: "no call waiting", views: {}, files: [], waiting: false, holds: false },
  ])("$name: held $holds", async ({ views, files, loading, waiting, holds }) => {
    if (waiting === false) caps.waiting = false;
    const off = agentsArea.install();
    try {
      useStage.setState({ views } as never);
      useProjects.setState({ items: project(files, loading ?? false), order: [ROOT] } as never);
      await peek("beforeFirstScreen")?.();
      expect(held).toHaveBeenCalledTimes(holds ? 1 : 0);
      if (holds) expect(booted).toHaveBeenCalled();
    } finally {
      off();
    }
  });
});
