/**
 * The window's own actions for agents: the snapshot of where it is, the map of actions by
 * area, and listing and opening views.
 */
import { loadedTerminalState, tabTitle } from "../terminal";
import { useWorkspaces } from "../workspaces";
import { focusedApp } from "../shell/stage/store";
import { useProjects } from "../shell/stores/projects";
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";
import { useStage } from "../shell/stage";
import { listApps } from "../shell/apps/registry";
import { peek } from "../shell/slots";
import { dockAppIds } from "../shell/commands/dockEntries";
import { AREAS, helpAnswer } from "./help";
import { viewsOnStage } from "./stageViews";
import type { ActionDescriptor, Args } from "./registry";

/** "an" before an app id that starts with a vowel ("an activity view"), else "a". */
export function viewArticle(app: string): string {
  return /^[aeiou]/i.test(app) ? "an" : "a";
}

export function coreActions(): ActionDescriptor[] {
  return [
    {
      id: "state.snapshot",
      title: "Window snapshot",
      group: "App",
      description:
        "This window: label, title, theme, workspace, projects, stage views, focus, terminals and their state, board in focus.",
      readOnly: true,
      tool: true,
      params: { type: "object", properties: {}, additionalProperties: false },
      returns: "{window, title, theme, workspace, callerWorkspace, callerTerminal, projects, activeProject, activeRoot, views, focused, focusedApp, terminals, activeBoard, mode, dock}",
      run: (_args, { window, caller }) => {
        const s = useStage.getState();
        const { items, activeRoot, order } = useProjects.getState();
        const ws = useWorkspaces.getState();
        const workspaceOf = (id: string | null | undefined) => (id ? { id, name: ws.defs[id]?.name ?? null } : null);
        const t = loadedTerminalState() ?? { order: [], tabs: {} };
        const board = peek("boardInFocus")?.() ?? null;
        const roots = [...(order ?? []), ...Object.keys(items).filter((r) => !(order ?? []).includes(r))];
        return {
          window,
          title: document.title,
          theme: document.documentElement.dataset.theme ?? null,
          workspace: workspaceOf(ws.current ?? ws.satellite?.workspace ?? null),
          callerWorkspace: workspaceOf(caller?.tab?.workspace ?? null),
          // The id of the terminal the call came from (one of `terminals`), so that an agent
          // started there can tell which one is its own.
          callerTerminal: caller?.tab?.id ?? null,
          projects: roots.map((root) => ({ root, name: root.split("/").pop() || root, active: root === activeRoot })),
          activeProject: activeRoot,
          activeRoot,
          views: viewsOnStage(),
          focused: s.focused ?? null,
          focusedApp: s.views[s.focused] ? focusedApp(s) : null,
          terminals: t.order
            .map((id) => t.tabs[id])
            .filter((x) => !!x)
            .map((x) => ({ id: x!.id, title: tabTitle(x!), root: x!.root, state: x!.status === "running" ? x!.activity : x!.status, program: x!.program ?? null, message: x!.message ?? null })),
          activeBoard: board ? { root: board.root, board: board.board, selected: board.selection.length } : null,
          mode: s.mode,
          // The apps as the dock shows them, top to bottom; before the dock is drawn, the
          // entries it will draw.
          dock: document.querySelector("[data-dock]")
            ? [...document.querySelectorAll("[data-dock] [data-app]")].map((e) => e.getAttribute("data-app"))
            : dockAppIds(),
        };
      },
    },
    {
      id: "app.help",
      title: "Map of actions by area",
      group: "App",
      wholeCatalogue: true,
      description: "The map of kivo's actions by area; with `area`, that area's actions with their arguments.",
      readOnly: true,
      params: { type: "object", properties: { area: { type: "string", description: `One of: ${AREAS.map((a) => a.id).join(", ")}` } }, additionalProperties: false },
      // The catalogue does not depend on a project's drawing, but its availability flags do on
      // whether any project is active: it goes first only when one already is.
      beforeDrawing: () => useProjects.getState().activeRoot !== null,
      run: (args) => helpAnswer(typeof args.area === "string" ? args.area : undefined),
    },
    {
      id: "stage.views",
      title: "List the views",
      group: "Layout",
      description: "The views of this window: id, app, project root, where it is (stage, panel, hidden) and which has the focus.",
      readOnly: true,
      params: { type: "object", properties: { where: { type: "string", enum: ["stage", "panel", "hidden", "all"] } }, additionalProperties: false },
      run: (args) => {
        const views = viewsOnStage();
        return args.where && args.where !== "all" ? views.filter((v) => v.where === args.where) : views;
      },
    },
    {
      id: "stage.open",
      title: "Open a view",
      group: "Layout",
      description: "Opens or shows a view of `app` (files, terminal, git, boards, settings, …) on the stage (default) or panel.",
      reveals: true,
      tool: true,
      params: {
        type: "object",
        properties: {
          app: { type: "string" },
          where: { type: "string", enum: ["stage", "right", "panel"] },
        },
        required: ["app"],
        additionalProperties: false,
      },
      returns: "{view, app, where}",
      summary: (args) => `open ${viewArticle(String(args.app))} ${String(args.app)} view${args.where === "panel" ? " in the panel" : ""} and show it to you`,
      target: (args, result) => ({ kind: "view", id: String((result as Args | undefined)?.view ?? args.app), app: String(args.app) }),
      run: (args) => {
        const app = String(args.app);
        const known = listApps().map((a) => a.id);
        if (!known.includes(app)) {
          throw new ActionError(`no app ${app}: one of ${known.join(", ")}`, ACTION_CODES.INVALID_PARAMS);
        }
        const stage = useStage.getState();
        let view: string | null;
        if (args.where === "panel") view = stage.openInPanel(app);
        else if (args.where === "right") view = stage.openOnStage(app);
        else {
          stage.openApp(app);
          const s = useStage.getState();
          const ofApp = (id: string | null | undefined) => (id && s.views[id]?.app === app ? id : null);
          view = ofApp(s.panel) ?? ofApp(s.focused) ?? Object.values(s.views).find((v) => v.app === app)?.id ?? null;
        }
        if (!view) throw new ActionError(`there is no room for a ${app} view in this window`, ACTION_CODES.FAILED);
        // Where the view landed: a view that has no place on the stage yet opens in the panel.
        return { view, app, where: useStage.getState().panel === view ? "panel" : "stage" };
      },
    },
  ];
}
