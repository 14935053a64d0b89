/**
 * The tab column's previews mode: the header's switch between page previews and a plain list,
 * the 16:10 picture above each tab's row, and who holds the tab (an agent, or "yours").
 */
import type React from "react";
import { hostOf, type TabInfo } from "./api";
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
