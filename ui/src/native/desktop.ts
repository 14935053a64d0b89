import { toCommandError } from "./errors";
import { invokeCommand, readWindowLabel } from "./invoke";
import { loadDialog, loadEvent, loadOpener, loadWindow } from "./modules";
import type { Backend, FsChange, ListEntry, Listing, RawListing, Unsubscribe } from "./types";

function bytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  return new Uint8Array(0);
}

function listing(answer: RawListing): Listing {
  const entries: Listing = [...(answer?.entries ?? [])] as ListEntry[];
  if (answer?.truncated === true) entries.truncated = true;
  return entries;
}

function base64(data: Uint8Array | ArrayBuffer | string): string {
  if (typeof data === "string") return data;
  const view = data instanceof Uint8Array ? data : new Uint8Array(data);
  // Chunks keep the argument list of fromCharCode well under engine limits.
  const CHUNK = 0x8000;
  let binary = "";
  for (let i = 0; i < view.length; i += CHUNK) {
    binary += String.fromCharCode(...view.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

// Shell facilities called without invokeCommand fail the same way commands do.
async function converted<T>(pending: Promise<T>): Promise<T> {
  try {
    return await pending;
  } catch (failure) {
    throw toCommandError(failure);
  }
}

async function on<T>(event: string, deliver: (payload: T) => void): Promise<Unsubscribe> {
  const events = await loadEvent();
  return events.listen<T>(event, (e) => deliver(e.payload));
}

/** The back end reached through the desktop shell's commands and events. */
export function createDesktopBackend(): Backend {
  const label = readWindowLabel();
  return {
    projectOpen: (path) => invokeCommand("project_open", { path }),
    projectCanonical: (path) => invokeCommand("project_canonical", { path }),
    projectClose: (root) => invokeCommand("project_close", { root }),
    projectList: async (root) => listing(await invokeCommand<RawListing>("project_list", { root })),
    listDir: async (root, path) => listing(await invokeCommand<RawListing>("project_list_dir", { root, path })),
    readText: (root, path, opts) => invokeCommand("fs_read_text", { root, path, noDownload: opts?.noDownload }),
    readBase64: (root, path) => invokeCommand("fs_read_base64", { root, path }),
    sniff: (root, path, opts) => invokeCommand("fs_sniff", { root, path, noDownload: opts?.noDownload }),
    readTextView: (root, path, maxBytes, opts) =>
      invokeCommand("fs_read_text_view", { root, path, maxBytes, noDownload: opts?.noDownload }),
    readBytes: async (root, path, maxBytes, opts) =>
      bytes(await invokeCommand("fs_read_bytes", { root, path, maxBytes, noDownload: opts?.noDownload })),
    readDep: async (root, path, opts) =>
      bytes(await invokeCommand("fs_read_dep", { root, path, noDownload: opts?.noDownload })),
    readRange: async (root, path, offset, length) =>
      bytes(await invokeCommand("fs_read_range", { root, path, offset, length })),
    mediaUrl: async (root, path) => (await invokeCommand<{ url: string }>("media_url", { root, path })).url,
    readSheet: (root, path, opts) =>
      invokeCommand("fs_read_sheet", {
        root,
        path,
        sheet: opts?.sheet,
        startRow: opts?.startRow,
        maxRows: opts?.maxRows,
        maxCols: opts?.maxCols,
        requestId: opts?.requestId,
      }),
    cancelSheet: (requestId) => invokeCommand("sheet_cancel", { requestId }),
    thumbnail: async (root, path, px) => {
      const answer = bytes(await invokeCommand("fs_thumbnail", { root, path, maxPx: Math.round(px) }));
      return answer.length === 0 ? null : answer;
    },
    readAsset: (root, path, asBase64, opts) =>
      invokeCommand("fs_read_asset", { root, path, base64: asBase64, noDownload: opts?.noDownload }),
    writeText: (root, path, content) => invokeCommand("fs_write_text", { root, path, content }),
    writeTextIfUnchanged: (root, path, expected, content) => invokeCommand("fs_write_text", { root, path, content, expected }),
    exists: (root, path) => invokeCommand("fs_exists", { root, path }),
    rename: (root, from, to) => invokeCommand("fs_rename", { root, from, to }),
    trash: (root, path) => invokeCommand("fs_trash", { root, path }),
    createDir: (root, path) => invokeCommand("fs_create_dir", { root, path }),
    createFile: (root, path, content) => invokeCommand("fs_create_file", { root, path, content }),
    importPaths: (root, dir, sources) => invokeCommand("fs_import", { root, dir, sources }),
    writeBytes: (root, dir, name, data, replace) =>
      invokeCommand("fs_write_bytes", { root, dir, name, data: base64(data), replace }),
    pathHome: () => invokeCommand("path_home"),
    refStat: (abs) => invokeCommand("ref_stat", { abs }),
    pathOpen: (abs, reveal) => invokeCommand("path_open", { abs, reveal }),
    importExternal: (root, dir, abs, agent) => invokeCommand("fs_import_external", { root, dir, abs, agent }),
    dropOpenTarget: (path) => invokeCommand("drop_open_target", { path }),
    stashBytes: (name, data) => invokeCommand("drop_stash_bytes", { name, data: base64(data) }),
    stashPaths: (sources) => invokeCommand("drop_stash_paths", { sources }),
    secretStores: (paths, deep) => invokeCommand("fs_secret_stores", { paths, deep }),
    reveal: (root, path) => invokeCommand("reveal_in_finder", { root, path }),
    openInEditor: (root, path, editor) =>
      invokeCommand("open_in_editor", { root, path, editor: editor === "auto" ? null : editor }),
    settingsLoad: () => invokeCommand("settings_load"),
    settingsPatch: (patch) => invokeCommand("settings_patch", { patch }),
    onSettingsChanged: (cb) =>
      on<{ settings: Record<string, unknown>; origin?: string | null; recovered?: string | null }>(
        "settings:changed",
        (p) => cb(p?.settings ?? {}, p?.origin ?? null, p?.recovered ?? null),
      ),
    kvLoad: (key) => invokeCommand("kv_load", { key }),
    // An absent value removes the entry; invokeCommand sends it as null.
    kvSave: (key, value) => invokeCommand("kv_save", { key, value }),
    // An empty value removes the secret.
    secretSet: (provider, value) => invokeCommand("secret_set", { provider, value: value === "" ? null : value }),
    secretList: () => invokeCommand("secret_list"),
    onSecretsChanged: (cb) => on("secrets:changed", () => cb()),
    pickFolder: async () => {
      const dialog = await loadDialog();
      const chosen = await converted(dialog.open({ directory: true, multiple: false, title: "Open folder" }));
      return typeof chosen === "string" ? chosen : null;
    },
    openUrl: async (url) => {
      // Headless runs are driven by tests and agents: nothing may pop up on
      // the desktop of the machine they run on.
      if (window.__KIVO_HEADLESS__) {
        console.log("[kivo headless] not opening", url);
        return;
      }
      const opener = await loadOpener();
      await converted(opener.openUrl(url));
    },
    onFsChanged: (cb) => on<FsChange>("fs:changed", cb),
    notify: (title, body, opts) =>
      invokeCommand("notify_user", { title, body, key: opts?.key, terminalId: opts?.terminalId }),
    retractNotification: (key) => invokeCommand("retract_notification", { key }),
    onNotificationClicked: async (cb) => {
      const win = await loadWindow();
      return win.listenWindow<{ terminalId?: string | null }>("notification-clicked", (e) =>
        cb(e.payload?.terminalId ?? null),
      );
    },
    onGitChanged: (cb) => on<{ root: string }>("git:changed", (p) => cb(p?.root)),
    windowLabel: () => label,
  };
}
