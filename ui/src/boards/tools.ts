// Board tools for agents: reading a board as context, edit plans, arranging,
// sub-boards and file search. Agents only ever reach files of the project.

import { boardKey, patchRecord, type BoardDoc, type BoardNode } from "./doc";
import { boardsEnv } from "./env";
import { boundsOf, makeCard, type Point } from "./ops";
import { activitySummary, applyPlan, autoPlace, changeLines, nudgeOffCards, placePlanNodes, validateBoardPlan, type PlacementView } from "./plan";
import { cleanName } from "./names";
import { fileKind, parentPath, resolveTypedPath, type FileKind } from "./refs";
import { useBoardDocs } from "./store";
import { matchingLines } from "../lib/textSearch";
import { resolveFileLanguage } from "../lib/detect";

export const CONTEXT_LIMITS = { nodeText: 600, nodeTextTight: 160, fileChars: 6000, totalChars: 40000 } as const;
/** Files at least this large are not searched. */
export const SEARCH_MAX_BYTES = 400_000;
/** Result entries of one search. */
export const SEARCH_MAX_ENTRIES = 40;
/** Files read for content in one search. */
export const SEARCH_MAX_FILES = 500;
export const SEARCH_LINES_PER_FILE = 3;
export const SEARCH_LINE_CHARS = 160;

export const OUTSIDE_PROJECT = "outside the project: kivo agents can only read and write project files";
export const NO_BOARD = "No board specified and no board is in focus: pass `board` (board.list lists the boards).";
const SECRET_STORE = "not shared: the file holds secrets";

export type ToolCode = "invalid" | "unavailable" | "failed";

export class ToolError extends Error {
  constructor(
    message: string,
    readonly code: ToolCode,
  ) {
    super(message);
  }
}

export interface ToolResult {
  output: string;
  isError?: boolean;
  code?: ToolCode;
  summary?: string;
  undo?: { ref: string; before: BoardDoc; after: BoardDoc };
  /** Project files the change made, besides the board it changed. */
  created?: string[];
}

export interface ProjectFile {
  path: string;
  isDir?: boolean;
  ignored?: boolean;
  size?: number;
}

export interface ToolContext {
  root: string;
  /** The board chosen by the caller: the one named, else the board in focus of this project. */
  board?: string | null;
  signal?: AbortSignal;
  /** The board key of the active board pane, and its selection and view. */
  activeBoard?: string | null;
  selection?: readonly string[];
  view?: PlacementView | null;
  /** The project's listed files. */
  files?: () => Promise<ProjectFile[]>;
  /** Ops of an edit plan refused before its validation, by their place in the plan (`PlanContext.refused`). */
  refused?: ReadonlyMap<number, string>;
}

// Board context -----------------------------------------------------------------

export interface ContextCard {
  id: string;
  type: string;
  x: number;
  y: number;
  w: number;
  h: number;
  color?: string;
  text?: string;
  cut?: boolean;
  file?: string;
  outside?: boolean;
  kivoViewport?: string;
  kivoTheme?: string;
  url?: string;
  label?: string;
}

export interface ContextFile {
  path: string;
  content: string;
  outside?: boolean;
  truncated?: boolean;
  language?: string;
  error?: string;
}

export interface BoardContext {
  path: string;
  nodes: ContextCard[];
  edges: Record<string, unknown>[];
  selected: string[];
  files: ContextFile[];
  omittedFiles: string[];
}

export interface ContextInput {
  path: string;
  data: BoardDoc;
  selection?: readonly string[];
  root?: string;
  limits?: Partial<typeof CONTEXT_LIMITS>;
  readFile?: (rel: string) => Promise<string>;
  /** True for project files that hold secrets; their content is never included. */
  isSecret?: (rel: string) => Promise<boolean>;
}

