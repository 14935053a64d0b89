/**
 * What agents do with the views of a window: the stage (close, focus, hide,
 * maximise, move to the panel and back, resize, scroll, its mode, an app's
 * column) and the free layout (on and off, zoom, moving a view, groups). Each
 * runs the same store call that the stage's own buttons and keys run.
 */
import { ACTION_CODES, ActionError } from "../../../shell/commands/actionErrors";
import { useStage, stageViewIds, isHidden } from "../../../shell/stage";
import { appById, listApps } from "../../../shell/apps/registry";
import { toggleColumn } from "../../../shell/stage/columns";
import { findPath, nodeAt } from "../../../shell/stage/tree";
import * as canvas from "../../../shell/stage/canvasRuntime";
import { clampZoom } from "../../../shell/stage/canvas";
import type { ActionDescriptor, Args } from "../../registry";

const VIEW = { type: "string", description: "View id from stage.views (default: the view in focus)" };
const REQUIRED_VIEW = { type: "string", description: "View id from stage.views" };

/** The view an agent names, or the one in focus when it names none. */
function viewOf(args: Args, required = false): string {
  const s = useStage.getState();
  const given = typeof args.view === "string" ? args.view.trim() : "";
  if (!given && required) throw new ActionError("view is required: a view id from `stage.views`", ACTION_CODES.INVALID_PARAMS);
  const id = given || s.focused;
  if (!id || !s.views[id]) throw new ActionError(`no view ${given || "in focus"} in this window; see \`stage.views\``, ACTION_CODES.INVALID_PARAMS);
  return id;
}

function whereOf(id: string): "panel" | "stage" | "hidden" | "elsewhere" {
  const s = useStage.getState();
  if (s.panel === id) return "panel";
  if (stageViewIds(s).includes(id)) return "stage";
  return isHidden(s, id) ? "hidden" : "elsewhere";
}

function viewAnswer(id: string): Args {
  const s = useStage.getState();
  const v = s.views[id];
  return { view: id, app: v?.app ?? null, where: v ? whereOf(id) : "closed", focused: s.focused === id, mode: s.mode };
}

const viewTarget = (args: Args, result: unknown) => {
  const id = (result as Args | undefined)?.view ?? args.view;
  return typeof id === "string" ? { kind: "view", id, app: useStage.getState().views[id]?.app } : null;
};

const NO_ARGS = { type: "object", properties: {}, additionalProperties: false };
const isCanvas = () => useStage.getState().mode === "canvas";
const CANVAS_NEEDS = "the free layout (turn it on with `canvas.mode {on: true}`)";

function canvasRect(id: string): Args | null {
  const r = useStage.getState().canvas?.rects[id];
  return r ? { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.w), h: Math.round(r.h) } : null;
}

function canvasState(): Args {
  const s = useStage.getState();
  const c = s.canvas;
  // Where the camera is now, not where a running animation takes it.
  const cam = c?.cam ?? canvas.cameraGoal();
  return {
    on: s.mode === "canvas",
    zoom: Math.round(cam.k * 1000) / 1000,
    camera: { x: Math.round(cam.x), y: Math.round(cam.y) },
    views: Object.keys(c?.rects ?? {}).map((id) => ({ view: id, app: s.views[id]?.app ?? null, rect: canvasRect(id), focused: s.focused === id })),
    groups: (c?.groups ?? []).map((g) => ({ id: g.id, label: g.label, views: g.members })),
    selected: [...canvas.useCanvasUi.getState().selection],
  };
}

