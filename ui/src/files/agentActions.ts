/**
 * The files actions agents call: listing, reading and changing the files of an open
 * project, and showing them. Each change runs the command the files app runs for
 * the user, so the tree, the editors and the boards follow it, and each leaves an undo
 * step in the window (kept on disk for writes and renames) that the Activity panel's Undo
 * runs. Paths are relative to the project root; an absolute path inside the root is taken
 * as its relative form, and a path outside it is refused.
 */
import { backend } from "../native";
import type { ListEntry, TextView } from "../native/types";
import { looksBinary } from "../lib/textSearch";
import { ACTION_CODES, ActionError, NOT_FOR_AGENTS, PROJECT_NEEDS, ROOT_ARG_DESCRIPTION, refusedWhen, relPathInProject } from "../shell/commands/actionErrors";
import { resolveProject } from "../shell/commands/actionContext";
import { relinkedNotice, useProjects, whenListed, whenRefreshed, writeAsExternal } from "../shell/stores/projects";
import { useSettings } from "../shell/stores/settings";
import { useStage } from "../shell/stage";
import { errorText, toast } from "../shell/stores/ui";
import type { ActionDescriptor, Args, RunContext } from "../agents";
import { resolveConflict } from "./documents";
import { createProjectFile, createProjectFolder, templateFor } from "./newFile";
import { BIG_FILE_BYTES } from "./registry";
import type { FileTarget } from "./target";
import { closeFileIn, openCreatedFile, openFileBeside, openFileIn, shownFilesViews, targetOf } from "./views";
import { resolveAgentPath, showLooseFile, useOpenedFiles } from "../openfile";

/** What a read answers when the agent does not say. */
export const READ_DEFAULT_BYTES = 256 * 1024;
/** The most a read answers: the limit the files viewers read a huge file with. */
export const READ_MAX_BYTES = BIG_FILE_BYTES;
/** A listing answers at most this many entries unless the agent asks for fewer. */
export const LIST_MAX = 5000;
const LIST_DEFAULT = 1000;
/** Undo keeps the text of a file an agent wrote over or trashed up to this size. */
const UNDO_TEXT_MAX = 5 * 1024 * 1024;
const COPY_MAX_BYTES = 64 * 1024 * 1024;

const ROOT = { type: "string", description: ROOT_ARG_DESCRIPTION };
const PATH = (what: string) => ({ type: "string", description: `${what}, relative to the project root` });

function invalid(id: string, message: string): never {
  throw new ActionError(`${id}: ${message}`, ACTION_CODES.INVALID_PARAMS);
}

function failed(failure: unknown): never {
  if (failure instanceof ActionError) throw failure;
  throw new ActionError(errorText(failure), ACTION_CODES.FAILED);
}

const hasProject = () => Object.keys(useProjects.getState().items).length > 0;
const parentOf = (p: string) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");
const nameOf = (p: string) => p.slice(p.lastIndexOf("/") + 1);

/** The project the call names, else the caller's. */
export function projectRoot(args: Args, context: Pick<RunContext, "caller">): string {
  return resolveProject(args.root, { tab: context.caller.tab ?? null });
}

/**
 * A path argument as a clean path relative to `root` (the shared resolver's reading: "." and
 * empty parts dropped, ".." taken back, an absolute path only when it lies inside the root), or
 * null when it lies outside. The root itself, given as its path, ".", or nothing, is "" when
 * `allowRoot`, else null.
 */
export function relativeIn(root: string, value: string, allowRoot = false): string | null {
  if (value.trim() === "") return allowRoot ? "" : null;
  let rel: string;
  try {
    rel = relPathInProject(root, value);
  } catch {
    return null;
  }
  return rel === "" && !allowRoot ? null : rel;
}

function pathArg(id: string, root: string, args: Args, key: string, allowRoot = false): string {
  const v = args[key];
  if (typeof v !== "string" || (v.trim() === "" && !allowRoot)) invalid(id, `${key} is required`);
  if (v.trim() === "") return "";
  // A path outside the project fails with the resolver's own words, which every files action shares.
  const rel = relPathInProject(root, v);
  if (rel === "" && !allowRoot) invalid(id, `${key} ${JSON.stringify(v)} names the project's root ${root}, not a file or folder in it`);
  return rel;
}

function numberArg(args: Args, key: string, dflt: number, max: number): number {
  const v = args[key];
  if (typeof v !== "number") return dflt;
  return Math.max(1, Math.min(max, Math.floor(v)));
}