function contextCards(doc: BoardDoc, selected: Set<string>, limit: number, root: string | undefined): ContextCard[] {
  const cards: ContextCard[] = [];
  for (const n of doc.nodes) {
    const card: ContextCard = { id: n.id, type: n.type, x: Math.round(n.x), y: Math.round(n.y), w: Math.round(n.width), h: Math.round(n.height) };
    if (typeof n.color === "string") card.color = n.color;
    if (n.type === "text") {
      const text = n.text ?? "";
      if (selected.has(n.id) || text.length <= limit) card.text = text;
      else {
        card.text = text.slice(0, limit) + "…";
        card.cut = true;
      }
      if (limit === 0 && card.text === "…") delete card.text;
    } else if (n.type === "file") {
      card.file = n.file;
      if (resolveTypedPath(n.file ?? "", { root }).kind === "external") card.outside = true;
      if (typeof n.kivoViewport === "string") card.kivoViewport = n.kivoViewport;
      if (typeof n.kivoTheme === "string") card.kivoTheme = n.kivoTheme;
    } else if (n.type === "link") card.url = n.url;
    else if (n.label) card.label = n.label;
    cards.push(card);
  }
  return cards;
}

export async function buildBoardContext(input: ContextInput): Promise<BoardContext> {
  const limits = { ...CONTEXT_LIMITS, ...input.limits };
  const selected = new Set(input.selection ?? []);
  const doc = input.data;
  const edges = doc.edges.map((e) => {
    const out: Record<string, unknown> = { id: e.id, from: e.fromNode, to: e.toNode };
    for (const k of ["fromSide", "toSide", "fromEnd", "toEnd", "label", "color"]) if (e[k] !== undefined) out[k] = e[k];
    return out;
  });
  const edgesLength = JSON.stringify(edges).length;
  let nodes = contextCards(doc, selected, limits.nodeText, input.root);
  const budget = 0.7 * limits.totalChars;
  if (JSON.stringify(nodes).length + edgesLength > budget) nodes = contextCards(doc, selected, limits.nodeTextTight, input.root);
  if (JSON.stringify(nodes).length + edgesLength > budget) nodes = contextCards(doc, selected, 0, input.root);

  let used = JSON.stringify(nodes).length + edgesLength;
  const files: ContextFile[] = [];
  const omittedFiles: string[] = [];
  const seen = new Set<string>();
  for (const n of doc.nodes) {
    if (!selected.has(n.id) || n.type !== "file" || typeof n.file !== "string" || seen.has(n.file)) continue;
    seen.add(n.file);
    const r = resolveTypedPath(n.file, { root: input.root });
    if (r.kind === "external") {
      files.push({ path: n.file, content: "(outside the project — content not available)", outside: true });
      continue;
    }
    if (fileKind(r.rel) === "image") continue;
    if (limits.totalChars - used < 200) {
      omittedFiles.push(r.rel);
      continue;
    }
    if (input.isSecret && (await input.isSecret(r.rel))) {
      files.push({ path: r.rel, content: "", error: SECRET_STORE });
      continue;
    }
    try {
      const text = input.readFile ? await input.readFile(r.rel) : "";
      const room = Math.min(limits.fileChars, limits.totalChars - used);
      const file: ContextFile = { path: r.rel, content: text.length > room ? text.slice(0, room) : text };
      if (text.length > room) file.truncated = true;
      file.language = contextLanguage(r.rel, text);
      files.push(file);
      used += file.content.length + file.path.length;
    } catch (failure) {
      files.push({ path: r.rel, content: "", error: failure instanceof Error ? failure.message : String(failure) });
    }
  }
  const selectedIds = [...doc.nodes.filter((n) => selected.has(n.id)).map((n) => n.id), ...doc.edges.filter((e) => selected.has(e.id)).map((e) => e.id)];
  return { path: input.path, nodes, edges, selected: selectedIds, files, omittedFiles };
}

/**
 * The language of a context file as the files area tells it: by name, else by a shebang, an
 * editor mode line near the start or end, or the content's shape.
 */
export function contextLanguage(path: string, text: string): string {
  const lines = text.slice(0, 4096).split("\n", 5);
  const tail = text.length > 4096 ? text.slice(-4096).split("\n").slice(-5) : text.split("\n").slice(-5);
  const modeLine = [...lines, ...tail].find((l) => /-\*-|\b(?:vim?|ex):/.test(l)) ?? null;
  return resolveFileLanguage(path, { firstLine: lines[0] ?? null, modeLine, head: text.slice(0, 4096) });
}

