/**
 * What agents do with kivo's windows: open a project in a new one, bring one
 * to the front, close one. The same calls the Window menu makes.
 */
import { currentWindowLabel, inDesktopShell, invokeCommand } from "../../../native";
import { ACTION_CODES, ActionError } from "../../../shell/commands/actionErrors";
import { hook } from "../../../shell/commands/hooks";
import { openProjectInNewWindow } from "../../../shell/commands/registry";
import { windowReady } from "../../windowReady";
import { useStage } from "../../../shell/stage";
import { windowsApi } from "../../../shell/window/close";
import type { ActionDescriptor, Args } from "../../registry";

const LABEL = { type: "string", description: "Window label from app.windows (default: this window)" };

async function windowList(): Promise<{ label: string; title: string; focused: boolean }[]> {
  try {
    return await windowsApi.list();
  } catch {
    return [];
  }
}

async function labelOf(args: Args, fallbackHere: boolean): Promise<string> {
  const given = typeof args.label === "string" ? args.label.trim() : "";
  if (!given) {
    if (fallbackHere) return currentWindowLabel();
    throw new ActionError("label is required: a window label from `app.windows`", ACTION_CODES.INVALID_PARAMS);
  }
  const known = await windowList();
  if (!known.some((w) => w.label === given)) throw new ActionError(`no kivo window ${given} (app.windows lists them)`, ACTION_CODES.INVALID_PARAMS);
  return given;
}

function needsDesktop(): void {
  if (!inDesktopShell) throw new ActionError("separate windows are available in the desktop app", ACTION_CODES.NOT_AVAILABLE_NOW);
}

export function windowActions(): ActionDescriptor[] {
  const group = "Windows";
  return [
    {
      id: "window.open",
      title: "Open a folder in a new window",
      group,
      description: "Opens a project folder (an absolute path) in a new kivo window; answers the new window's label.",
      reveals: true,
      params: { type: "object", properties: { path: { type: "string", description: "Absolute path of the project folder" } }, required: ["path"], additionalProperties: false },
      summary: (args) => `open ${String(args.path)} in a new window`,
      target: (args) => ({ kind: "view", id: String(args.path), label: String(args.path) }),
      run: async (args) => {
        needsDesktop();
        const raw = String(args.path).trim();
        if (!raw.startsWith("/")) throw new ActionError("path must be an absolute folder path", ACTION_CODES.INVALID_PARAMS);
        let root = raw.replace(/\/+$/, "") || "/";
        try {
          root = (await invokeCommand<string>("project_canonical", { path: root })) || root;
        } catch (failure) {
          throw new ActionError(`cannot open ${raw}: ${failure instanceof Error ? failure.message : String(failure)}`, ACTION_CODES.INVALID_PARAMS);
        }
        const label = await openProjectInNewWindow(root);
        if (!label) throw new ActionError(`kivo could not open a window for ${root}`, ACTION_CODES.FAILED);
        await windowReady(label);
        return { window: label, root };
      },
    },
    {
      id: "window.focus",
      title: "Bring a window to the front",
      group,
      description: "Raises and focuses a kivo window by its label (app.windows lists them).",
      reveals: true,
      params: { type: "object", properties: { label: { type: "string", description: "Window label from app.windows" } }, required: ["label"], additionalProperties: false },
      summary: (args) => `bring the window ${String(args.label)} to the front`,
      run: async (args) => {
        needsDesktop();
        const label = await labelOf(args, false);
        await windowsApi.focus(label);
        return { window: label, focused: true };
      },
    },
    {
      id: "window.close",
      title: "Close a window",
      group,
      description:
        "Closes a kivo window (default: this one), as its close button does: the terminals of workspaces only it shows stop, and unsaved work is asked about first.",
      destructive: true,
      params: { type: "object", properties: { label: LABEL }, additionalProperties: false },
      summary: (args) => (typeof args.label === "string" ? `close the window ${args.label}` : "close this window"),
      run: async (args) => {
        needsDesktop();
        const label = await labelOf(args, true);
        if (label === currentWindowLabel()) {
          // The answer leaves before this window's own close begins.
          setTimeout(() => void windowsApi.close(label).catch(() => undefined), 300);
          return { window: label, closing: true };
        }
        await windowsApi.close(label);
        return { window: label, closing: true };
      },
    },
      {
      id: "window.detachView",
      title: "Open a view in a window of its own",
      group,
      description: "Moves a view (default: the one in focus) out of this window into a new window that shows only it; answers the new window's label.",
      reveals: true,
      params: { type: "object", properties: { view: { type: "string", description: "View id from stage.views (default: the view in focus)" } }, additionalProperties: false },
      summary: () => "move a view into a window of its own",
      run: async (args) => {
        needsDesktop();
        const s = useStage.getState();
        const view = typeof args.view === "string" && args.view.trim() ? args.view.trim() : s.focused;
        if (!view || !s.views[view]) throw new ActionError(`no view ${view || "in focus"} in this window; see \`stage.views\``, ACTION_CODES.INVALID_PARAMS);
        const detach = hook("detachView");
        const label = detach ? await detach(view) : null;
        if (!label) throw new ActionError(`kivo could not move ${view} into a window of its own`, ACTION_CODES.FAILED);
        await windowReady(label);
        return { window: label, view };
      },
    },
  ];
}