/** The text a file holds now, or null when it is missing, binary or too large to keep for an undo. */
export async function textForUndo(root: string, path: string): Promise<{ exists: boolean; text: string | null }> {
  // Whether the file is there at all is asked beside the read, not after it: only a failed
  // read uses the answer, and a write of a new file (whose read fails) waits once, not twice.
  const exists = backend.exists(root, path).catch(() => false);
  let view: TextView;
  try {
    view = await backend.readTextView(root, path, UNDO_TEXT_MAX);
  } catch {
    return { exists: await exists, text: null };
  }
  return { exists: true, text: view.truncated || !view.editable ? null : view.text };
}

/** The files of a project as its tree knows them, its first listing awaited. */
async function listing(root: string): Promise<ListEntry[]> {
  await whenListed(root);
  // A file an agent created a moment ago is in the tree once the listing it started ends.
  await whenRefreshed(root);
  const item = useProjects.getState().items[root];
  // A project past the listing's cap is cut there by every listing alike: the tree's own copy
  // (kept current by the watcher) is the one to answer from, not a fresh walk of the whole
  // project on every call.
  if (item && item.files.length > 0) return item.files;
  return backend.projectList(root);
}

function showFile(target: FileTarget, where: unknown): { view: string | null; where: string } {
  // A board opens in the board pane, as a new board does for the user.
  if (target.path.toLowerCase().endsWith(".canvas")) {
    openCreatedFile(target.root, target.path, null);
    return { view: null, where: "board" };
  }
  const stage = useStage.getState();
  if (where === "panel") {
    const view = stage.openInPanel("files", { root: target.root, state: { byRoot: { [target.root]: target } } });
    if (view) openFileIn(view, target);
    return { view, where: "panel" };
  }
  if (where === "beside") return { view: openFileBeside(target), where: "stage" };
  const shown = shownFilesViews()[0];
  if (shown) {
    openFileIn(shown, target);
    return { view: shown, where: useStage.getState().panel === shown ? "panel" : "stage" };
  }
  const view = openFileBeside(target);
  return { view, where: "stage" };
}

/**
 * The `path` of a call when it names a file outside the call's project: an absolute path that
 * does not lie inside the project, or any absolute path when no project resolves. A `root` the
 * agent gave must still name an open project.
 */
function outsidePath(args: Args, context: Pick<RunContext, "caller">): string | null {
  const value = typeof args.path === "string" ? args.path.trim() : "";
  if (!value.startsWith("/")) return null;
  let root: string;
  try {
    root = projectRoot(args, context);
  } catch (failure) {
    if (typeof args.root === "string" && args.root.trim() !== "") throw failure;
    return value;
  }
  return relativeIn(root, value) === null ? value : null;
}

async function showProjectFile(root: string, path: string, where: unknown): Promise<Args> {
  if (!(await backend.exists(root, path))) throw new ActionError(`${path} does not exist`, ACTION_CODES.FAILED);
  const shown = showFile({ kind: "file", root, path, canvas: null }, where);
  if (!shown.view && shown.where !== "board") throw new ActionError("there is no room for a files view in this window", ACTION_CODES.FAILED);
  return { path, ...shown };
}

/** The back end's refusals of an outside source that agents are never given: hidden or system folders, secret stores. */
const IMPORT_REFUSALS = ["hidden or system folder", "hard limit"];

/**
 * Shows a file named by absolute path outside the call's project. The back end decides: a file
 * of a project this window holds is shown there; any other file it lets agents see is granted
 * and shown on its own over the stage. Its refusals come back with its text: those of hidden or
 * system folders and secret stores, which say they are not for agents, as refusals.
 */
async function showOutsideFile(abs: string, where: unknown): Promise<Args> {
  const answer = await resolveAgentPath(abs).catch((failure) => {
    throw refusedWhen(failure, [NOT_FOR_AGENTS]);
  });
  if (!answer.loose) return { root: answer.root, loose: false, ...(await showProjectFile(answer.root, answer.path, where)) };
  const file = `${answer.root.replace(/\/+$/, "")}/${answer.path}`;
  showLooseFile({ root: answer.root, path: answer.path, abs: file });
  return { root: answer.root, path: answer.path, loose: true };
}

/** Closes the loose file shown under this absolute path; answers how many closed (0 or 1). */
function closeLooseFile(abs: string): number {
  const store = useOpenedFiles.getState();
  const want = abs.replace(/\/+$/, "");
  const entry = store.files.find((f) => f.abs === want);
  if (!entry) return 0;
  store.close(entry.abs);
  return 1;
}