const escapeAttr = (v: string) => v.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");

export function contextToPrompt(context: BoardContext | null): string {
  if (!context) return ["<board_context>", "No canvas is open.", "</board_context>"].join("\n");
  const out = [
    "<board_context>",
    `canvas: ${context.path}`,
    `selected: ${JSON.stringify(context.selected)}`,
    `nodes: ${JSON.stringify(context.nodes)}`,
    `edges: ${JSON.stringify(context.edges)}`,
  ];
  for (const f of context.files) {
    if (f.outside) out.push(`<file path="${escapeAttr(f.path)}" outside="true">${f.content}</file>`);
    else if (f.error !== undefined) out.push(`<file path="${escapeAttr(f.path)}" error="${escapeAttr(f.error)}"/>`);
    else out.push(`<file path="${escapeAttr(f.path)}"${f.truncated ? ' truncated="true"' : ""}>\n${f.content}\n</file>`);
  }
  if (context.omittedFiles.length > 0) out.push(`files omitted (budget): ${context.omittedFiles.join(", ")}`);
  out.push("</board_context>");
  return out.join("\n");
}

export function contextLabel(hasBoard: boolean, cards: number, selected: number): string {
  if (!hasBoard) return "No canvas";
  if (selected > 0) return `${selected} selected`;
  return `Board · ${cards} ${cards === 1 ? "card" : "cards"}`;
}

// Tools -----------------------------------------------------------------------------

interface ResolvedBoard {
  rel: string;
  key: string;
  active: boolean;
}

async function resolveBoard(args: Record<string, unknown>, ctx: ToolContext): Promise<ResolvedBoard> {
  const given = typeof args.board === "string" ? args.board.trim() : "";
  let rel: string;
  if (given !== "") {
    const r = resolveTypedPath(given, { root: ctx.root, home: null });
    if (r.kind !== "project" || r.rel === "") throw new ToolError(`${given} is ${OUTSIDE_PROJECT}`, "invalid");
    rel = r.rel;
  } else if (ctx.board) {
    rel = ctx.board;
  } else {
    throw new ToolError(NO_BOARD, "invalid");
  }
  if (!/\.canvas$/i.test(rel)) rel += ".canvas";
  const key = boardKey(ctx.root, rel);
  const store = useBoardDocs.getState();
  const entry = store.docs[key];
  // A board the boards view is still reading is waited for, not refused.
  if (!entry || entry.status !== "ready") await store.open(key);
  const now = useBoardDocs.getState().docs[key];
  if (!now || now.status !== "ready") {
    let missing = !now;
    if (now && now.status === "error") {
      try {
        missing = !(await boardsEnv.files.exists(ctx.root, rel));
      } catch {
        missing = true;
      }
    }
    if (missing) throw new ToolError(`Cannot open board ${rel}: not found (board.list lists the boards)`, "invalid");
    throw new ToolError(`Cannot open board ${rel}: ${now?.error ?? "not ready"}`, "failed");
  }
  return { rel, key, active: ctx.activeBoard === key };
}

async function secretFilter(root: string): Promise<(rel: string) => Promise<boolean>> {
  return async (rel) => {
    try {
      const [flag] = await boardsEnv.files.secretStores([`${root}/${rel}`]);
      return flag === true;
    } catch {
      // When the back end cannot tell, the content is not shared.
      return true;
    }
  };
}

async function readBoard(args: Record<string, unknown>, ctx: ToolContext): Promise<ToolResult> {
  const board = await resolveBoard(args, ctx);
  const entry = useBoardDocs.getState().docs[board.key];
  const context = await buildBoardContext({
    path: board.rel,
    data: entry.data,
    selection: board.active ? ctx.selection : [],
    root: ctx.root,
    readFile: (rel) => {
      const cached = boardsEnv.cacheGet(ctx.root, rel);
      return cached !== undefined ? Promise.resolve(cached) : boardsEnv.files.readText(ctx.root, rel);
    },
    isSecret: await secretFilter(ctx.root),
  });
  return { output: contextToPrompt(context), summary: `${entry.data.nodes.length} cards · ${board.rel}` };
}

