/** What the stage and the side panel both show of a view: its title, its glyph, its body and its window control. */
import { Suspense, useRef, useSyncExternalStore, type ReactNode } from "react";
import { Button, Spinner } from "../../lib/primitives";
import { joinClasses } from "../../lib/color";
import { inDesktopShell } from "../../native";
import { detachedFrom } from "../window/workspaces";
import { appById, appNeedsProject, subscribeApps } from "../apps/registry";
import { hook } from "../commands/hooks";
import { openFolderDialog } from "../commands/registry";
import { useAppColumn } from "./AppColumns";
import { type ColumnPlacement } from "./columns";
import { Welcome } from "../Welcome";
import type { ViewRecord } from "./types";
import { Glyph } from "./shapeGlyphs";
import { useViewOrder } from "./viewProjects";

export function appTitle(app: string): string {
  return appById(app)?.title ?? app;
}

export function viewTitle(view: ViewRecord): string {
  const def = appById(view.app);
  if (!def) return view.app;
  try {
    return def.viewTitle?.(view) ?? "";
  } catch {
    return "";
  }
}

const noSubscription = () => () => {};

/** The plain view title, as a store read so that it takes the place an app's own `useViewTitle` takes. */
function usePlainViewTitle(view: ViewRecord | undefined): string {
  return useSyncExternalStore(noSubscription, () => (view ? viewTitle(view) : ""));
}

/**
 * The view title a component shows, kept current: the app's `useViewTitle` when it has one (its
 * title follows a store of its own, as a terminal view's follows its terminal's title), else the
 * view title. The entry of a view's app is settled before the first render (the areas register
 * first), so a component keeps calling the same hook for a view; where the view shown changes,
 * the title is drawn by a component of its own per view (`ViewTitleText`).
 */
export function useShownViewTitle(view: ViewRecord | undefined): string {
  const use = view ? appById(view.app)?.useViewTitle : undefined;
  if (!use || !view) return usePlainViewTitle(view);
  return use(view);
}

/** The title a view's header strip shows: the app's header title when it has one, else the view title. */
export function headerTitle(view: ViewRecord): string {
  const def = appById(view.app);
  if (!def?.headerTitle) return viewTitle(view);
  try {
    return def.headerTitle(view);
  } catch {
    return "";
  }
}

/** The shown view title as text, or `fallback` when it is empty. */
export function ViewTitleText({ view, fallback }: { view: ViewRecord; fallback: string }) {
  return <>{useShownViewTitle(view) || fallback}</>;
}

const GLYPHS: Record<string, string> = {
  boards: "▦",
  files: "☰",
  git: "±",
  terminal: "›_",
  pulls: "⇄",
  browser: "◍",
  activity: "∿",
  settings: "⚙",
  feedback: "✉",
};

/** The app's mark in a view's header: its own picture when it draws one (an installed web app's icon, with its mark), else its glyph. */
export function AppGlyph({ app, accent, fill = false }: { app: string; accent: boolean; fill?: boolean }) {
  // The entry is registered again when its picture or mark changes.
  const def = useSyncExternalStore(subscribeApps, () => appById(app));
  if (def?.renderIcon)
    return (
      <span aria-hidden data-app-glyph="icon" className="inline-flex w-5 shrink-0 items-center justify-center">
        {def.renderIcon(16)}
      </span>
    );
  return (
    // `fill`: the glyph takes the size of the text around it (a free-layout card draws it large).
    <span aria-hidden className={joinClasses("inline-flex shrink-0 justify-center", fill ? "text-[1em]" : "w-5 text-[13px]", accent ? "text-accent" : "text-muted")}>
      <Glyph glyph={GLYPHS[app] ?? "□"} />
    </span>
  );
}

// ---- bodies ------------------------------------------------------------------