/** Closes the file in the files views that show it (the focused one's file when `path` is null). */
function closeProjectFile(root: string, path: string | null): number {
  let closed = 0;
  for (const view of shownFilesViews()) {
    const t = targetOf(view);
    if (!t || t.root !== root || (path !== null && t.path !== path)) continue;
    closeFileIn(view);
    closed++;
    if (path === null) break;
  }
  return closed;
}

/**
 * A files action on one project. With `outside`, a `path` given as an absolute path outside the
 * call's project (or with no project open) is handed to it instead: the action then needs no
 * open project.
 */
function fileAction(
  id: string,
  title: string,
  description: string,
  properties: Record<string, unknown>,
  run: (args: Args, root: string, context: RunContext) => Promise<unknown>,
  extra: Partial<ActionDescriptor> & { required?: string[]; outside?: (abs: string, args: Args, context: RunContext) => Promise<unknown> } = {},
): ActionDescriptor {
  const { required, outside, ...rest } = extra;
  return {
    id,
    title,
    group: "Files",
    description,
    params: { type: "object", properties: { ...properties, root: ROOT }, ...(required ? { required } : {}), additionalProperties: false },
    ...(outside ? {} : { when: hasProject, needs: PROJECT_NEEDS }),
    run: async (args, context) => {
      try {
        const abs = outside ? outsidePath(args, context) : null;
        if (abs !== null) return await outside!(abs, args, context);
        return await run(args, projectRoot(args, context), context);
      } catch (failure) {
        failed(failure);
      }
    },
    ...rest,
  };
}