async function editBoard(args: Record<string, unknown>, ctx: ToolContext): Promise<ToolResult> {
  const board = await resolveBoard(args, ctx);
  const entry = useBoardDocs.getState().docs[board.key];
  if (!entry || entry.status !== "ready") throw new ToolError(`Board ${board.rel} is not loaded yet; retry`, "unavailable");
  const selection = board.active ? (ctx.selection ?? []) : [];
  const { plan, errors } = validateBoardPlan({ ops: args.ops, summary: args.summary }, entry.data, { root: ctx.root, selection });
  if (!plan) throw new ToolError(["No valid operations.", ...errors].join("\n"), "invalid");
  const before = entry.data;
  const notes = placePlanNodes(plan, before, selection, board.active ? (ctx.view ?? null) : null);
  let after: BoardDoc = before;
  // The answer says what the board holds: it leaves once the board's store has taken the change.
  const ok = useBoardDocs.getState().apply(board.key, (doc) => (after = applyPlan(doc, plan)));
  if (!ok) throw new ToolError(`Board ${board.rel} is not ready; retry`, "unavailable");
  const summary = typeof args.summary === "string" && args.summary.trim() !== "" ? args.summary.trim() : plan.summary;
  const lines = [`Applied to ${board.rel}: ${summary}`, ...changeLines(plan, before)];
  if (notes.length > 0) lines.push("Placement:", ...notes);
  if (errors.length > 0) lines.push("Skipped:", ...errors);
  return { output: lines.join("\n"), summary: activitySummary(plan), undo: { ref: board.key, before, after } };
}

async function arrangeBoard(args: Record<string, unknown>, ctx: ToolContext): Promise<ToolResult> {
  const board = await resolveBoard(args, ctx);
  const doc = useBoardDocs.getState().docs[board.key].data;
  const ids = Array.isArray(args.ids) ? new Set(args.ids.filter((v): v is string => typeof v === "string")) : null;
  const cards = ids ? doc.nodes.filter((n) => ids.has(n.id)) : doc.nodes.filter((n) => n.type !== "group");
  if (cards.length === 0) {
    const message = ids ? `Nothing to arrange: no card of ${board.rel} has one of the ids (board.read lists them).` : `Nothing to arrange: ${board.rel} has no cards.`;
    throw new ToolError(message, "invalid");
  }
  const gap = typeof args.gap === "number" && Number.isFinite(args.gap) ? Math.min(400, Math.max(0, args.gap)) : 60;
  const layout = args.layout === "row" || args.layout === "column" ? args.layout : "grid";
  const places = arrangeCards(cards, layout, gap);
  const before = doc;
  let after = doc;
  const ok = useBoardDocs.getState().apply(board.key, (d) => {
    after = { ...d, nodes: d.nodes.map((n) => (places.has(n.id) ? patchRecord(n, { ...places.get(n.id)! }) : n)) };
    return after;
  });
  // A board that could not take the layout is not reported as arranged.
  if (!ok) throw new ToolError(`Board ${board.rel} is not ready; retry`, "unavailable");
  return { output: `Arranged ${cards.length} cards on ${board.rel} (${layout}).`, summary: `${cards.length} cards · ${layout}`, undo: { ref: board.key, before, after } };
}

/** Positions of cards laid out as a grid, a row or a column inside their bounds' corner. */
export function arrangeCards(cards: readonly BoardNode[], layout: "grid" | "row" | "column", gap: number): Map<string, Point> {
  const b = boundsOf(cards)!;
  const reading = [...cards].sort((p, q) => p.y - q.y || p.x - q.x);
  const out = new Map<string, Point>();
  if (layout === "row") {
    let x = b.x;
    for (const c of [...cards].sort((p, q) => p.x - q.x)) {
      out.set(c.id, { x, y: b.y });
      x += c.width + gap;
    }
  } else if (layout === "column") {
    let y = b.y;
    for (const c of reading) {
      out.set(c.id, { x: b.x, y });
      y += c.height + gap;
    }
  } else {
    const columns = Math.max(1, Math.ceil(Math.sqrt(reading.length)));
    const cell = Math.max(...reading.map((c) => c.width));
    let top = b.y;
    for (let row = 0; row * columns < reading.length; row++) {
      const items = reading.slice(row * columns, row * columns + columns);
      items.forEach((c, i) => out.set(c.id, { x: b.x + i * (cell + gap), y: top }));
      top += Math.max(...items.map((c) => c.height)) + gap;
    }
  }
  return out;
}

