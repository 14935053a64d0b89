/**
 * A window's boot from the interface's side: ask the back end why the window
 * was opened, open what it names, and start the window title.
 */
import { inDesktopShell, invokeCommand } from "../native";
import { mark } from "./perf";
import { useProjects } from "./projects";
import { startWindowTitle } from "./title";

export interface InitRequest {
  projects?: string[];
  workspaces?: string[];
  focus?: string | null;
  activeRoot?: string | null;
  board?: { root: string; board: string } | null;
  view?: unknown;
  workspace?: string | null;
}

let booted: Promise<void> | null = null;

export function bootWindow(): Promise<void> {
  booted ??= (async () => {
    let request: InitRequest | null = null;
    if (inDesktopShell) {
      try {
        request = await invokeCommand<InitRequest | null>("window_init");
      } catch {
        request = null;
      }
    }
    if (request) {
      const paths = request.projects ?? request.workspaces ?? [];
      const store = useProjects.getState();
      const roots: string[] = [];
      for (const p of paths) {
        const root = await store.addProject(p, { activate: false });
        if (root) roots.push(root);
      }
      const want = [request.focus, request.activeRoot, request.board?.root, roots[0]].find(
        (r): r is string => typeof r === "string" && useProjects.getState().order.includes(r),
      );
      if (want) useProjects.getState().activate(want);
    }
    startWindowTitle();
    mark("session-restored");
  })();
  return booted;
}
