// A running terminal tab for the terminal area's tests, with only what a test cares about changed.
import type { TerminalTab } from "./store";

export function fixtureTab(id: string, root: string, more: Partial<TerminalTab> = {}): TerminalTab {
  return {
    id,
    root,
    workspace: "",
    requestedCwd: null,
    cwd: root,
    shell: "/bin/bash",
    ptyId: null,
    status: "running",
    exitCode: null,
    oscTitle: null,
    customTitle: id,
    gen: 0,
    activity: "idle",
    message: null,
    muted: false,
    program: null,
    mouseCaptured: false,
    ...more,
  };
}