function num(args: Args, key: string): number | undefined {
  const v = args[key];
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

/** view.split and view.splitDown: a new view beside or below one on the stage, without the picker the keys open. */
function splitAction(id: "view.split" | "view.splitDown", side: "right" | "bottom", title: string): ActionDescriptor {
  return {
    id,
    title,
    group: "Layout",
    description: `Splits a view on the stage (default: the one in focus) and puts a new view of \`app\` ${side === "right" ? "to its right" : "below it"} (default: another view like it); answers the new view.`,
    reveals: true,
    params: {
      type: "object",
      properties: { view: VIEW, app: { type: "string", description: "The app of the new view, e.g. files, terminal, boards" } },
      additionalProperties: false,
    },
    summary: (args) => `split a view ${side === "right" ? "to the right" : "downwards"}${typeof args.app === "string" ? ` with a ${args.app} view` : ""}`,
    target: viewTarget,
    run: (args) => {
      const target = viewOf(args);
      const app = typeof args.app === "string" ? args.app : undefined;
      if (app !== undefined && !listApps().some((a) => a.id === app)) {
        throw new ActionError(`no app ${app}: one of ${listApps().map((a) => a.id).join(", ")}`, ACTION_CODES.INVALID_PARAMS);
      }
      if (whereOf(target) !== "stage") throw new ActionError(`${target} is not on the stage; split a view of the stage (stage.views)`, ACTION_CODES.INVALID_PARAMS);
      const made = useStage.getState().split(side, target, app);
      if (!made) throw new ActionError("there is no room on the stage for another view; close or hide one first", ACTION_CODES.FAILED);
      return viewAnswer(made);
    },
  };
}

export function layoutActions(): ActionDescriptor[] {
  const group = "Layout";
  return [
    splitAction("view.split", "right", "Split right"),
    splitAction("view.splitDown", "bottom", "Split down"),
    {
      id: "stage.close",
      title: "Close a view",
      group,
      description: "Closes a view of this window, as its × does. Only the view goes: what it showed (files, terminal sessions, boards) stays and comes back with stage.open.",
      reveals: true,
      params: { type: "object", properties: { view: REQUIRED_VIEW }, required: ["view"], additionalProperties: false },
      summary: (args) => `close the view ${String(args.view)}`,
      target: viewTarget,
      run: (args) => {
        const id = viewOf(args, true);
        const app = useStage.getState().views[id]?.app ?? null;
        useStage.getState().closeViewByUser(id);
        const gone = !useStage.getState().views[id];
        return { view: id, app, closed: gone, where: gone ? "closed" : whereOf(id) };
      },
    },
    {
      id: "stage.focus",
      title: "Focus a view",
      group,
      description: "Gives a view the focus and brings it into sight (scrolling the stage or moving the free layout's camera to it).",
      reveals: true,
      params: { type: "object", properties: { view: REQUIRED_VIEW }, required: ["view"], additionalProperties: false },
      summary: (args) => `bring the view ${String(args.view)} into focus`,
      target: viewTarget,
      run: (args) => {
        const id = viewOf(args, true);
        useStage.getState().focus(id, { reveal: true });
        if (isCanvas()) canvas.revealView(id);
        return viewAnswer(id);
      },
    },
    {
      id: "stage.hide",
      title: "Hide a view",
      group,
      description: "Hides a view without closing it: it keeps its state and comes back with stage.move {view, to: \"stage\"} or stage.focus.",
      reveals: true,
      params: { type: "object", properties: { view: VIEW }, additionalProperties: false },
      summary: () => "hide a view",
      target: viewTarget,
      run: (args) => {
        const id = viewOf(args);
        useStage.getState().hideView(id);
        return viewAnswer(id);
      },
    },
    {
      id: "stage.maximize",
      title: "Maximize a view",
      group,
      description: "Zooms a view to the whole stage (on: true, the default) or back to its place among the others (on: false).",
      reveals: true,
      params: { type: "object", properties: { view: VIEW, on: { type: "boolean", description: "Default: true" } }, additionalProperties: false },
      summary: (args) => (args.on === false ? "restore a maximized view" : "maximize a view"),
      target: viewTarget,
      run: (args) => {
        const id = viewOf(args);
        const want = args.on !== false;
        const s = useStage.getState();
        if (s.mode === "canvas") throw new ActionError("the free layout has no maximized view: use `canvas.zoomToView`", ACTION_CODES.NOT_AVAILABLE_NOW);
        if ((s.maximized === id) !== want) s.toggleMaximize(id);
        return { ...viewAnswer(id), maximized: useStage.getState().maximized === id };
      },
    },
    {
      id: "stage.move",
      title: "Move a view",
      group,
      description: "Moves a view to the side panel (to: \"panel\"), onto the stage (to: \"stage\", beside the view in focus or at `side` of `beside`), or hides it (to: \"hidden\").",
      reveals: true,
      params: {
        type: "object",
        properties: {
          view: REQUIRED_VIEW,
          to: { type: "string", enum: ["panel", "stage", "hidden"] },
          beside: { type: "string", description: "With to: \"stage\": the view to put it next to" },
          side: { type: "string", enum: ["left", "right", "top", "bottom"], description: "With beside: which side (default right)" },
        },
        required: ["view", "to"],
        additionalProperties: false,
      },
      summary: (args) => `move the view ${String(args.view)} to the ${String(args.to)}`,
      target: viewTarget,
      run: (args) => {
        const id = viewOf(args, true);
        const s = useStage.getState();
        if (args.to === "panel") s.toPanel(id);
        else if (args.to === "hidden") s.hideView(id);
        else {
          const beside = typeof args.beside === "string" ? args.beside : "";
          if (beside && !s.views[beside]) throw new ActionError(`no view ${beside} in this window; see \`stage.views\``, ACTION_CODES.INVALID_PARAMS);
          const side = (typeof args.side === "string" ? args.side : "right") as "left" | "right" | "top" | "bottom";
          const ok = beside ? s.toStage(id, { target: beside, side }) : s.toStage(id);
          if (!ok && whereOf(id) !== "stage") throw new ActionError(`there is no room on the stage for ${id}; close or hide a view first`, ACTION_CODES.FAILED);
        }
        return viewAnswer(id);
      },
    },
    {
      id: "stage.resize",
      title: "Resize a view",
      group,
      description: "Makes a view wider or taller by `delta` pixels (negative: smaller) against its neighbour, as dragging the splitter between them does; `equalize: true` gives the views of its row the same size.",
      reveals: true,
      params: {
        type: "object",
        properties: { view: VIEW, delta: { type: "number", description: "Pixels; negative makes it smaller" }, equalize: { type: "boolean" } },
        additionalProperties: false,
      },
      summary: () => "resize a view",
      target: viewTarget,
      run: (args) => {
        const id = viewOf(args);
        const s = useStage.getState();
        const path = findPath(s.tree, id);
        if (!path || path.length === 0) throw new ActionError(`${id} has no neighbour on the stage to resize against`, ACTION_CODES.NOT_AVAILABLE_NOW);
        const parent = path.slice(0, -1);
        const index = path[path.length - 1]!;
        if (args.equalize === true) s.equalize(parent);
        const delta = num(args, "delta");
        if (delta !== undefined && delta !== 0) {
          const node = nodeAt(s.tree, parent);
          const count = node && node.kind === "split" ? node.children.length : 1;
          // The splitter after the view grows it to the right or down; the last view uses the one before it.
          if (index < count - 1) useStage.getState().resize(parent, index, delta);
          else useStage.getState().resize(parent, index - 1, -delta);
        }
        return viewAnswer(id);
      },
    },
    {
      id: "stage.scroll",
      title: "Scroll the stage",
      group,
      description: "Scrolls a stage in scroll mode: to a position (x, y) or by (dx, dy) pixels; answers the new position.",
      reveals: true,
      params: { type: "object", properties: { x: { type: "number" }, y: { type: "number" }, dx: { type: "number" }, dy: { type: "number" } }, additionalProperties: false },
      when: () => useStage.getState().mode === "scroll",
      needs: "a stage in scroll mode (`stage.setMode {mode: \"scroll\"}`)",
      summary: () => "scroll the stage",
      run: (args) => {
        const s = useStage.getState();
        const x = num(args, "x");
        const y = num(args, "y");
        if (x !== undefined || y !== undefined) s.scrollTo({ x: x ?? s.scroll.x, y: y ?? s.scroll.y });
        const dx = num(args, "dx") ?? 0;
        const dy = num(args, "dy") ?? 0;
        if (dx || dy) useStage.getState().scrollBy(dx, dy);
        return { scroll: useStage.getState().scroll };
      },
    },
    {
      id: "stage.setMode",
      title: "Set the stage mode",
      group,
      description: "How the stage lays out its views: \"fit\" (tiles fill the window), \"scroll\" (tiles keep their size, the stage scrolls) or \"canvas\" (the free layout).",
      reveals: true,
      params: { type: "object", properties: { mode: { type: "string", enum: ["fit", "scroll", "canvas"] } }, required: ["mode"], additionalProperties: false },
      summary: (args) => `switch the stage to ${String(args.mode)} mode`,
      run: (args) => {
        const mode = args.mode as "fit" | "scroll" | "canvas";
        if (mode === "canvas") canvas.enterCanvas();
        else if (isCanvas()) canvas.exitCanvas(mode);
        else useStage.getState().setMode(mode);
        return { mode: useStage.getState().mode };
      },
    },
    {
      id: "stage.column",
      title: "Show or hide a view's column",
      group,
      description: "Shows or hides the side column of a view whose app has one (the files tree beside a viewer, say), as Ctrl+Alt+B does.",
      reveals: true,
      params: { type: "object", properties: { view: VIEW }, additionalProperties: false },
      summary: () => "toggle a view's column",
      target: viewTarget,
      run: (args) => {
        const id = viewOf(args);
        const s = useStage.getState();
        const app = s.views[id]!.app;
        if (!appById(app)?.column) throw new ActionError(`the ${app} app has no column`, ACTION_CODES.INVALID_PARAMS);
        toggleColumn(id, s.panel === id ? "panel" : "stage", undefined, app);
        return viewAnswer(id);
      },
    },
    {
      id: "canvas.mode",
      title: "Turn the free layout on or off",
      group,
      description: "Turns the free layout on (on: true: views float on a zoomable canvas) or off (back to the tiled stage).",
      reveals: true,
      params: { type: "object", properties: { on: { type: "boolean" } }, required: ["on"], additionalProperties: false },
      summary: (args) => (args.on === true ? "turn the free layout on" : "turn the free layout off"),
      run: (args) => {
        if (args.on === true) {
          if (!isCanvas()) canvas.enterCanvas();
        } else if (isCanvas()) canvas.exitCanvas();
        return canvasState();
      },
    },
    {
      id: "canvas.state",
      title: "Free layout state",
      group,
      description: "Whether the free layout is on, its zoom and camera, each view's place and size, the groups and the selection.",
      readOnly: true,
      params: NO_ARGS,
      run: () => canvasState(),
    },
    {
      id: "canvas.zoom",
      title: "Zoom the free layout",
      group,
      description: "Sets the free layout's zoom: `percent` (10–200), or `step` \"in\", \"out\", \"reset\" (100 %) or \"fit\" (everything in sight).",
      reveals: true,
      when: isCanvas,
      needs: CANVAS_NEEDS,
      params: {
        type: "object",
        properties: { percent: { type: "number", minimum: 10, maximum: 200 }, step: { type: "string", enum: ["in", "out", "reset", "fit"] } },
        additionalProperties: false,
      },
      summary: (args) => (typeof args.percent === "number" ? `zoom the free layout to ${args.percent} %` : `zoom the free layout ${String(args.step ?? "")}`.trim()),
      run: (args) => {
        const percent = num(args, "percent");
        if (percent !== undefined) canvas.zoomToPercent(clampZoom(percent / 100) * 100);
        else if (args.step === "in") canvas.zoomIn();
        else if (args.step === "out") canvas.zoomOut();
        else if (args.step === "reset") canvas.zoomReset();
        else if (args.step === "fit") canvas.fitAll();
        else throw new ActionError("give percent or step", ACTION_CODES.INVALID_PARAMS);
        return { zoom: Math.round(canvas.cameraGoal().k * 1000) / 1000 };
      },
    },
    {
      id: "canvas.zoomToView",
      title: "Zoom to a view",
      group,
      description: "Moves the free layout's camera so that a view fills the sight, and gives it the focus.",
      reveals: true,
      when: isCanvas,
      needs: CANVAS_NEEDS,
      params: { type: "object", properties: { view: REQUIRED_VIEW }, required: ["view"], additionalProperties: false },
      summary: (args) => `zoom the free layout to the view ${String(args.view)}`,
      target: viewTarget,
      run: (args) => {
        const id = viewOf(args, true);
        if (!canvasRect(id)) throw new ActionError(`${id} is not on the free layout`, ACTION_CODES.INVALID_PARAMS);
        canvas.fitViews([id]);
        useStage.getState().focus(id);
        return { view: id, zoom: Math.round(canvas.cameraGoal().k * 1000) / 1000 };
      },
    },
    {
      id: "canvas.moveView",
      title: "Move a view on the free layout",
      group,
      description: "Places a view of the free layout: to (x, y), by (dx, dy), and to a size (w, h), in canvas pixels; answers its new rectangle.",
      reveals: true,
      when: isCanvas,
      needs: CANVAS_NEEDS,
      params: {
        type: "object",
        properties: { view: REQUIRED_VIEW, x: { type: "number" }, y: { type: "number" }, dx: { type: "number" }, dy: { type: "number" }, w: { type: "number", minimum: 1 }, h: { type: "number", minimum: 1 } },
        required: ["view"],
        additionalProperties: false,
      },
      summary: (args) => `move the view ${String(args.view)} on the free layout`,
      target: viewTarget,
      run: (args) => {
        const id = viewOf(args, true);
        if (!canvasRect(id)) throw new ActionError(`${id} is not on the free layout`, ACTION_CODES.INVALID_PARAMS);
        const place: { x?: number; y?: number; dx?: number; dy?: number; w?: number; h?: number } = {};
        for (const key of ["x", "y", "dx", "dy", "w", "h"] as const) {
          const v = num(args, key);
          if (v !== undefined) place[key] = v;
        }
        const rect = canvas.placeView(id, place);
        if (!rect) throw new ActionError(`${id} could not be placed`, ACTION_CODES.FAILED);
        return { view: id, rect: canvasRect(id) };
      },
    },
    {
      id: "canvas.ungroup",
      title: "Ungroup views",
      group,
      description: "Dissolves a group of the free layout (its views stay where they are); `group` is an id from canvas.state.",
      when: isCanvas,
      needs: CANVAS_NEEDS,
      params: { type: "object", properties: { group: { type: "string" } }, required: ["group"], additionalProperties: false },
      summary: () => "ungroup views on the free layout",
      run: (args) => {
        const id = String(args.group);
        const groups = useStage.getState().canvas?.groups ?? [];
        if (!groups.some((g) => g.id === id)) throw new ActionError(`no group ${id} (canvas.state lists them)`, ACTION_CODES.INVALID_PARAMS);
        canvas.ungroupById(id);
        return { ungrouped: id, groups: (useStage.getState().canvas?.groups ?? []).map((g) => g.id) };
      },
    },
  ];
}
