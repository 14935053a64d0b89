/**
 * The project and workspace actions agents call. Each runs the command the window runs
 * for the user (the open-folder path, the workspace switcher's create, rename, reorder,
 * switch and delete), so the catalogue, the other windows and the saved sessions follow
 * an agent's change exactly as they follow the user's.
 */
import { backend } from "../native";
import { ACTION_CODES, ActionError, PROJECT_NEEDS, ROOT_ARG_DESCRIPTION, WORKSPACE_NOTE } from "../shell/commands/actionErrors";
import { resolveProject, resolveWorkspace } from "../shell/commands/actionContext";
import { satelliteAddBlocker } from "../shell/commands/registry";
import { useProjects, whenListed } from "../shell/stores/projects";
import { useSettings } from "../shell/stores/settings";
import { errorText } from "../shell/stores/ui";
import { switchTo, useWorkspaces, WORKSPACE_COLORS } from "./store";
import { askingForCall, type ActionDescriptor, type Args, type RunContext } from "../agents";
import { addProjectToWorkspace, createWorkspace, deleteBlocker, deleteWorkspace, editWorkspace, moveWorkspace, removeProjectFromShown } from "./actions";
import { runOp } from "./sync";

const ROOT = { type: "string", description: ROOT_ARG_DESCRIPTION };
const WORKSPACE = { type: "string", description: "Id or name (see workspace.list)" };

function failed(failure: unknown): never {
  if (failure instanceof ActionError) throw failure;
  throw new ActionError(errorText(failure), ACTION_CODES.FAILED);
}

const hasProject = () => Object.keys(useProjects.getState().items).length > 0;
const nameOfRoot = (root: string) => useProjects.getState().items[root]?.name ?? root.replace(/\/+$/, "").split("/").pop() ?? root;
const folderName = (root: string) => root.replace(/\/+$/, "").split("/").pop() ?? root;
/** A project's name in an answer: left out when it is the folder's own name. */
const ownName = (root: string): Args => (nameOfRoot(root) === folderName(root) ? {} : { name: nameOfRoot(root) });
const workspaceLabel = (id: string) => useWorkspaces.getState().defs[id]?.name ?? id;

function rootOf(args: Args, context: Pick<RunContext, "caller">): string {
  return resolveProject(args.root, { tab: context.caller.tab ?? null });
}

function workspaceOf(value: unknown, context: Pick<RunContext, "caller">): string {
  return resolveWorkspace(value, { tab: context.caller.tab ?? null });
}

function action(descriptor: ActionDescriptor): ActionDescriptor {
  const run = descriptor.run;
  return {
    ...descriptor,
    params: { type: "object", properties: {}, additionalProperties: false, ...(descriptor.params ?? {}) },
    run: async (args, context) => {
      try {
        return await run(args, context);
      } catch (failure) {
        failed(failure);
      }
    },
  };
}

/** A folder path as the back end names it: "~" expanded, then its canonical spelling. */
/** The folder's canonical path. */
async function folderOf(path: string): Promise<string> {
  let p = path.trim();
  if (p === "~" || p.startsWith("~/")) p = (await backend.pathHome()).replace(/\/+$/, "") + p.slice(1);
  if (!p.startsWith("/")) throw new ActionError(`project.open: path must be an absolute folder path, got ${JSON.stringify(path)}`, ACTION_CODES.INVALID_PARAMS);
  return backend.projectCanonical(p);
}

function projectsOfShown(): Args[] {
  const p = useProjects.getState();
  return p.order.map((root) => ({ root, name: nameOfRoot(root), active: root === p.activeRoot }));
}

function workspaceList(): Args {
  const s = useWorkspaces.getState();
  return {
    current: s.current,
    workspaces: s.order.map((id) => {
      const d = s.defs[id]!;
      return { id, name: d.name, color: d.color, projects: d.projects, current: id === s.current };
    }),
  };
}

