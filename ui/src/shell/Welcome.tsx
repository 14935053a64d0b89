/**
 * What a window without open projects shows in its boards view: the product
 * mark, a short introduction (or, in a named workspace, how to add its first
 * project), opening a folder or a new window, and the folders opened lately.
 * Folders dropped anywhere on it open as projects; its bare parts move the window.
 */
import { useContext, useLayoutEffect, useRef, useState } from "react";
import { Button } from "../lib/primitives";
import { openFolderDialog, openInNewWindow } from "./commands/registry";
import { useProjects } from "./stores/projects";
import { useSettings } from "./stores/settings";
import { ViewContext } from "./stage/AppColumns";
import { DROP_A_FOLDER, useOpenDrop } from "./stage/drops";
import { windowDragMouseDown } from "./window/chrome";
import { useWorkspaces } from "./window/workspaces";
import { useStage } from "./stage/store";

const MOD = typeof navigator !== "undefined" && /Mac/.test(navigator.platform) ? "⌘" : "Ctrl+";
/** The welcome screen lists at most this many recent folders. */
const RECENT_SHOWN = 12;

function FolderIcon() {
  return (
    <svg aria-hidden width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" className="shrink-0">
      <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
    </svg>
  );
}

function WindowIcon() {
  return (
    <svg aria-hidden width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" className="shrink-0">
      <rect x="3" y="4" width="18" height="16" rx="2" />
      <path d="M3 9h18" />
    </svg>
  );
}

const lastSegment = (path: string) => path.split("/").filter(Boolean).at(-1) ?? path;

/** The product mark: the accent square with its dot pattern and the letters. */
function Mark() {
  return (
    <svg role="img" aria-label="kivo" width="44" height="44" viewBox="0 0 44 44" className="shrink-0 text-accent">
      <defs>
        <pattern id="welcome-dots" width="11.111" height="11.111" patternUnits="userSpaceOnUse">
          <circle cx="5.555" cy="5.555" r="1.1" fill="var(--color-accent-fg, #fff)" opacity="0.22" />
        </pattern>
      </defs>
      <rect width="44" height="44" rx="10" fill="currentColor" />
      <rect width="44" height="44" rx="10" fill="url(#welcome-dots)" />
      <text x="22" y="27" textAnchor="middle" fontSize="13" fontWeight="700" fill="var(--color-accent-fg, #fff)">
        kivo
      </text>
    </svg>
  );
}

/** A non-interactive dashed frame over the window with its text in a pill, while a drop would open something. */
export function DropHint({ text = DROP_A_FOLDER }: { text?: string }) {
  return (
    <div data-testid="shell-drop-hint" aria-hidden className="pointer-events-none absolute top-[52px] right-2 bottom-2 left-2 flex items-center justify-center rounded-xl border-2 border-dashed border-accent bg-accent/5">
      <span role="status" className="rounded-full bg-accent px-3 py-1 text-[12px] font-semibold text-accent-fg">
        {text}
      </span>
    </div>
  );
}

/** The welcome's inset at the left, kept free for the window's own controls. */
const WELCOME_LEFT = 64;
/** The content's own padding and widest measure (the `p-6` and `max-w-[760px]` below). */
const WELCOME_PAD = 24;
const WELCOME_MAX = 760;

/**
 * The left inset of a welcome screen `width` wide beside a side panel whose right edge lies
 * `panelRight` from the welcome's left (null without a panel): 64 px, grown only as far as
 * keeps the centred content clear of the panel (by 16 px) when it would otherwise run under it.
 */
export function welcomeInset(panelRight: number | null, width: number): number {
  if (panelRight === null) return WELCOME_LEFT;
  const clear = panelRight + 16;
  // Wide enough that the content keeps its full measure: it is centred in what the inset leaves.
  const centred = 2 * (clear - WELCOME_PAD) - width + WELCOME_MAX + 2 * WELCOME_PAD;
  const inset = centred <= width - WELCOME_MAX - 2 * WELCOME_PAD ? centred : clear - WELCOME_PAD;
  return Math.max(WELCOME_LEFT, Math.round(inset));
}