async function createSubBoard(args: Record<string, unknown>, ctx: ToolContext): Promise<ToolResult> {
  const parent = await resolveBoard(args, ctx);
  const name = typeof args.name === "string" ? args.name.trim() : "";
  if (name === "") throw new ToolError("name is required", "invalid");
  const clean = cleanName(name);
  if (clean === "") throw new ToolError(`name "${name}" is not a valid file name: nothing is left once leading dots and spaces are dropped`, "invalid");
  const folder = parentPath(parent.rel);
  const path = folder ? `${folder}/${clean}/${clean}.canvas` : `${clean}/${clean}.canvas`;
  const doc = useBoardDocs.getState().docs[parent.key].data;
  const card = makeCard("file", { x: 0, y: 0 }, { file: path });
  card.width = 300;
  card.height = 200;
  const others = doc.nodes.filter((n) => n.type !== "group");
  if (typeof args.x === "number" && typeof args.y === "number" && Number.isFinite(args.x) && Number.isFinite(args.y)) {
    card.x = Math.round(args.x);
    card.y = Math.round(args.y);
    Object.assign(card, nudgeOffCards(card, others));
  } else {
    const selection = parent.active ? doc.nodes.filter((n) => (ctx.selection ?? []).includes(n.id)) : [];
    Object.assign(card, autoPlace(card, others, [], selection, parent.active ? (ctx.view ?? null) : null, doc));
  }
  if (await boardsEnv.files.exists(ctx.root, path).catch(() => false)) throw new ToolError(`${path} already exists: pass another name.`, "invalid");
  // Made by the projects store, as the user's own new boards are, so the tree lists the board
  // and shows its folder open; it is not opened.
  let made: string | null = null;
  try {
    made = await boardsEnv.createBoard(ctx.root, path, '{\n  "nodes": [],\n  "edges": []\n}\n');
  } catch {
    made = null;
  }
  if (made === null) throw new ToolError(`Could not create ${path}.`, "failed");
  const before = doc;
  let after = doc;
  const ok = useBoardDocs.getState().apply(parent.key, (d) => (after = { ...d, nodes: [...d.nodes, card] }));
  if (!ok) throw new ToolError(`Created ${path}, but board ${parent.rel} is not ready to link it.`, "unavailable");
  let output = `Created sub-board ${path} and card ${card.id} on ${parent.rel}.`;
  if (Array.isArray(args.ops) && args.ops.length > 0) {
    const filled = await runTool("edit_board", { board: path, ops: args.ops, summary: `Fill ${name}` }, { ...ctx, board: path, activeBoard: null });
    output += "\n" + filled.output;
  }
  return { output, summary: `Created ${clean}`, undo: { ref: parent.key, before, after }, created: [path] };
}

const TEXT_KINDS = new Set<FileKind>(["canvas", "markdown", "html", "code"]);

