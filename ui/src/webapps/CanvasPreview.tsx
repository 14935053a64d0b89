/**
 * A web app's view seen from far away on the free layout: the last picture of its page (the
 * cover taken while it showed, else its thumbnail) and a footer with the page's title and host.
 * Without a tab or a picture it draws nothing, and the card shows the app as any other.
 */
import { useStage } from "../shell/stage";
import { appIdOf } from "./ids";
import { loaded } from "./parts";
import type { BrowserParts } from "../browser";

/** The host of a page's address, or "" for one without. */
export function pageHost(url: string | null | undefined): string {
  if (!url) return "";
  try {
    return new URL(url).host;
  } catch {
    return "";
  }
}

/** The footer's name of the page: its title, else its host, else "Page". */
export function pageName(title: string | null | undefined, url: string | null | undefined): string {
  return title?.trim() || pageHost(url) || "Page";
}

/** Drawn once the browser's parts are loaded (the entry's loader loads them first). */
export default function WebAppCanvasPreview({ viewId }: { viewId: string }) {
  return <Picture parts={loaded()} viewId={viewId} />;
}

function Picture({ parts, viewId }: { parts: BrowserParts; viewId: string }) {
  const registryId = useStage((s) => s.views[viewId]?.app ?? "");
  const width = useStage((s) => s.canvas?.rects[viewId]?.w ?? 400);
  const id = appIdOf(registryId) ?? "";
  // The app's one tab is the browser tab of its session (kind "app" with the app's id).
  const tabId = parts.useBrowser(
    (s) => Object.values(s.tabs).find((t) => t.session?.kind === "app" && (t.session as { id?: string }).id === id)?.id ?? null,
  );
  const tab = parts.useBrowser((s) => (tabId ? s.tabs[tabId] : undefined));
  const picture = parts.useBrowser((s) => (tabId ? (s.covers[tabId] ?? s.thumbs[tabId]) : undefined));
  const memory = parts.useMemory((s) => (tabId ? parts.memoryTooltip(s.report?.tabs.find((r) => r.id === tabId)) : null));
  if (!tabId || !tab || !picture) return null;
  const host = pageHost(tab.url);
  return (
    <div
      data-canvas-preview="webapp"
      title={memory ?? undefined}
      onPointerEnter={() => parts.refreshMemorySoon()}
      className="absolute inset-0 flex flex-col overflow-hidden rounded-[7px] bg-app text-left text-fg"
    >
      <div className="relative min-h-0 flex-1">
        <img data-canvas-preview-picture="" src={`data:image/jpeg;base64,${picture}`} alt="" draggable={false} className="pointer-events-none absolute inset-0 h-full w-full select-none object-cover object-left-top" />
      </div>
      <div
        className="flex shrink-0 items-center gap-[0.4em] border-t border-line bg-panel px-[0.5em]"
        style={{ height: "1.9em", fontSize: `min(calc(15px / var(--canvas-k, 1)), ${Math.round(width * 0.07)}px)` }}
      >
        <span data-canvas-preview-title="" className="truncate">
          {pageName(tab.title, tab.url)}
        </span>
        {host && (
          <span data-canvas-preview-host="" className="truncate text-muted">
            {host}
          </span>
        )}
      </div>
    </div>
  );
}