export function Welcome() {
  const recent = useSettings((s) => s.settings.recentProjects);
  const shownId = useWorkspaces((s) => s.current);
  const defs = useWorkspaces((s) => s.defs);
  const several = useWorkspaces((s) => s.order.length > 1);
  const shownName = shownId && several ? (defs[shownId]?.name ?? null) : null;
  // A folder dropped anywhere on the welcome screen opens as a project.
  const drop = useOpenDrop();
  // The insets keep the window's own controls free on the stage. A welcome shown in the side
  // panel sits below the panel's header, clear of those controls, and the panel it would clear
  // is its own card: it keeps no inset.
  const inPanel = useContext(ViewContext).placement === "panel";
  // A side panel floats over the left of the stage; the welcome keeps its own inset unless its
  // content would then run on under the panel's edge.
  const panel = useStage((s) => (inPanel ? null : s.panelRect));
  const root = useRef<HTMLDivElement>(null);
  const [left, setLeft] = useState(inPanel ? 0 : WELCOME_LEFT);
  useLayoutEffect(() => {
    // Only a floating panel needs the measure: read before the first paint, it would lay the
    // whole new window out once more than the paint itself does.
    if (!panel) {
      setLeft(inPanel ? 0 : WELCOME_LEFT);
      return;
    }
    const el = root.current;
    const x = el ? el.getBoundingClientRect().left : 0;
    setLeft(welcomeInset(panel.x + panel.w - x, el?.clientWidth ?? 0));
  }, [panel, inPanel]);
  const workspacesOf = (path: string) =>
    Object.values(defs)
      .filter((d) => d.projects.includes(path))
      .map((d) => d.name);
  return (
    // The columns follow the welcome's own width (a side panel or the dock takes part of the
    // window), read by a container query on this box, which is as wide as the welcome.
    <div data-welcome-frame="" className="@container h-full">
      <div
        data-testid="welcome"
        data-window-drag=""
        onMouseDown={windowDragMouseDown}
        {...drop.props}
        ref={root}
        data-welcome-left={left}
        style={{ paddingLeft: left }}
        className={`relative h-full overflow-auto ${inPanel ? "" : "pt-[44px]"}`}
      >
        <div onMouseDown={windowDragMouseDown} className="flex min-h-full items-center justify-center p-6">
          <div onMouseDown={windowDragMouseDown} className="grid w-full max-w-[760px] grid-cols-1 gap-10 @min-[760px]:grid-cols-2">
            <div className="flex flex-col gap-4">
              <Mark />
              {shownName !== null ? (
                <div>
                  <h1 data-testid="welcome-empty-group" className="m-0 text-[22px] leading-tight font-semibold">
                    {shownName} has no projects yet
                  </h1>
                  <p className="mt-2 mb-0 text-muted">
                    Open a folder ({MOD}O) or pick a recent one: it becomes a project of {shownName}. A folder can be in several workspaces — its files and Git are
                    shared, its terminals and layout are each workspace's own.
                  </p>
                </div>
              ) : (
                <div>
                  <h1 className="m-0 text-[22px] leading-tight font-semibold">Think in boards, keep it in your repo</h1>
                  <p className="mt-2 mb-0 text-muted">
                    Open one or several project folders — they all stay active side by side. Boards are plain <span className="text-fg">.canvas</span> files;
                    cards are your real Markdown, code and HTML prototypes. Files, Git, Pull Requests and Terminal work across every open project.
                  </p>
                </div>
              )}
              <div className="flex flex-wrap gap-2">
                <Button variant="primary" onClick={() => void openFolderDialog()}>
                  <FolderIcon /> Open folder…
                </Button>
                <Button onClick={() => void openInNewWindow()}>
                  <WindowIcon /> New window
                </Button>
              </div>
              <div className="text-[12px] text-faint">
                {MOD}O open folder · {MOD}Shift+N new window · {MOD}K commands
              </div>
              <ul className="m-0 flex list-disc flex-col gap-1 pl-5 text-[13px] text-muted">
                <li>Infinite boards with notes, files, links, groups and sub-boards</li>
                <li>Live Markdown, code and interactive HTML prototypes (light &amp; dark)</li>
                <li>Terminals for your coding agents, with Git and pull requests beside your boards</li>
              </ul>
            </div>
            <div className="flex min-w-0 flex-col gap-1">
              <h2 className="m-0 mb-1 text-[11px] font-semibold tracking-wide text-faint uppercase">Recent</h2>
              {recent.length === 0 ? (
                <p className="m-0 text-[13px] text-muted">No recent folders yet. Open a project folder — or an empty one and create a sample board.</p>
              ) : (
                recent.slice(0, RECENT_SHOWN).map((path) => {
                  const spaces = workspacesOf(path);
                  return (
                    <div key={path} data-recent={path} className="group relative flex min-w-0 items-center rounded-md hover:bg-hover">
                      <button
                        type="button"
                        data-copy={path}
                        onClick={() => void useProjects.getState().addProject(path)}
                        className="flex min-w-0 flex-1 items-start gap-2 px-2 py-1 text-left"
                        title={path}
                      >
                        <span className="pt-0.5 text-faint">
                          <FolderIcon />
                        </span>
                        <span className="flex min-w-0 flex-col">
                          <span className="truncate text-fg">{lastSegment(path)}</span>
                          <span className="truncate text-[11px] text-faint">
                            {path}
                            {spaces.length > 0 ? ` · in ${spaces.join(", ")}` : ""}
                          </span>
                        </span>
                      </button>
                      <button
                        type="button"
                        aria-label="Remove from recent"
                        title="Remove from recent"
                        onClick={() => useSettings.getState().removeRecent(path)}
                        className="mr-1 rounded px-1.5 text-faint opacity-0 group-hover:opacity-100 hover:text-fg focus-ring:opacity-100"
                      >
                        ×
                      </button>
                    </div>
                  );
                })
              )}
            </div>
          </div>
        </div>
        {drop.over && <DropHint />}
      </div>
    </div>
  );
}