function NoFolderOpen({ app }: { app: string }) {
  return (
    <div className="flex h-full items-center justify-center p-4">
      <div className="flex max-w-[280px] flex-col items-center gap-2 text-center">
        <AppGlyph app={app} accent={false} />
        <div className="font-semibold">No folder open</div>
        <div className="text-muted">{appTitle(app)} works on the folders open in this window. Open one to get started.</div>
        {/* The window's own folder dialog, as Ctrl+O opens it: a failure is told, not swallowed. */}
        <Button variant="primary" onClick={() => void openFolderDialog()}>
          Open folder…
        </Button>
        <div className="text-faint">
          or press <kbd>Ctrl+O</kbd>
        </div>
      </div>
    </div>
  );
}

function StandIn({ view, children }: { view: ViewRecord; children?: ReactNode }) {
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div data-standin={view.app} className="shrink-0 px-3 py-2 text-[12px] text-faint">
        {appTitle(view.app)}: not part of this build yet{children ? " — the project's files meanwhile:" : "."}
      </div>
      {children}
    </div>
  );
}

export function ViewBody({ view, visible }: { view: ViewRecord; visible: boolean }) {
  // The view's own workspace's projects: one not shown keeps its app under its own.
  const order = useViewOrder(view.id);
  // Once an app has been drawn it stays mounted under the "No folder open" card, so that
  // closing the last folder and opening one again does not throw its state away.
  const rendered = useRef(false);
  const def = appById(view.app);
  if (view.app === "boards" && order.length === 0) return <Welcome />;
  if (!def) return <StandIn view={view} />;
  const works = (() => {
    try {
      return def.worksWithoutProject?.(view.state) ?? false;
    } catch {
      return false;
    }
  })();
  const placeholder = appNeedsProject(def) && view.app !== "boards" && view.app !== "pulls" && !view.root && order.length === 0 && !works;
  if (placeholder && !rendered.current) return <NoFolderOpen app={view.app} />;
  rendered.current = true;
  const Component = def.component;
  return (
    <>
      {placeholder && <NoFolderOpen app={view.app} />}
      <div data-project-app={view.id} style={{ display: placeholder ? "none" : "contents" }}>
        <Suspense fallback={<div className="flex h-full items-center justify-center"><Spinner /></div>}>
          <Component viewId={view.id} visible={visible && !placeholder} />
        </Suspense>
      </div>
    </>
  );
}

// ---- header ------------------------------------------------------------------

export interface Control {
  key: string;
  label: string;
  title: string;
  glyph: string;
  /** The keys that do the same, as assistive technology reads them (aria-keyshortcuts). */
  keys?: string;
  /** Shown active: the state the control reverses is on. */
  pressed?: boolean;
  run(): void;
}

export function ColumnToggle({ id, app, placement }: { id: string; app: string; placement: ColumnPlacement }) {
  const col = useAppColumn(app, undefined, id, placement);
  if (!col.spec) return null;
  const open = col.docked || col.drawer;
  const label = col.spec.label;
  return (
    <button
      type="button"
      aria-label={`${label} column`}
      title={`${open ? "Hide" : "Show"} ${label.toLowerCase()} (Ctrl+Alt+B)`}
      aria-pressed={open}
      aria-controls={`${id}-column`}
      aria-keyshortcuts="Control+Alt+B"
      data-control="column"
      onClick={col.toggle}
      className={joinClasses(
        "inline-flex h-6 w-6 items-center justify-center rounded-md hover:bg-hover hover:text-fg",
        open ? "text-accent" : "text-muted",
      )}
    >
      <Glyph glyph="▤" />
    </button>
  );
}

/**
 * The separate-window control, in the desktop shell only: a window that holds a detached view
 * sends it back and closes; any other window moves the view into a window of its own.
 */
export function separateWindowControl(id: string): Control | null {
  if (!inDesktopShell) return null;
  // The same command either way: a window holding a detached view sends it back.
  const run = () => void hook("detachView")?.(id, { sendBack: true });
  if (detachedFrom() !== null) {
    return { key: "window", label: "Return to main window", title: "Return to main window", keys: "Control+Alt+Shift+N", glyph: "◳", pressed: true, run };
  }
  return { key: "window", label: "Open in separate window", title: "Open in separate window", keys: "Control+Alt+Shift+N", glyph: "◳", run };
}
