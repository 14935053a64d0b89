/**
 * Making new files and folders in a project: the path rules a typed name must
 * pass, the formats that cannot start as an empty text, and the templates of
 * boards and notebooks.
 */
import { backend } from "../native";
import { fileTarget, logUser } from "../shell/stores/activity";
import { useProjects } from "../shell/stores/projects";

export class NewFileError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "NewFileError";
  }
}

/** UTF-8 bytes a single name may take on the file systems projects live on. */
const NAME_MAX_BYTES = 255;

/** The normalised path of a typed name, or the rule it breaks. */
export function checkNewPath(text: string, kind: "file" | "folder"): { ok: true; path: string } | { ok: false; message: string } {
  const blank = kind === "file" ? "Enter a file name" : "Enter a folder name";
  if (text.trim() === "") return { ok: false, message: blank };
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(text)) return { ok: false, message: "The name contains a control character" };
  const t = text.trim();
  if (t.startsWith("~") || /^[a-zA-Z]:[\\/]/.test(t)) return { ok: false, message: "Use a path inside the project" };
  const slashed = t.replace(/\\/g, "/");
  const raw = slashed.split("/");
  if (raw.some((s) => s.trim() === "..")) return { ok: false, message: "“..” is not allowed: the file stays inside the project" };
  if (kind === "file" && /\/\s*$/.test(slashed)) return { ok: false, message: "Add a file name after the folder" };
  const segs = raw.map((s) => s.trim()).filter((s) => s !== "" && s !== ".");
  if (segs.length === 0) return { ok: false, message: blank };
  if (segs.some((s) => new TextEncoder().encode(s).length > NAME_MAX_BYTES)) return { ok: false, message: "A name is longer than 255 bytes" };
  return { ok: true, path: segs.join("/") };
}

const REFUSED = new Set(
  "xlsx xls xlsm docx doc pptx ppt key numbers pages odt ods odp pdf png jpg jpeg gif webp heic heif tif tiff bmp ico icns psd sketch fig zip gz tgz bz2 xz 7z rar tar dmg pkg iso exe dll so dylib class jar wasm mp3 mp4 m4a mov avi mkv wav flac ogg webm sqlite sqlite3 db woff woff2 ttf otf eot".split(" "),
);

const extOf = (path: string) => {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
};

/** The message for a format that an empty text file cannot be, or null. */
export function refusedFormat(path: string): string | null {
  const ext = extOf(path);
  return REFUSED.has(ext) ? `kivo can't create .${ext} files` : null;
}

export const EMPTY_BOARD = JSON.stringify({ nodes: [], edges: [] }, null, 2) + "\n";
export const EMPTY_NOTEBOOK =
  JSON.stringify(
    {
      cells: [{ cell_type: "code", execution_count: null, metadata: {}, outputs: [], source: [] }],
      metadata: { kernelspec: { display_name: "Python 3", language: "python", name: "python3" }, language_info: { name: "python" } },
      nbformat: 4,
      nbformat_minor: 4,
    },
    null,
    1,
  ) + "\n";

/** The starting text of a new file and the template it comes from. */
export function templateFor(path: string): { template: "canvas" | "ipynb" | null; content: string } {
  const ext = extOf(path);
  if (ext === "canvas") return { template: "canvas", content: EMPTY_BOARD };
  if (ext === "ipynb") return { template: "ipynb", content: EMPTY_NOTEBOOK };
  return { template: null, content: "" };
}

/** A typed value inside a folder ("" is the root). */
export function inFolder(dir: string, value: string): string {
  const d = dir.replace(/\/+$/, "");
  return d ? `${d}/${value}` : value;
}

const parentOf = (p: string) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");
const bare = (e: unknown) => (e instanceof Error ? e.message : String(e)).replace(/^Error: /, "");

async function refreshAndExpand(root: string, folder: string): Promise<void> {
  const store = useProjects.getState();
  await store.refresh(root);
  if (folder) store.toggleExpanded(root, folder, true);
}

/**
 * Creates a file and lists the tree again with its folder open. The user's New file waits for
 * the new listing; `waitForListing: false` answers once the file is on disk while the tree
 * catches up (`whenRefreshed` then waits for it).
 */
export async function createProjectFile(
  root: string,
  path: string,
  content?: string,
  options: { waitForListing?: boolean } = {},
): Promise<{ path: string; template: "canvas" | "ipynb" | null; bytes: number }> {
  const checked = checkNewPath(path, "file");
  if (!checked.ok) throw new NewFileError(checked.message);
  const p = checked.path;
  let template: "canvas" | "ipynb" | null = null;
  let text = content;
  if (text === undefined) {
    const refused = refusedFormat(p);
    if (refused) throw new NewFileError(refused);
    ({ template, content: text } = templateFor(p));
  }
  try {
    await backend.createFile(root, p, text);
  } catch (e) {
    const m = bare(e);
    throw new NewFileError(/already exists/i.test(m) ? `${p} already exists` : m);
  }
  const listed = refreshAndExpand(root, parentOf(p));
  if (options.waitForListing !== false) await listed;
  else void listed.catch(() => undefined);
  logUser("files.create", { summary: `create ${p}`, target: fileTarget(root, p) });
  return { path: p, template, bytes: new TextEncoder().encode(text).length };
}

export async function pathExists(root: string, path: string): Promise<boolean> {
  try {
    return await backend.exists(root, path);
  } catch {
    return false;
  }
}

export async function createProjectFolder(root: string, path: string): Promise<string> {
  const checked = checkNewPath(path, "folder");
  if (!checked.ok) throw new NewFileError(checked.message);
  const p = checked.path;
  if (await pathExists(root, p)) throw new NewFileError(`${p} already exists`);
  try {
    await backend.createDir(root, p);
  } catch (e) {
    throw new NewFileError(bare(e));
  }
  await refreshAndExpand(root, p);
  return p;
}

/** Folders offered as suggestions: enough for any real project, few enough to list at once. */
export const FOLDER_SUGGESTIONS_MAX = 2000;

const collator = typeof Intl !== "undefined" ? new Intl.Collator(undefined, { numeric: true, sensitivity: "base" }) : null;

/** A project's listed folders outside node_modules and .git, shallowest first, each with a trailing "/". */
export function projectFolders(root: string, limit = FOLDER_SUGGESTIONS_MAX): string[] {
  const files = useProjects.getState().items[root]?.files ?? [];
  const dirs = files
    .filter((e) => e.isDir && !e.path.split("/").some((s) => s === "node_modules" || s === ".git"))
    .map((e) => e.path);
  const depth = (p: string) => p.split("/").length;
  dirs.sort((a, b) => depth(a) - depth(b) || (collator ? collator.compare(a, b) : a < b ? -1 : a > b ? 1 : 0));
  return dirs.slice(0, limit).map((d) => `${d}/`);
}