export function projectActions(): ActionDescriptor[] {
  return [
    action({
      id: "project.open",
      title: "Open a folder as a project",
      group: "Projects",
      description: `Opens folder \`path\` (absolute or "~") as a project in the shown workspace or \`workspace\`, like Open folder, answering once it is listed. ${WORKSPACE_NOTE}`,
      params: {
        properties: { path: { type: "string" }, workspace: WORKSPACE },
        required: ["path"],
      },
      tool: true,
      reveals: (args) => args.workspace === undefined,
      returns: "{root} (and `name` when the project's name is not its folder's), OK when `path` is that root and names it; with `workspace` given, {root, workspace, shown: false}",
      summary: (args) => `open the folder ${String(args.path)} as a project${typeof args.workspace === "string" ? ` in ${args.workspace}` : ""}`,
      target: (args, result) => {
        // An answer that says only OK opened the very root it was given.
        const root = result === null ? args.path : (result as Args | undefined)?.root;
        return typeof root === "string" ? { kind: "view", id: "files", label: root, app: "files" } : null;
      },
      run: async (args, context) => {
        const folder = await folderOf(String(args.path));
        const s = useWorkspaces.getState();
        const ws = args.workspace === undefined ? null : workspaceOf(args.workspace, context);
        if (ws !== null && ws !== s.current) {
          if (!(await addProjectToWorkspace(folder, ws))) throw new ActionError(`could not add ${folder} to ${workspaceLabel(ws)}`, ACTION_CODES.FAILED);
          return { root: folder, ...ownName(folder), workspace: ws, shown: false };
        }
        const blocker = satelliteAddBlocker();
        if (blocker) throw new ActionError(`${blocker} (this is a separate view window)`, ACTION_CODES.NOT_AVAILABLE_NOW);
        const root = await useProjects.getState().addProject(folder);
        if (root === null) throw new ActionError(`could not open ${folder} as a project`, ACTION_CODES.FAILED);
        await whenListed(root);
        // The root the agent gave, already the project's root and its name, is not said back to it.
        const said = { ...(root === args.path ? {} : { root }), ...ownName(root) };
        return Object.keys(said).length > 0 ? said : null;
      },
    }),
    action({
      id: "project.list",
      title: "List open projects",
      group: "Projects",
      description: "The projects open in the shown workspace, in the order of their tabs, and which one is active.",
      readOnly: true,
      returns: "{workspace, activeRoot, projects: [{root, name, active}]}",
      run: () => ({ workspace: useWorkspaces.getState().current, activeRoot: useProjects.getState().activeRoot, projects: projectsOfShown() }),
    }),
    action({
      id: "project.activate",
      title: "Make a project active",
      group: "Projects",
      description: "Makes an open project the active one: its tab is selected and the views without a project of their own show it.",
      params: { properties: { root: ROOT }, required: ["root"] },
      reveals: true,
      when: hasProject,
      needs: PROJECT_NEEDS,
      summary: (args) => `make ${String(args.root)} the active project`,
      run: (args, context) => {
        const root = rootOf(args, context);
        useProjects.getState().activate(root);
        return { root, active: true };
      },
    }),
    action({
      id: "project.close",
      title: "Close a project",
      group: "Projects",
      description: "Closes a project in the shown workspace, as Close project does (the folder stays on disk and in other workspaces; when programs run in its terminals the user is asked).",
      params: { properties: { root: ROOT } },
      when: hasProject,
      needs: PROJECT_NEEDS,
      summary: (args) => `close the project ${typeof args.root === "string" ? args.root : "in focus"}`,
      run: async (args, context) => {
        const root = rootOf(args, context);
        // The question (programs running, other windows showing the workspace) is the user's; it lasts as long as the call may wait.
        if (!(await askingForCall(context, "project.close", (withdraw) => removeProjectFromShown(root, withdraw)))) {
          throw new ActionError(`${nameOfRoot(root)} stayed open`, ACTION_CODES.FAILED);
        }
        return { root, closed: true };
      },
    }),
    action({
      id: "project.remove",
      title: "Remove a project from a workspace",
      group: "Projects",
      description: "Takes a project out of a workspace (default: the shown one), shown or not. The folder stays on disk.",
      params: { properties: { root: { type: "string", description: "The project's root path" }, workspace: WORKSPACE }, required: ["root"] },
      summary: (args) => `remove ${String(args.root)} from ${typeof args.workspace === "string" ? args.workspace : "the shown workspace"}`,
      run: async (args, context) => {
        const s = useWorkspaces.getState();
        const ws = args.workspace === undefined ? s.current : workspaceOf(args.workspace, context);
        const given = String(args.root).trim().replace(/\/+$/, "");
        if (ws === null || ws === s.current) {
          const root = rootOf({ root: given }, context);
          if (!(await askingForCall(context, "project.remove", (withdraw) => removeProjectFromShown(root, withdraw)))) {
            throw new ActionError(`${nameOfRoot(root)} stayed open`, ACTION_CODES.FAILED);
          }
          return { root, workspace: ws, removed: true };
        }
        const def = s.defs[ws]!;
        const member = def.projects.find((p) => p.replace(/\/+$/, "") === given || nameOfRoot(p) === given);
        if (!member) throw new ActionError(`${given} is not in ${def.name} (its projects: ${def.projects.join(", ") || "none"})`, ACTION_CODES.INVALID_PARAMS);
        if (s.mounted.includes(ws)) {
          if (!(await useProjects.getState().removeProject(member, { group: ws }))) throw new ActionError(`${member} stayed in ${def.name}`, ACTION_CODES.FAILED);
        } else {
          await runOp(ws, { op: "remove", value: member }).catch((failure: unknown) => {
            throw new ActionError(`${member} stayed in ${def.name}: ${errorText(failure)}`, ACTION_CODES.FAILED);
          });
        }
        return { root: member, workspace: ws, removed: true };
      },
    }),
    action({
      id: "project.move",
      title: "Move a project's tab",
      group: "Projects",
      description: "Moves a project's tab to a position among the shown workspace's projects (0 is the first).",
      params: { properties: { root: ROOT, index: { type: "integer", minimum: 0, description: "The new position" } }, required: ["index"] },
      when: hasProject,
      needs: PROJECT_NEEDS,
      summary: (args) => `move the project ${typeof args.root === "string" ? args.root : "in focus"} to position ${String(args.index)}`,
      run: (args, context) => {
        const root = rootOf(args, context);
        if (!useProjects.getState().order.includes(root)) throw new ActionError(`${nameOfRoot(root)} is not in the shown workspace`, ACTION_CODES.INVALID_PARAMS);
        useProjects.getState().moveProject(root, Number(args.index));
        return { root, index: useProjects.getState().order.indexOf(root) };
      },
    }),
    action({
      id: "project.recent",
      title: "Recent projects",
      group: "Projects",
      description: "The folders recently opened as projects, newest first.",
      readOnly: true,
      returns: "{recent: [path]}",
      run: () => ({ recent: [...useSettings.getState().settings.recentProjects] }),
    }),
    action({
      id: "project.forgetRecent",
      title: "Forget a recent project",
      group: "Projects",
      description: "Takes a folder off the list of recent projects (the folder and any open project stay).",
      params: { properties: { path: { type: "string", description: "The folder's path as project.recent lists it" } }, required: ["path"] },
      summary: (args) => `forget ${String(args.path)} among the recent projects`,
      run: (args) => {
        const path = String(args.path);
        const before = useSettings.getState().settings.recentProjects;
        if (!before.includes(path)) throw new ActionError(`${path} is not a recent project`, ACTION_CODES.INVALID_PARAMS);
        useSettings.getState().removeRecent(path);
        return { path, forgotten: true };
      },
    }),
  ];
}

