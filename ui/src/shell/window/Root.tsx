/** The window root: boot sequence and every window-wide layer. */
import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { peek } from "../slots";
import { SlotPart } from "../slots/parts";
import { Spinner } from "../../lib/primitives";
import { currentWindowLabel, inDesktopShell, loadShellWindow, usePlatformCaps } from "../../native";
import { registerBackgroundStart, scheduleBackgroundStarts } from "../background";
import { bootAndFollow } from "./boot";
import { installWindowLayers } from "./layers";
import { DialogHost } from "../notices/DialogHost";
import { ToastHost } from "../notices/ToastHost";
import { mark, reach } from "../perf";
import { useSettings } from "../stores/settings";
import { HEADER_H, Stage } from "../stage/Stage";
import { BodyPortals } from "../stage/bodies";
import { SidePanel } from "../stage/SidePanel";
import { loadCanvasLayer } from "../stage/canvasLayerLoad";
import { restoreFocusAfterBoot } from "../stage/focusModel";
import { toast } from "../stores/ui";
import { installCloseHandler } from "./close";
import { WindowMenuHost } from "./menus";
import { Dock, PaletteMount } from "../commands/mount";
import { windowsLoadFailureText } from "./windowsLoad";
import { windowDragMouseDown } from "./chrome";

// The palette's code is worth having before the first Ctrl+K, and the free layout's frame
// before the first switch to that layout; the update status comes in once the window is idle.
registerBackgroundStart("palette", () => import("../commands/Palette"));
registerBackgroundStart("free-layout", () => loadCanvasLayer());
registerBackgroundStart("updates", () => peek("startUpdates")?.());

// The free layout's floating bar comes in its own script, which the first screen does not wait
// for; until it is in, its place among the layers stays empty.
const CanvasTools = lazy(() => import("../stage/CanvasToolbar").then((m) => ({ default: m.CanvasTools })));

/**
 * The in-window dialog host: the window's dialog (notices and questions) and the dialogs an
 * area keeps of its own (the workspaces' editor), in the one layer.
 */
function InWindowDialogs() {
  return (
    <>
      <DialogHost />
      <SlotPart slot="workspaceDialogs" />
    </>
  );
}

function WindowCorner() {
  return (
    <div
      aria-hidden
      data-window-corner=""
      style={{ width: 64, height: HEADER_H, zIndex: 5 }}
      className="fixed top-0 left-0"
      onPointerDown={(e) => {
        if (!inDesktopShell || e.button !== 0 || e.target !== e.currentTarget) return;
        if (e.detail === 2) loadShellWindow().then((w) => w.toggleMaximize()).catch(() => {});
        else loadShellWindow().then((w) => w.startDragging()).catch(() => {});
      }}
    />
  );
}

/** The booting window's spinner, in the middle of the window. */
function CenteredSpinner() {
  return (
    <div data-boot-spinner className="fixed top-1/2 left-1/2 flex -translate-x-1/2 -translate-y-1/2">
      <Spinner />
    </div>
  );
}

/**
 * While the window boots, its bare page (the background and the spinner) moves the window as
 * the stage's background does once booted. Before the settings are in there is no box as large
 * as the window to hold the handler, so the press is taken at the window and handled when it
 * lands on the bare page itself: the page, the root's container or the spinner.
 */
function useBootingDragRegion(active: boolean): void {
  useEffect(() => {
    if (!active) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target;
      if (!(t instanceof Element)) return;
      const bare = t === document.documentElement || t === document.body || t.matches('#root, [data-testid="kivo-root"], [data-boot-spinner], [data-boot-spinner] *');
      if (!bare) return;
      windowDragMouseDown({ button: e.button, target: t, currentTarget: t, detail: e.detail, clientX: e.clientX, clientY: e.clientY });
    };
    window.addEventListener("mousedown", onDown);
    return () => window.removeEventListener("mousedown", onDown);
  }, [active]);
}

/** The booted window's way to its first interactive screen: both its frames and its effects. */
interface FirstScreen {
  framed(): void;
  effectsRan(): void;
  stop(): void;
}

function firstScreen(): FirstScreen {
  let framed = false;
  let effects = false;
  let stopped = false;
  let uninstall: (() => void) | null = null;
  const ready = () => {
    if (!framed || !effects || stopped || uninstall) return;
    reach("interactive");
    uninstall = () => {};
    if (inDesktopShell) uninstall = installCloseHandler();
  };
  return {
    framed() {
      framed = true;
      ready();
    },
    effectsRan() {
      effects = true;
      ready();
    },
    stop() {
      stopped = true;
      uninstall?.();
    },
  };
}

