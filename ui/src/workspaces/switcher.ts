/**
 * Switching the workspace a window shows. The back end is told first (it may
 * refuse a workspace that is being deleted); the workspace is mounted parked
 * when it is not yet here; then the stage swaps. A failure after the back end
 * accepted shows the previous workspace again.
 */
import { errorText, toast, useUi } from "../shell/stores/ui";
import { persister } from "../shell/window/session";
import { useSettings } from "../shell/stores/settings";
import { canvasHooks, useStage, useStageDrag } from "../shell/stage";
import { pageHost } from "../shell/stage/canvasRuntime";
import { stopRevealAnimation } from "../shell/stage/StageNavigation";
import { mountWorkspace, showMounted } from "../shell/workspaceMount";
import { queuedOps } from "../shell/window/session";
import { currentWindowLabel } from "../native";
import {
  entryOf,
  seedOf,
  setWorkspaceSwitcher,
  useWorkspaces,
  workspaceAt,
  workspacesApi,
  switchTo as switchViaStore,
} from "./store";
import { applyCatalogResult, reconcileWorkspace, settled as catalogSettled } from "./sync";
import { useWorkspaceUi } from "./look";

let queue: Promise<unknown> = Promise.resolve();

function enqueue<T>(job: () => Promise<T>): Promise<T> {
  const run = queue.then(job);
  queue = run.catch(() => undefined);
  return run;
}

/** Resolves once no switch or parked mount is queued. */
export function settled(): Promise<void> {
  return queue.then(() => undefined);
}


const nameOf = (id: string) => useWorkspaces.getState().defs[id]?.name ?? id;

async function mountParkedNow(id: string): Promise<boolean> {
  const docs = await workspacesApi().load();
  const label = currentWindowLabel();
  persister.seed(seedOf(docs, id, label));
  const { saved } = await mountWorkspace(id, entryOf(docs, id, label));
  const run = reconcileWorkspace(id).finally(() => queuedOps.delete(run));
  queuedOps.add(run);
  return saved;
}

/** Stops what the stage is in the middle of before its views are swapped. */
export function quiesceStage(): void {
  window.dispatchEvent(new Event("pointercancel"));
  if (useStageDrag.getState().drag) useStageDrag.setState({ drag: null });
  const stage = useStage.getState();
  if (stage.overview) stage.closeOverview(false);
  // A reveal still gliding would keep writing the old stage's scroll target into the one shown next.
  stopRevealAnimation();
  if (stage.mode === "canvas" || stage.canvas) canvasHooks.quiet?.();
}

function restoreFocus(): void {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body && !active.isConnected) active.blur();
  requestAnimationFrame(() => {
    const now = document.activeElement;
    if (now && now !== document.body && now.isConnected) return;
    const focused = useStage.getState().focused;
    if (!focused) return;
    const frame = document.querySelector<HTMLElement>(`[data-view-frame="${CSS.escape(focused)}"]`);
    frame?.focus({ preventScroll: true });
  });
}

