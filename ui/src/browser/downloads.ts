/**
 * The window's downloads: the list the back end keeps, followed through its events, the
 * words of each row's state, and the toasts a download raises while it starts, waits for the
 * user's choice and ends.
 */
import { create } from "zustand";
import { backend } from "../native";
import { openPath } from "../openfile";
import { dismissToast, errorText, toast } from "../shell/stores/ui";
import { browserApi, type DownloadItem } from "./api";

export interface DownloadsState {
  /** Newest first. */
  items: DownloadItem[];
  /** Downloads finished since the panel was last opened. */
  unseen: number;
  apply(item: DownloadItem): void;
  set(items: DownloadItem[]): void;
  clearFinished(): void;
  seen(): void;
}

export const useDownloads = create<DownloadsState>((set, get) => ({
  items: [],
  unseen: 0,
  apply(item) {
    const items = get().items;
    const at = items.findIndex((i) => i.id === item.id);
    const before = at >= 0 ? items[at] : null;
    const next = at >= 0 ? items.map((i, n) => (n === at ? item : i)) : [item, ...items];
    const done = item.state === "done" && before?.state !== "done";
    set({ items: next, unseen: get().unseen + (done ? 1 : 0) });
  },
  set: (items) => set({ items: [...items] }),
  clearFinished: () => set({ items: get().items.filter((i) => i.state === "downloading" || i.state === "confirm"), unseen: 0 }),
  seen: () => set({ unseen: 0 }),
}));

/** Sizes as the downloads list writes them: "512 B", "1.5 KB", "120 MB". */
export function sizeText(n: number): string {
  if (n < 1024) return `${n} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let v = n / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u += 1;
  }
  return `${v >= 100 ? Math.round(v) : v.toFixed(1)} ${units[u]}`;
}

export function downloadSummary(items: readonly DownloadItem[]): { running: number; waiting: number; fraction: number | null } {
  const running = items.filter((i) => i.state === "downloading");
  const waiting = items.filter((i) => i.state === "confirm").length;
  let fraction: number | null = null;
  if (running.length && running.every((i) => typeof i.total === "number")) {
    const total = running.reduce((s, i) => s + (i.total ?? 0), 0);
    if (total > 0) fraction = Math.min(1, running.reduce((s, i) => s + i.received, 0) / total);
  }
  return { running: running.length, waiting, fraction };
}

/** One line on where a download stands. */
export function downloadStatusText(item: DownloadItem): string {
  switch (item.state) {
    case "downloading":
      if (typeof item.total === "number") return `${sizeText(item.received)} of ${sizeText(item.total)}`;
      return item.received > 0 ? `${sizeText(item.received)}…` : "Starting…";
    case "confirm":
      return "Not started by your click — kept out of Downloads until you choose Download";
    case "done":
      return typeof item.total === "number" ? sizeText(item.total) : "Done";
    case "failed":
      if (item.resumable && item.received > 0)
        return `Stopped at ${sizeText(item.received)}${typeof item.total === "number" ? ` of ${sizeText(item.total)}` : ""} — Resume goes on from there`;
      if (item.resumable) return "Stopped — Resume goes on from where it was";
      return "Failed";
    case "canceled":
      return "Canceled";
    case "refused":
      return "Blocked: too many automatic downloads";
    default:
      return item.state;
  }
}

export async function resumeDownload(item: DownloadItem): Promise<void> {
  try {
    await browserApi().downloadResume(item.id);
  } catch (failure) {
    toast(`Couldn't resume “${item.name}”: ${errorText(failure)}`, "error");
  }
}

/** Shows the file in the file manager; when none opens its folder the user is told so. */
export function showDownload(path: string): void {
  void backend.pathOpen(path, true).catch((failure: unknown) => toast(errorText(failure), "error"));
}

/** Opens a finished download in kivo's own viewer (only offered for kinds kivo can show). */
export function openDownloadInKivo(path: string): void {
  void openPath(path).catch((failure: unknown) => {
    const name = path.split("/").filter(Boolean).pop() ?? path;
    toast(`Couldn't open “${name}”: ${errorText(failure)}`, "error");
  });
}

export interface DownloadEvent {
  tab?: string;
  url?: string;
  path?: string | null;
  state?: string;
  id?: string | null;
  name?: string;
}

/** The host of an address, or null when it has none or does not parse. */
export function hostOf(url: string | undefined): string | null {
  if (!url) return null;
  try {
    return new URL(url).host || null;
  } catch {
    return null;
  }
}

/** Toasts waiting for a choice, by download id: they leave once the download has been decided. */
const asking = new Map<string, number>();

useDownloads.subscribe((s) => {
  for (const [id, toastId] of asking) {
    const item = s.items.find((i) => i.id === id);
    if (item && item.state === "confirm") continue;
    asking.delete(id);
    dismissToast(toastId);
  }
});

/** The toast of one "browser:download" event; `tabUrl` is the address of the tab it came from. */
export function downloadToast(p: DownloadEvent, tabUrl: string | undefined): void {
  const stored = p.id ? useDownloads.getState().items.find((i) => i.id === p.id) : undefined;
  const tail = p.path ? p.path.split("/").filter(Boolean).pop() : undefined;
  // Only a host ever stands for the file or the site: a whole address may be a data: download
  // carrying the file itself, or a path and query the user never meant to show in a notice.
  const name = tail || p.name || stored?.name || hostOf(p.url) || "";
  const site = hostOf(tabUrl) ?? hostOf(p.url) ?? "";
  const api = browserApi();
  switch (p.state) {
    case "confirm": {
      const id = p.id;
      if (!id || asking.has(id)) return;
      let chose = false;
      const toastId = toast(`${site} wants to download “${name}”. It stays out of your Downloads folder unless you choose Download.`, "warning", {
        label: "Download",
        run: async () => {
          chose = true;
          try {
            await api.downloadKeep(id);
          } catch {
            toast(`“${name}” is no longer available`, "error");
          }
        },
      }, {
        title: "Download not started by you",
        duration: null,
        onClose: () => {
          if (!chose) void api.downloadDiscard(id).catch(() => undefined);
        },
      });
      asking.set(id, toastId);
      // Decided already (from the panel) before the toast came up.
      const now = useDownloads.getState().items.find((i) => i.id === id);
      if (now && now.state !== "confirm") {
        asking.delete(id);
        dismissToast(toastId);
      }
      return;
    }
    case "refused":
      toast(`Blocked more automatic downloads from ${site}`, "warning");
      return;
    case "started":
      toast(`Downloading ${name}…`, "info");
      return;
    case "done": {
      const path = p.path;
      toast(`Downloaded ${name}`, "success", path ? { label: "Show", run: () => showDownload(path) } : undefined);
      return;
    }
    default:
      if (!p.id) return;
      toast(`Download failed: ${name}`, "error", stored?.resumable ? { label: "Resume", run: () => resumeDownload(stored) } : undefined);
  }
}

/** Follows the back end's list: its events first, then the list as it stands. */
export async function startDownloads(): Promise<void> {
  const api = browserApi();
  const s = useDownloads.getState();
  await api.on<DownloadItem>("browser:download-item", (item) => {
    if (item && typeof item.id === "string") useDownloads.getState().apply(item);
  });
  await api.on("browser:downloads-cleared", () => useDownloads.getState().clearFinished());
  try {
    s.set(await api.downloads());
  } catch {
    // The list stays empty; the events fill it from here on.
  }
}