export function Root() {
  const loaded = useSettings((s) => s.loaded);
  const [booting, setBooting] = useState(true);
  const caps = usePlatformCaps();
  const who = { "data-window-label": currentWindowLabel(), "data-os": caps.os, "data-headless": caps.headless ? "true" : "false" };
  useBootingDragRegion(!loaded || booting);

  // The window-wide handlers come first, so that the boot's first changes already meet them.
  useEffect(() => installWindowLayers(), []);

  // The boot sequence runs once after the first render.
  useEffect(() => {
    mark("app-render");
    let live = true;
    void (async () => {
      const end = await bootAndFollow();
      if (end.failed) {
        const { failure } = end;
        console.error("window boot failed", failure);
        toast(windowsLoadFailureText(failure instanceof Error ? failure.message : String(failure)), "error");
      }
      // The booted screen is rendered in this task: queued, its render waited for the
      // scheduler's next task, which comes through a message channel that this engine
      // delivers late while the page is busy.
      if (live) flushSync(() => setBooting(false));
    })();
    return () => {
      live = false;
    };
  }, []);

  // Once the booted window has painted, it answers input and takes part
  // in quit rounds: declaring itself ready is its first message after the first screen.
  // The stage is kept per workspace by the window's session persister (started by the boot),
  // which also owns the window's pointer entry: no second writer may replace that entry.

  // Background services wait for the booted window and an idle page.
  useEffect(() => (booting ? undefined : scheduleBackgroundStarts()), [booting]);

  // The frame is counted from the booted root's commit: a layout effect runs before the
  // engine paints the commit, so the next frame is the one that paints the welcome screen.
  // Counted from a passive effect, which the engine runs only after that paint, the window
  // waited a frame more than its screen needed. The window is interactive once that frame's
  // paint is done and every passive effect of the booted tree (its input handlers) has run;
  // the root's own runs after all of its children's.
  const start = useRef<FirstScreen | null>(null);
  useLayoutEffect(() => {
    if (booting) return;
    // A window that took the keyboard before its stage was drawn gives it to the focused view
    // once the stage is up: the focus model's own restores (on the window's focus, on a change
    // of the layout) may all have come while there was no view to give it to.
    const stopRestore = restoreFocusAfterBoot();
    const screen = firstScreen();
    start.current = screen;
    // A task queued from the frame's callback runs once that frame's rendering, its paint
    // included, is done: the screen is on the glass without waiting a whole frame more.
    const painted = new MessageChannel();
    painted.port1.onmessage = () => screen.framed();
    const frame = requestAnimationFrame(() => {
      painted.port2.postMessage(null);
    });
    return () => {
      stopRestore();
      painted.port1.close();
      cancelAnimationFrame(frame);
      start.current = null;
      screen.stop();
    };
  }, [booting]);
  useEffect(() => {
    if (!booting) start.current?.effectsRan();
  }, [booting]);

  if (!loaded) {
    return (
      <div data-testid="kivo-root" {...who}>
        <CenteredSpinner />
      </div>
    );
  }
  // Once the settings are in, the layers are there while the window boots too, but for the
  // opened files' host and the dictation and update layers, which come with the booted window.
  return (
    <div data-testid="kivo-root" {...who} data-booting={booting ? "true" : "false"} className="relative h-full w-full overflow-hidden bg-app text-fg">
      {/* The layers in document order, each later one stacking above the earlier ones. */}
      {booting ? <CenteredSpinner /> : <Stage />}
      {!booting && <SlotPart slot="openedFiles" />}
      <WindowCorner />
      <Dock />
      <Suspense fallback={null}>
        <CanvasTools />
      </Suspense>
      <SidePanel />
      {/* The views' hosts draw nothing here (each draws its app into the view's own container,
          which a frame of the stage or the panel holds), so their place among the layers shows
          nowhere. They commit after the panel, so that a view moving into the panel is already
          in the page when its app lays itself out there, and the scroll offsets written back on
          its arrival meet its full height. While the spinner stands in for the stage, they
          draw only the panel's view: a stage view's app is drawn with its frame. */}
      <BodyPortals stageDrawn={!booting} />
      <PaletteMount />
      <InWindowDialogs />
      <SlotPart slot="newFileDialog" />
      <ToastHost />
      <WindowMenuHost />
      {!booting && <SlotPart slot="dictationIndicator" />}
      {!booting && <SlotPart slot="updateOverlays" />}
    </div>
  );
}