async function searchFiles(args: Record<string, unknown>, ctx: ToolContext): Promise<ToolResult> {
  const query = typeof args.query === "string" ? args.query.trim().toLowerCase() : "";
  if (query === "") throw new ToolError("query is required", "invalid");
  const kind = typeof args.kind === "string" ? args.kind : null;
  const listed = ctx.files ? await ctx.files() : [];
  let candidates = listed.filter((f) => {
    if (f.isDir || f.ignored) return false;
    const k = fileKind(f.path);
    if (!TEXT_KINDS.has(k)) return false;
    if (kind && k !== kind) return false;
    return (f.size ?? 0) < SEARCH_MAX_BYTES;
  });
  if (candidates.length > 0) {
    const flags = await boardsEnv.files.secretStores(candidates.map((f) => `${ctx.root}/${f.path}`)).catch(() => candidates.map(() => true));
    candidates = candidates.filter((_f, i) => flags[i] !== true);
  }
  const entries: string[] = [];
  for (const f of candidates) if (f.path.toLowerCase().includes(query) && entries.length < SEARCH_MAX_ENTRIES) entries.push(`${f.path}  (name)`);
  let searched = 0;
  // The files are taken one by one in listing order: the text of the file text cache, else the
  // file read (a failure counts as empty).
  for (const f of candidates) {
    if (entries.length >= SEARCH_MAX_ENTRIES || searched >= SEARCH_MAX_FILES || ctx.signal?.aborted) break;
    searched++;
    const text = boardsEnv.cacheGet(ctx.root, f.path) ?? (await boardsEnv.files.readText(ctx.root, f.path).catch(() => ""));
    const found = matchingLines(text, query, SEARCH_LINE_CHARS, SEARCH_LINES_PER_FILE);
    const hits = found.map(([line, cut]) => `  ${line}: ${cut.slice(0, SEARCH_LINE_CHARS)}`);
    if (hits.length > 0) entries.push([f.path, ...hits].join("\n"));
  }
  const incomplete = searched >= SEARCH_MAX_FILES && candidates.length > SEARCH_MAX_FILES;
  const note = `Searched ${SEARCH_MAX_FILES} of ${candidates.length} text files; results may be incomplete. Narrow with kind, or use rg in a terminal.`;
  let output = entries.length > 0 ? entries.join("\n") : "";
  if (incomplete) output = output ? `${output}\n\n${note}` : note;
  if (!output) output = `No matches for "${query}".`;
  return { output, summary: `${entries.length} matches${incomplete ? " (incomplete)" : ""}` };
}

const TOOLS: Record<string, (args: Record<string, unknown>, ctx: ToolContext) => Promise<ToolResult>> = {
  read_board: readBoard,
  edit_board: editBoard,
  arrange_board: arrangeBoard,
  create_sub_board: createSubBoard,
  search_files: searchFiles,
};

export async function runTool(name: string, args: Record<string, unknown>, ctx: ToolContext): Promise<ToolResult> {
  const tool = Object.prototype.hasOwnProperty.call(TOOLS, name) ? TOOLS[name] : undefined;
  if (!tool) return { output: `Unknown tool ${name}`, isError: true, code: "failed" };
  try {
    return await tool(args ?? {}, ctx);
  } catch (failure) {
    if (failure instanceof ToolError) return { output: failure.message, isError: true, code: failure.code };
    return { output: failure instanceof Error ? failure.message : String(failure), isError: true, code: "failed" };
  }
}

// Action descriptors --------------------------------------------------------------

const BOARD_PARAM = { type: "string", description: "Project-relative .canvas path (default: the board in focus)" };
const ROOT_PARAM = {
  type: "string",
  description:
    "Project root path or name. Default: the calling kivo terminal's project, else the project in focus in the caller's workspace. Names resolve among the caller's workspace's projects; any open project can be named by its root path.",
};

export interface BoardActionDescriptor {
  name: string;
  title: string;
  tool: string;
  description: string;
  params: { type: "object"; properties: Record<string, unknown>; required: string[]; additionalProperties?: false };
}