async function switchNow(id: string): Promise<boolean> {
  const ws = useWorkspaces.getState();
  if (ws.satellite || !ws.defs[id]) return false;
  if (ws.current === id) return true;
  const previous = ws.current;
  const client = workspacesApi();
  try {
    await client.show(id, false);
  } catch (failure) {
    toast(`Couldn't show “${nameOf(id)}”: ${errorText(failure)}`, "error");
    return false;
  }
  const rollBack = () => {
    if (previous) void client.show(previous, false).catch(() => undefined);
  };
  let saved = true;
  if (!useWorkspaces.getState().mounted.includes(id)) {
    try {
      saved = await mountParkedNow(id);
    } catch (failure) {
      rollBack();
      toast(`Couldn't switch the workspace: ${errorText(failure)}`, "error");
      return false;
    }
  }
  // Native pages drawn above the interface (browser tabs and the like) are off the screen while
  // the stage swaps; those that still belong on the new stage come back where it places them.
  const hidden = (await pageHost.hideAll?.()) ?? [];
  try {
    quiesceStage();
    showMounted(id);
  } catch (failure) {
    if (useWorkspaces.getState().current !== id) {
      pageHost.showAgain?.(hidden);
      rollBack();
    }
    toast(`Couldn't switch the workspace: ${errorText(failure)}`, "error");
    return false;
  }
  // Pages whose surfaces still show them after the swap would otherwise stay off the screen for
  // good (their surfaces saw no change to place); the others have let them go and stay hidden.
  if (hidden.length) requestAnimationFrame(() => pageHost.showAgain?.(hidden));
  if (!saved && useSettings.getState().settings.stage?.newWindowMode === "scroll") useStage.getState().setMode("scroll");
  await persister.flush().catch(() => undefined);
  void client
    .lastUsed(id)
    .then((answer) => applyCatalogResult(answer))
    .catch(() => undefined);
  restoreFocus();
  return true;
}

export const switcher = {
  switchTo: (id: string) => enqueue(() => switchNow(id)),
  ensureShown(id: string): Promise<boolean> {
    const { current } = useWorkspaces.getState();
    if (!id || current === null || current === id) return Promise.resolve(true);
    return switcher.switchTo(id);
  },
  mountParked: (id: string) =>
    enqueue(async () => {
      const ws = useWorkspaces.getState();
      if (ws.mounted.includes(id)) return true;
      if (ws.satellite || !ws.defs[id]) return false;
      try {
        await mountParkedNow(id);
        return true;
      } catch (failure) {
        toast(`Couldn't open “${nameOf(id)}” here: ${errorText(failure)}`, "error");
        return false;
      }
    }),
};

/** Ctrl+Shift+1…9 (⌃⌘1…9 on the Mac) switch to the n-th workspace. */
export function workspaceKeyOf(e: Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "shiftKey" | "altKey" | "code">, mac: boolean): number | null {
  const mods = mac ? e.ctrlKey && e.metaKey && !e.altKey : e.ctrlKey && e.shiftKey && !e.metaKey && !e.altKey;
  if (!mods) return null;
  const m = /^Digit([1-9])$/.exec(e.code);
  return m ? Number(m[1]) : null;
}

/** Switches to the n-th workspace, as the keys and keys forwarded from web views do. */
export function switchToNth(n: number): boolean {
  const ui = useUi.getState();
  // The workspace dialogs are dialogs too: a switch under one would leave it editing
  // another workspace than the one shown.
  if (useWorkspaces.getState().satellite || ui.dialog || useWorkspaceUi.getState().dialog || ui.paletteOpen || ui.quickPick) return false;
  const id = workspaceAt(n);
  if (!id) return false;
  void catalogSettled().then(() => switchViaStore(id));
  return true;
}

/** A key a browser tab or web-app view forwarded while it held the keyboard: "workspace-1" … "workspace-9". */
export function forwardedWorkspaceKey(name: unknown): boolean {
  const m = typeof name === "string" ? /^workspace-([1-9])$/.exec(name) : null;
  return m ? switchToNth(Number(m[1])) : false;
}

let installed: (() => void) | null = null;

export function installSwitcher(): () => void {
  if (installed) return installed;
  setWorkspaceSwitcher(async () => switcher);
  const mac = /Mac|iPhone|iPad/.test(navigator.platform);
  const onKey = (e: KeyboardEvent) => {
    if (e.defaultPrevented) return;
    const n = workspaceKeyOf(e, mac);
    if (n === null) return;
    e.preventDefault();
    e.stopPropagation();
    switchToNth(n);
  };
  window.addEventListener("keydown", onKey, true);
  installed = () => {
    window.removeEventListener("keydown", onKey, true);
    setWorkspaceSwitcher(null);
    installed = null;
  };
  return installed;
}