export function workspaceActions(): ActionDescriptor[] {
  return [
    action({
      id: "workspace.list",
      title: "List workspaces",
      group: "Workspaces",
      description: `The workspaces in the switcher's order, each with its id, name, colour and projects, and the one this window shows. ${WORKSPACE_NOTE}`,
      readOnly: true,
      returns: "{current, workspaces: [{id, name, color, projects, current}]}",
      run: () => workspaceList(),
    }),
    action({
      id: "workspace.create",
      title: "Create a workspace",
      group: "Workspaces",
      description: "Creates a workspace, as New workspace does, with a name (default \"Workspace N\"), a colour and projects (folder paths). It is shown only when `show` is true; otherwise the user stays where they are.",
      params: {
        properties: {
          name: { type: "string", description: "Its name" },
          color: { type: "string", enum: [...WORKSPACE_COLORS], description: "Its colour" },
          projects: { type: "array", items: { type: "string" }, description: "Folders it holds (absolute paths)" },
          show: { type: "boolean", description: "Show it in this window (default false)" },
        },
      },
      reveals: (args) => args.show === true,
      returns: "{id, name, shown}",
      summary: (args) => `create the workspace ${typeof args.name === "string" ? `“${args.name}”` : "(new)"}${args.show === true ? " and show it to you" : ""}`,
      target: (_args, result) => {
        const id = (result as Args | undefined)?.id;
        return typeof id === "string" ? { kind: "view", id: "workspace", label: workspaceLabel(id) } : null;
      },
      run: async (args) => {
        if (useWorkspaces.getState().satellite) throw new ActionError("workspaces are created in a main window, not in a separate view window", ACTION_CODES.NOT_AVAILABLE_NOW);
        const projects = Array.isArray(args.projects) ? (args.projects as string[]) : [];
        for (const p of projects) if (!p.startsWith("/")) throw new ActionError(`workspace.create: projects must be absolute folder paths, got ${JSON.stringify(p)}`, ACTION_CODES.INVALID_PARAMS);
        // A folder that is a secret store never becomes a project for an agent, as project.open refuses it.
        if (projects.length > 0) {
          const refusals = await backend.secretStores(projects, [] as unknown as boolean);
          const refusal = refusals.find((r) => typeof r === "string" && r !== "");
          if (refusal) throw new ActionError(String(refusal), ACTION_CODES.DENIED);
        }
        const id = await createWorkspace({
          name: typeof args.name === "string" ? args.name : undefined,
          color: typeof args.color === "string" ? args.color : undefined,
          projects,
          show: args.show === true,
        });
        if (!id) throw new ActionError("the workspace could not be created", ACTION_CODES.FAILED);
        return { id, name: workspaceLabel(id), shown: useWorkspaces.getState().current === id };
      },
    }),
    action({
      id: "workspace.switch",
      title: "Switch workspace",
      group: "Workspaces",
      description: "Shows another workspace in this window, as choosing it in the switcher does: the user's view changes, so the user is asked every time.",
      params: { properties: { workspace: WORKSPACE }, required: ["workspace"] },
      reveals: true,
      askEveryTime: true,
      returns: "{current}",
      summary: (args) => `switch this window to the workspace ${String(args.workspace)}`,
      run: async (args, context) => {
        const id = workspaceOf(args.workspace, context);
        if (useWorkspaces.getState().current !== id && !(await switchTo(id))) {
          throw new ActionError(`could not show ${workspaceLabel(id)}`, ACTION_CODES.FAILED);
        }
        return { current: useWorkspaces.getState().current, name: workspaceLabel(id) };
      },
    }),
    action({
      id: "workspace.rename",
      title: "Rename a workspace",
      group: "Workspaces",
      description: "Gives a workspace a new name (and, with `color`, a new colour).",
      params: {
        properties: { workspace: WORKSPACE, name: { type: "string", description: "The new name" }, color: { type: "string", enum: [...WORKSPACE_COLORS] } },
        required: ["name"],
      },
      summary: (args) => `rename the workspace ${typeof args.workspace === "string" ? args.workspace : "shown"} to “${String(args.name)}”`,
      run: async (args, context) => {
        const id = workspaceOf(args.workspace, context);
        const name = String(args.name).trim();
        if (name === "") throw new ActionError("workspace.rename: name must not be empty", ACTION_CODES.INVALID_PARAMS);
        const before = workspaceLabel(id);
        if (!(await editWorkspace(id, { name, ...(typeof args.color === "string" ? { color: args.color } : {}) }))) {
          throw new ActionError(`could not rename ${before}`, ACTION_CODES.FAILED);
        }
        context.undoable?.({ label: `Rename the workspace back to “${before}”`, run: () => editWorkspace(id, { name: before }) });
        return { id, name: workspaceLabel(id) };
      },
    }),
    action({
      id: "workspace.move",
      title: "Move a workspace in the switcher",
      group: "Workspaces",
      description: "Moves a workspace one place up (-1) or down (1) in the switcher's order.",
      params: { properties: { workspace: WORKSPACE, by: { type: "integer", enum: [-1, 1], description: "-1 up, 1 down" } }, required: ["by"] },
      summary: (args) => `move the workspace ${typeof args.workspace === "string" ? args.workspace : "shown"} ${args.by === -1 ? "up" : "down"}`,
      run: async (args, context) => {
        const id = workspaceOf(args.workspace, context);
        const by = args.by === -1 ? -1 : 1;
        await moveWorkspace(id, by);
        return { id, index: useWorkspaces.getState().order.indexOf(id) };
      },
    }),
    action({
      id: "workspace.delete",
      title: "Delete a workspace",
      group: "Workspaces",
      description: "Deletes a workspace, as Delete workspace does: its terminals stop and its layout is gone; its folders stay on disk. Refused for the only workspace and for one another window shows. The user is asked every time.",
      params: { properties: { workspace: WORKSPACE }, required: ["workspace"] },
      askEveryTime: true,
      destructive: true,
      summary: (args) => `delete the workspace ${String(args.workspace)}`,
      run: async (args, context) => {
        const id = workspaceOf(args.workspace, context);
        const blocker = deleteBlocker(id);
        if (blocker) throw new ActionError(`${workspaceLabel(id)} was not deleted: ${blocker}`, ACTION_CODES.FAILED);
        const name = workspaceLabel(id);
        if (!(await deleteWorkspace(id))) throw new ActionError(`${name} was not deleted`, ACTION_CODES.FAILED);
        return { id, name, deleted: true };
      },
    }),
  ];
}