export const BOARD_ACTIONS: readonly BoardActionDescriptor[] = [
  {
    name: "board.read",
    title: "Read a board",
    tool: "read_board",
    description: "A board's cards (id, type, position, size, text / file / url, color), edges, the user's selection and the content of selected file cards.",
    params: { type: "object", properties: { board: BOARD_PARAM, root: ROOT_PARAM }, required: [] },
  },
  {
    name: "board.edit",
    title: "Edit a board",
    tool: "edit_board",
    description:
      "Changes a board in one undoable step (the user can undo it with Ctrl+Z). All or nothing: when any op is invalid, nothing is applied and the error lists every invalid op. Coordinates: x right, y down, (x,y) = top-left, px. New ids are any short strings; edges in the same call may reference them.",
    params: {
      type: "object",
      properties: {
        board: BOARD_PARAM,
        root: ROOT_PARAM,
        summary: { type: "string", description: "Short imperative summary" },
        // Each op is an object, but the items are not typed: the edit's own check answers a
        // wrong op with every other invalid op of the plan, where the argument check stops at the first.
        ops: { type: "array", description: "Edit operations: add_node, update_node, delete_node, add_edge, update_edge, delete_edge", items: { description: "An op object" } },
      },
      required: ["summary", "ops"],
    },
  },
  {
    name: "board.arrange",
    title: "Arrange cards",
    tool: "arrange_board",
    description: "Auto-layout cards as a grid, row or column (all non-group cards, or `ids`).",
    params: {
      type: "object",
      properties: {
        board: BOARD_PARAM,
        root: ROOT_PARAM,
        layout: { type: "string", enum: ["grid", "row", "column"] },
        ids: { type: "array", items: { type: "string" } },
        gap: { type: "number", description: "px, default 60" },
      },
      required: ["layout"],
    },
  },
  {
    name: "board.createSubBoard",
    title: "Create a sub-board",
    tool: "create_sub_board",
    description: "Creates a new board next to a board, linked from it by a card.",
    params: {
      type: "object",
      properties: { board: BOARD_PARAM, root: ROOT_PARAM, name: { type: "string", description: "Sub-board name" }, x: { type: "number" }, y: { type: "number" }, ops: { type: "array", items: { description: "An op object, as board.edit takes" } } },
      required: ["name"],
    },
  },
  {
    name: "files.search",
    title: "Search files",
    tool: "search_files",
    description: "Finds project files by name and content (case-insensitive substring); returns paths with matching lines.",
    params: {
      type: "object",
      properties: { query: { type: "string", description: "Text to look for" }, kind: { type: "string", enum: ["canvas", "markdown", "code", "html"] }, root: ROOT_PARAM },
      required: ["query"],
      // As every files action: an argument of another search (`in`, `limit`) is refused, not ignored.
      additionalProperties: false,
    },
  },
];

export type ActionErrorKind = "invalidParams" | "unavailable" | "failed";

export class BoardActionError extends Error {
  constructor(
    message: string,
    readonly kind: ActionErrorKind,
  ) {
    super(message);
  }
}

/**
 * Runs an action the way the agent action registry calls it: an edit plan is
 * validated first and refused whole when any op is invalid; a failed tool
 * becomes an action error.
 */
export async function runBoardAction(name: string, args: Record<string, unknown>, ctx: ToolContext): Promise<ToolResult> {
  const action = BOARD_ACTIONS.find((a) => a.name === name);
  if (!action) throw new BoardActionError(`Unknown action ${name}`, "failed");
  if (action.tool === "edit_board") {
    let board: ResolvedBoard;
    try {
      board = await resolveBoard(args, ctx);
    } catch (failure) {
      const e = failure as ToolError;
      throw new BoardActionError(e.message, e.code === "invalid" ? "invalidParams" : e.code === "unavailable" ? "unavailable" : "failed");
    }
    const doc = useBoardDocs.getState().docs[board.key].data;
    const selection = board.active ? (ctx.selection ?? []) : [];
    // Only the errors of numbered ops count here: a plan-level one (no ops array, an empty one) names no op and
    // goes on to the tool, which answers it as a plan without valid operations.
    const errors = validateBoardPlan({ ops: args.ops }, doc, { root: ctx.root, selection, refused: ctx.refused }).errors.filter((e) => /^op \d+: /.test(e));
    if (errors.length > 0) {
      const n = errors.length;
      throw new BoardActionError([`Nothing applied to ${board.rel}: ${n} invalid ${n === 1 ? "op" : "ops"}.`, ...errors].join("\n"), "invalidParams");
    }
  }
  const result = await runTool(action.tool, args, ctx);
  if (result.isError) throw new BoardActionError(result.output, result.code === "invalid" ? "invalidParams" : result.code === "unavailable" ? "unavailable" : "failed");
  return result;
}

// "Copy context for AI" -------------------------------------------------------------

