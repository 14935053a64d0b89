/**
 * The tab column's previews mode: the header's switch between page previews and a plain list,
 * the 16:10 picture above each tab's row, and who holds the tab (an agent, or "yours").
 */
import type React from "react";
import { LetterDot } from "../lib/primitives";
import { hostOf, type Profile, type SessionSpec, type TabInfo } from "./api";
import { sessionColor, sessionLabel } from "./sessions";
import { patchView, useBrowser, type ViewTab } from "./store";

export type ColumnMode = "previews" | "list";

/** The header's switch; it stores the view's `columnMode`. */
export function ColumnModeToggle({ viewId, mode }: { viewId: string; mode: ColumnMode }) {
  const label = mode === "list" ? "Show page previews" : "Show as a list";
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      data-column-mode={mode}
      onClick={() => patchView(viewId, { columnMode: mode === "list" ? "previews" : "list" })}
      className="flex h-6 w-6 items-center justify-center rounded hover:bg-hover"
    >
      <svg width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden>
        {mode === "list" ? (
          <>
            <rect x="4" y="4" width="16" height="10" rx="1.5" />
            <path d="M4 19h16" />
          </>
        ) : (
          <path d="M5 7h14M5 12h14M5 17h14" />
        )}
      </svg>
    </button>
  );
}

/** Who holds a live tab: the agent working in it, or the user who took it over. */
export function holderOf(info: TabInfo | undefined): { kind: "agent" | "yours"; label: string } | null {
  const a = info?.agent;
  if (!a) return null;
  if (a.paused) return { kind: "yours", label: "yours" };
  if (a.active) return { kind: "agent", label: a.by || "Agent" };
  return null;
}

/** The mark a list row carries while an agent works in the tab. */
export function AgentMark({ info }: { info: TabInfo | undefined }) {
  if (!info?.agent?.active || info.agent.paused) return null;
  return (
    <span role="img" aria-label="An agent is using this tab" title="An agent is using this tab" data-agent-mark="" className="shrink-0 text-accent">
      <svg width={12} height={12} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden>
        <rect x="5" y="8" width="14" height="11" rx="2" />
        <path d="M12 4v4M9 13h.01M15 13h.01" />
      </svg>
    </span>
  );
}

const BADGE_PX = { xs: 12, sm: 14, lg: 28 } as const;

/** A session at a glance: a mask for clean tabs, two people for guest sessions, the profile's
 *  (or web app's) lettered dot otherwise; each in the session's colour. */
export function SessionBadge({ session, profiles, size = "sm" }: { session: SessionSpec; profiles: readonly Profile[]; size?: keyof typeof BADGE_PX }) {
  const label = sessionLabel(session, profiles);
  const color = sessionColor(session, profiles);
  if (session.kind === "profile" || session.kind === "app")
    return (
      <span data-session-badge={session.kind} className="inline-flex shrink-0">
        <LetterDot name={label} color={color} size={size === "lg" ? "lg" : size === "sm" ? "sm" : "xs"} label={label} />
      </span>
    );
  const px = BADGE_PX[size];
  return (
    <span role="img" aria-label={label} title={label} data-session-badge={session.kind} className="inline-flex shrink-0" style={{ color }}>
      <svg width={px} height={px} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden>
        {session.kind === "clean" ? (
          <path d="M3 9c0-1.5 1-2.5 2.5-2.5h13C20 6.5 21 7.5 21 9c0 4-2.5 7-5 7-1.7 0-2.7-1.5-4-1.5S9.7 16 8 16c-2.5 0-5-3-5-7Zm5 1h2m4 0h2" />
        ) : (
          <>
            <circle cx="9" cy="8" r="3" />
            <path d="M3 19c0-3 2.7-5 6-5s6 2 6 5" />
            <circle cx="17" cy="9" r="2.3" />
            <path d="M16 14c2.8 0 5 1.7 5 4.5" />
          </>
        )}
      </svg>
    </span>
  );
}

/** Whether a tab's page waits for the user to answer one of its dialogs. The system's file
 *  panel, once open, is its own window and needs no mark on the tab. */
export function waitsForAnswer(info: TabInfo | undefined): boolean {
  const d = info?.dialog as { panel?: boolean } | null | undefined;
  return !!d && typeof d === "object" && d.panel !== true;
}

/** The mark a tab that is not shown carries while its page waits for an answer to a dialog. */
export function DialogMark({ info, active }: { info: TabInfo | undefined; active: boolean }) {
  if (active || !waitsForAnswer(info)) return null;
  return (
    <span role="img" aria-label="The page waits for an answer" title="The page waits for an answer" data-dialog-mark="" className="shrink-0 text-warning">
      <svg width={12} height={12} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden>
        <path d="M12 3 2 20h20L12 3Z" />
        <path d="M12 10v4M12 17h.01" />
      </svg>
    </span>
  );
}

/** The picture above a tab's row: its saved picture (greyed and dimmed when the tab shows no
 *  page), else its favicon and host, or "New tab" for a blank tab. */
export function TabPreview({ entry, info, icon }: { entry: ViewTab; info: TabInfo | undefined; icon: React.ReactNode }) {
  const thumb = useBrowser((s) => s.thumbs[entry.id]);
  const url = info?.url ?? entry.url;
  const idle = !info || info.asleep;
  const blank = !url || url === "about:blank";
  const holder = holderOf(info);
  return (
    <div data-tab-preview={entry.id} data-preview-idle={idle ? "" : undefined} className="relative mb-1 aspect-[16/10] w-full overflow-hidden rounded border border-line bg-app">
      {thumb ? (
        <img alt="" src={`data:image/jpeg;base64,${thumb}`} data-preview-thumb="" className={`h-full w-full object-cover object-top ${idle ? "opacity-50 grayscale" : ""}`} />
      ) : blank ? (
        <span className="flex h-full w-full items-center justify-center text-[12px] text-faint">New tab</span>
      ) : (
        <span className="flex h-full w-full flex-col items-center justify-center gap-1.5 px-2 text-[11px] text-faint">
          <span className="scale-150">{icon}</span>
          <span data-preview-host="" className="max-w-full truncate">{hostOf(url)}</span>
        </span>
      )}
      {holder && (
        <span
          data-preview-holder={holder.kind}
          className={`absolute left-1 top-1 max-w-[70%] truncate rounded px-1.5 py-px text-[10px] font-medium ${holder.kind === "agent" ? "bg-accent text-accent-fg" : "bg-raised text-fg shadow-card"}`}
        >
          {holder.label}
        </span>
      )}
    </div>
  );
}