export function fileActions(): ActionDescriptor[] {
  return [
    fileAction(
      "files.list",
      "List project files",
      "The files and folders of a project (or of one folder in it), as the files tree lists them, ignored files left out unless `ignored` is true: one path a line, relative to the project root, folders ending in \"/\". Answers at most `limit` entries (default 1000); a last line beginning \"(truncated\" says there were more.",
      {
        path: PATH("A folder to list (default: the whole project)"),
        depth: { type: "integer", minimum: 1, description: "How many levels below the folder (default: all)" },
        ignored: { type: "boolean", description: "Also list ignored files (build output, dependencies)" },
        limit: { type: "integer", minimum: 1, maximum: LIST_MAX, description: `Most entries to answer (default ${LIST_DEFAULT})` },
      },
      async (args, root) => {
        const folder = typeof args.path === "string" ? pathArg("files.list", root, args, "path", true) : "";
        const limit = numberArg(args, "limit", LIST_DEFAULT, LIST_MAX);
        const depth = typeof args.depth === "number" ? Math.max(1, Math.floor(args.depth)) : Infinity;
        const all = await listing(root);
        const prefix = folder ? `${folder}/` : "";
        const files: string[] = [];
        let truncated = false;
        for (const f of all) {
          if (f.ignored && args.ignored !== true) continue;
          if (prefix && !f.path.startsWith(prefix)) continue;
          const below = f.path.slice(prefix.length);
          if (below === "" || below.split("/").length > depth) continue;
          if (files.length >= limit) {
            truncated = true;
            break;
          }
          files.push(f.isDir ? `${f.path}/` : f.path);
        }
        // One path a line, as `rg --files` prints them: agents read it as they read a listing.
        if (truncated) files.push(`(truncated: more than ${limit} entries; list a folder with \`path\` or raise \`limit\`)`);
        return files.length > 0 ? files.join("\n") : "(no files)";
      },
      { readOnly: true, beforeDrawing: true, returns: "text: one path a line" },
    ),
    fileAction(
      "files.read",
      "Read a file",
      `The text of a file of a project, read as the files viewers read it: a file read whole answers its text. At most \`maxBytes\` (default ${READ_DEFAULT_BYTES}, at most ${READ_MAX_BYTES}) bytes are read; a file cut there (or not in UTF-8) answers {path, text, size, truncated, encoding?}, \`size\` being its whole size in bytes.`,
      {
        path: PATH("The file"),
        maxBytes: { type: "integer", minimum: 1, maximum: READ_MAX_BYTES, description: `Most bytes of text to answer (default ${READ_DEFAULT_BYTES})` },
      },
      async (args, root) => {
        const path = pathArg("files.read", root, args, "path");
        const max = numberArg(args, "maxBytes", READ_DEFAULT_BYTES, READ_MAX_BYTES);
        const view = await backend.readTextView(root, path, max);
        if (looksBinary(view)) {
          throw new ActionError(`${path} is not a text file (${view.totalBytes} bytes); open it for the user with files.open`, ACTION_CODES.FAILED);
        }
        const encoding = view.encoding && view.encoding.toLowerCase() !== "utf-8" ? { encoding: view.encoding } : {};
        // A file read whole is its text, as `cat` gives it; a cut one says so and how big it is.
        if (!view.truncated && !encoding.encoding) return view.text;
        return { path, text: view.text, size: view.totalBytes, truncated: view.truncated, ...encoding };
      },
      { readOnly: true, beforeDrawing: true, required: ["path"], returns: "the text, or {path, text, size, truncated: true} when cut" },
    ),
    fileAction(
      "files.write",
      "Write a file",
      "Writes `content` as the whole text of a file of a project, creating it (and no folders) when it does not exist. Open editors and boards reload it. The user can undo the write from the Activity panel while the file is unchanged since.",
      { path: PATH("The file"), content: { type: "string", description: "The file's new text" } },
      async (args, root, context) => {
        const path = pathArg("files.write", root, args, "path");
        const content = String(args.content ?? "");
        const before = await textForUndo(root, path);
        if (before.exists) await writeAsExternal(root, path, content);
        // The answer does not wait for the tree to list the new file: the agent's next
        // listing or search waits for that listing instead.
        else await createProjectFile(root, path, content, { waitForListing: false });
        if (!before.exists || before.text !== null) {
          context.undoable?.({
            label: before.exists ? `Restore ${path}` : `Remove ${path}`,
            keep: { kind: "write", root, path, before: before.text, written: content },
          });
        }
        // Small: that the file is new, and the path only when it is not the one the agent gave;
        // a file whose text was replaced as asked answers OK, as `cat >` prints nothing.
        const said = { ...(path === args.path ? {} : { path }), ...(before.exists ? {} : { created: true }) };
        return Object.keys(said).length > 0 ? said : null;
      },
      {
        required: ["path", "content"],
        // The write and the reload of open editors are the files', not the project's drawing.
        beforeDrawing: true,
        returns: "OK when it replaced the file's text, {created: true} when it made the file; `path` too when the path given was not in its plain relative form",
        destructive: async (args, caller) => {
          try {
            const root = projectRoot(args, { caller: caller ?? { kind: "ui", label: "You" } });
            const rel = typeof args.path === "string" ? relativeIn(root, args.path) : null;
            return rel !== null && (await backend.exists(root, rel)) ? "overwrites a file" : false;
          } catch {
            return false;
          }
        },
        summary: (args) => `write ${String(args.path)}`,
      },
    ),
    fileAction(
      "files.create",
      "Create a new file",
      "Creates a new file in a project, as New file in project does (a board or notebook gets its empty template unless `content` is given), and shows it unless `open` is false. Fails when the path exists. The user can undo it from the Activity panel.",
      {
        path: PATH("The new file"),
        content: { type: "string", description: "Its text (default: empty, or the template of its kind)" },
        open: { type: "boolean", description: "Show it in a files view (default true)" },
      },
      async (args, root, context) => {
        const path = pathArg("files.create", root, args, "path");
        const content = typeof args.content === "string" ? args.content : undefined;
        const made = await createProjectFile(root, path, content);
        // The file did not exist, so the step is offered whatever its size: undoing it trashes
        // the file while it still holds what was written (the given text or its template).
        const written = content ?? templateFor(made.path).content;
        context.undoable?.({ label: `Remove ${made.path}`, keep: { kind: "write", root, path: made.path, before: null, written } });
        let shown: Args = {};
        if (args.open !== false) shown = showFile({ kind: "file", root, path: made.path, canvas: null }, "stage");
        return { path: made.path, bytes: made.bytes, ...(made.template ? { template: made.template } : {}), ...shown };
      },
      {
        required: ["path"],
        reveals: (args) => args.open !== false,
        returns: "{path, bytes, template?, view?}",
        summary: (args) => `create ${String(args.path)}${args.open !== false ? " and show it to you" : ""}`,
      },
    ),
    fileAction(
      "files.mkdir",
      "Create a folder",
      "Creates a folder (and the folders above it) in a project. Fails when the path exists.",
      { path: PATH("The new folder") },
      async (args, root, context) => {
        const path = pathArg("files.mkdir", root, args, "path");
        const made = await createProjectFolder(root, path);
        context.undoable?.({ label: `Remove ${made}`, run: () => useProjects.getState().trashPath(root, made, { quiet: true }) });
        return { path: made };
      },
      {
        required: ["path"],
        returns: "{path}",
        summary: (args) => `create the folder ${String(args.path)}`,
        target: (args, result) => {
          const path = String((result as Args | undefined)?.path ?? args.path);
          return { kind: "folder", id: path, label: path, app: "files", ...(typeof args.root === "string" ? { root: args.root } : {}) };
        },
      },
    ),
    fileAction(
      "files.rename",
      "Rename or move a file",
      "Renames or moves a file or folder inside a project, as renaming in the files tree does: editors and boards follow it. Fails when `to` exists. The user can undo it from the Activity panel.",
      { from: PATH("The file or folder"), to: PATH("Its new path") },
      async (args, root, context) => {
        const from = pathArg("files.rename", root, args, "from");
        const to = pathArg("files.rename", root, args, "to");
        if (from === to) invalid("files.rename", "from and to are the same path");
        if (await backend.exists(root, to)) throw new ActionError(`${to} already exists`, ACTION_CODES.FAILED);
        const report = { relinked: 0 };
        await useProjects.getState().renamePath(root, from, to, { quiet: true, report });
        // Quiet so that a failure reaches the agent; the boards it relinked are still the
        // user's to know about, as when they rename in the files tree.
        if (report.relinked > 0) toast(relinkedNotice(report.relinked), "info");
        context.undoable?.({ label: `Rename ${to} back to ${from}`, keep: { kind: "rename", root, from, to } });
        return { from, to, relinked: report.relinked };
      },
      { required: ["from", "to"], returns: "{from, to, relinked}: relinked counts the boards whose file cards now point at the new path", summary: (args) => `rename ${String(args.from)} → ${String(args.to)}` },
    ),
    fileAction(
      "files.copy",
      "Copy a file",
      "Copies a file to a new path in the same project, or a file or folder into an existing folder (`to` names the folder, \"\" the root); `from` may be an absolute path outside the project, which brings it in. Never replaces: a taken name fails, or gets a free name inside a folder.",
      { from: { type: "string", description: "The file or folder to copy, relative to the project root, or an absolute path outside it" }, to: PATH("The copy's path, or an existing folder to copy into") },
      async (args, root, context) => {
        const given = String(args.from ?? "").trim();
        const top = root.replace(/\/+$/, "");
        // A source outside the project is brought in, as dropping it on the tree does.
        const outside = given.startsWith("/") && relativeIn(root, given) === null;
        const from = outside ? given.replace(/\/+$/, "") : pathArg("files.copy", root, args, "from");
        const to = pathArg("files.copy", root, args, "to", true);
        const item = useProjects.getState().items[root];
        const isDir = (p: string) => p === "" || !!item?.files.find((f) => f.path === p && f.isDir);
        let made: string;
        if (outside) {
          if (!isDir(to)) invalid("files.copy", "a file from outside the project is copied into a folder of it: give that folder as `to` (\"\" for the root)");
          // The back end's checks for outside sources (credential stores, hidden and system
          // folders) hold here too; the user was asked through the bridge, so it does not ask again.
          const copied = await backend.importExternal(root, to, from, true).catch((failure) => {
            throw refusedWhen(failure, IMPORT_REFUSALS);
          });
          if (!copied) throw new ActionError(`${from} was not copied`, ACTION_CODES.FAILED);
          made = copied;
        } else if (isDir(to)) {
          const [copied] = await backend.importPaths(root, to, [`${top}/${from}`]);
          made = copied ?? (to ? `${to}/${nameOf(from)}` : nameOf(from));
        } else {
          if (isDir(from)) invalid("files.copy", "a folder is copied into an existing folder: give that folder as `to`");
          if (await backend.exists(root, to)) throw new ActionError(`${to} already exists`, ACTION_CODES.FAILED);
          const bytes = await backend.readBytes(root, from, COPY_MAX_BYTES);
          await backend.writeBytes(root, parentOf(to), nameOf(to), bytes, false);
          made = to;
        }
        await useProjects.getState().refresh(root);
        context.undoable?.({ label: `Remove ${made}`, run: () => useProjects.getState().trashPath(root, made, { quiet: true }) });
        return { from, path: made };
      },
      { required: ["from", "to"], returns: "{from, path}", summary: (args) => `copy ${String(args.from)} to ${String(args.to)}` },
    ),
    fileAction(
      "files.trash",
      "Move to the Trash",
      "Moves a file or folder of a project to the Trash, as the files tree does. The user gets it back from the desktop's Trash.",
      { path: PATH("The file or folder") },
      async (args, root) => {
        const path = pathArg("files.trash", root, args, "path");
        if (!(await backend.exists(root, path))) throw new ActionError(`${path} does not exist`, ACTION_CODES.FAILED);
        await useProjects.getState().trashPath(root, path, { quiet: true });
        return { path, trashed: true };
      },
      { required: ["path"], destructive: true, returns: "{path, trashed}", summary: (args) => `move ${String(args.path)} to the Trash` },
    ),
    fileAction(
      "files.open",
      "Show a file",
      'Shows a file of a project in a files view: the one shown (default), a new one beside it ("beside"), or the panel ("panel"). A board (.canvas) opens in the board pane. A file outside every open project, named by its absolute path, is shown on its own over the stage and answered with `loose` true, unless it lies in a hidden or system folder or is a secret store; a folder opens with project.open instead.',
      {
        path: { type: "string", description: "The file, relative to the project root, or its absolute path (a file outside the projects too)" },
        where: { type: "string", enum: ["stage", "beside", "panel"], description: "Where to show it (default: a files view already shown, else a new one)" },
      },
      async (args, root) => showProjectFile(root, pathArg("files.open", root, args, "path"), args.where),
      {
        required: ["path"],
        reveals: true,
        returns: "{path, view, where}; for a file outside the projects {root, path, loose: true}",
        summary: (args) => `show ${String(args.path)} to you`,
        outside: (abs, args) => showOutsideFile(abs, args.where),
      },
    ),
    fileAction(
      "files.close",
      "Stop showing a file",
      "Files views showing the file (default: the file in the focused files view) stop showing it; a file shown on its own outside the projects is named by its absolute path. Nothing is lost: edits are saved as they are typed.",
      { path: { type: "string", description: "The file, relative to the project root, or the absolute path of a file shown outside the projects" } },
      async (args, root) => ({ closed: closeProjectFile(root, typeof args.path === "string" ? pathArg("files.close", root, args, "path") : null) }),
      {
        reveals: true,
        returns: "{closed}",
        summary: (args) => (args.path ? `stop showing ${String(args.path)}` : "stop showing the file in focus"),
        outside: async (abs) => ({ closed: closeLooseFile(abs) }),
      },
    ),
    fileAction(
      "files.reveal",
      "Show in the file manager",
      "Shows a file or folder of a project in the desktop's file manager.",
      { path: PATH("The file or folder") },
      async (args, root) => {
        const path = pathArg("files.reveal", root, args, "path", true);
        await backend.reveal(root, path);
        return { path, revealed: true };
      },
      { required: ["path"], reveals: true, returns: "{path, revealed}", summary: (args) => `show ${String(args.path)} in the file manager` },
    ),
    fileAction(
      "files.openInEditor",
      "Open in the user's editor",
      "Opens a file of a project in the editor the user chose in Settings (else the system's default application).",
      { path: PATH("The file") },
      async (args, root) => {
        const path = pathArg("files.openInEditor", root, args, "path");
        const editor = (useSettings.getState().settings as { editor?: string | null }).editor ?? null;
        await backend.openInEditor(root, path, editor);
        return { path, opened: true };
      },
      { required: ["path"], reveals: true, returns: "{path, opened}", summary: (args) => `open ${String(args.path)} in your editor` },
    ),
    fileAction(
      "files.resolveConflict",
      "Resolve an edit conflict",
      'A file open in an editor changed on disk while it had unsaved edits: keep the editor\'s text ("mine", written over the disk) or the disk\'s ("disk", the edits are dropped).',
      { path: PATH("The file"), keep: { type: "string", enum: ["mine", "disk"], description: "Which text stays" } },
      async (args, root) => {
        const path = pathArg("files.resolveConflict", root, args, "path");
        const keep = args.keep === "disk" ? "disk" : "mine";
        if (!(await resolveConflict(root, path, keep))) throw new ActionError(`${path} has no edit conflict`, ACTION_CODES.FAILED);
        return { path, kept: keep };
      },
      {
        required: ["path", "keep"],
        askEveryTime: true,
        destructive: (args) => (args.keep === "disk" ? "drops the unsaved edits" : "writes over the file on disk"),
        returns: "{path, kept}",
        summary: (args) => `resolve the conflict in ${String(args.path)} keeping ${args.keep === "disk" ? "the disk's text" : "the editor's text"}`,
      },
    ),
  ];
}