const FORMAT_PARAGRAPH =
  'The board is a JSON Canvas 1.0 file (`{"nodes": [...], "edges": [...]}`). Node types: `text` (Markdown in `text`), `file` (project-relative path in `file`), `link` (`url`), `group` (`label`). Every node has a unique `id`, `x`, `y` (top-left, y grows downward), `width`, `height`, optional `color` ("1" red … "6" purple); file cards of .html prototypes may have `kivoViewport` / `kivoTheme`. Edges: `{id, fromNode, toNode, fromSide?, toSide?, fromEnd?, toEnd?, label?, color?}` (ends: none | arrow; defaults fromEnd none, toEnd arrow). To change the board, edit the `.canvas` file directly; keep ids unique, preserve unknown fields, and leave 60–80px gaps between cards. kivo reloads it live.';

/** The Markdown text of "Copy context for AI": the selection or the whole board. */
export function buildContextMarkdown(context: BoardContext | null, options: { scope?: string; root?: string | null } = {}): string {
  const lines = ["# kivo board context", ""];
  if (!context) return [...lines, "No canvas is open."].join("\n") + "\n";
  const selectedCards = new Set(context.selected.filter((id) => context.nodes.some((n) => n.id === id)));
  const selection = options.scope === "selection" || (options.scope === "auto" && selectedCards.size > 0);
  const cards = selection ? context.nodes.filter((n) => selectedCards.has(n.id)) : context.nodes;
  const inScope = new Set(cards.map((c) => c.id));
  const edges = selection
    ? context.edges.filter((e) => context.selected.includes(e.id as string) || inScope.has(e.from as string) || inScope.has(e.to as string))
    : context.edges;
  const total = context.nodes.length;
  lines.push(`- Canvas file: \`${context.path}\`${options.root ? ` (project: \`${options.root}\`)` : ""}`);
  // The counts keep one wording whatever the number: readers of this text match it as it stands.
  const scope = selection ? `${cards.length} selected card(s) of ${total}` : `whole board, ${total} card(s)`;
  lines.push(`- Scope: ${scope}, ${edges.length} edge(s)`);
  lines.push("", "## Format", FORMAT_PARAGRAPH, "", "## Cards", "```json");
  const fullCards = cards.map((c) => {
    const { w, h, cut: _cut, ...rest } = c;
    void _cut;
    return { ...rest, width: w, height: h };
  });
  lines.push(JSON.stringify(fullCards, null, 1), "```");
  if (edges.length > 0) {
    const full = edges.map(({ from, to, id, ...rest }) => ({ id, fromNode: from, toNode: to, ...rest }));
    lines.push("", "## Edges", "```json", JSON.stringify(full, null, 1), "```");
  }
  const files = context.files.filter((f) => f.error === undefined);
  if (files.length > 0) {
    lines.push("", "## Selected file contents");
    for (const f of files) {
      lines.push("", `### \`${f.path}\`${f.truncated ? " (truncated)" : ""}`);
      if (f.outside) {
        lines.push(f.content);
        continue;
      }
      const fence = f.content.includes("```") ? "````" : "```";
      const info = f.language && f.language !== "text" ? f.language : "";
      lines.push(fence + info, f.content, fence);
    }
  }
  if (context.omittedFiles.length > 0) {
    lines.push("", `Not included (size budget): ${context.omittedFiles.map((p) => `\`${p}\``).join(", ")} — read them from disk.`);
  }
  return lines.join("\n") + "\n";
}

/** The context of an open board, with the selection when it is the active board. */
export async function gatherContext(key: string | null, options: { activeBoard?: string | null; selection?: readonly string[] } = {}): Promise<BoardContext | null> {
  const target = key ?? options.activeBoard ?? null;
  if (!target) return null;
  const entry = useBoardDocs.getState().docs[target];
  if (!entry || entry.status !== "ready") return null;
  return buildBoardContext({
    path: entry.rel,
    data: entry.data,
    root: entry.root,
    selection: target === options.activeBoard ? options.selection : [],
    readFile: (rel) => {
      const cached = boardsEnv.cacheGet(entry.root, rel);
      return cached !== undefined ? Promise.resolve(cached) : boardsEnv.files.readText(entry.root, rel);
    },
    isSecret: await secretFilter(entry.root),
  });
}
