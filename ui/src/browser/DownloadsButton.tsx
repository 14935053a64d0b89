/**
 * The toolbar's downloads button and its panel: every download of this run, newest first,
 * with what can be done to each — keep or discard one the page started by itself, cancel a
 * running one, resume a broken one, open a finished one or show it in its folder.
 */
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { errorText, toast } from "../shell/stores/ui";
import { browserApi, type DownloadItem } from "./api";
import { downloadStatusText, downloadSummary, openDownload, resumeDownload, showDownload, useDownloads } from "./downloads";

const icon = (
  <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden>
    <path d="M12 4v11M7.5 10.5 12 15l4.5-4.5" />
    <path d="M5 19h14" />
  </svg>
);

/** The panel's heading: how many downloads run and wait, when any do. */
export function downloadsHeading(items: readonly DownloadItem[]): string {
  const { running, waiting } = downloadSummary(items);
  const parts: string[] = [];
  if (running) parts.push(`${running} running`);
  if (waiting) parts.push(`${waiting} waiting`);
  return parts.length ? `Downloads — ${parts.join(", ")}` : "Downloads";
}

function act(work: Promise<unknown>, what: string): void {
  work.catch((failure: unknown) => toast(`${what}: ${errorText(failure)}`, "error"));
}

function Row({ item }: { item: DownloadItem }) {
  const api = browserApi();
  const small = "h-6 rounded px-2 text-[12px] hover:bg-hover";
  return (
    <li data-download-row={item.id} data-download-state={item.state} className="flex flex-col gap-1 px-3 py-2">
      <div className="flex min-w-0 items-center gap-2">
        <span className="min-w-0 flex-1 truncate font-medium" title={item.path ?? item.url}>
          {item.name}
        </span>
      </div>
      {/* A failure's reason runs longer than the panel is wide: two lines of it, the rest on hover. */}
      <div className={`${item.error ? "line-clamp-2 break-words" : "truncate"} text-[12px] text-muted`} title={downloadStatusText(item)}>
        {downloadStatusText(item)}
      </div>
      <div className="flex flex-wrap justify-end gap-1">
        {item.state === "confirm" && (
          <>
            <button type="button" className={`${small} text-muted`} onClick={() => act(api.downloadDiscard(item.id), `Couldn't discard “${item.name}”`)}>
              Discard
            </button>
            <button type="button" className={`${small} font-semibold text-accent`} onClick={() => act(api.downloadKeep(item.id), `“${item.name}” is no longer available`)}>
              Download
            </button>
          </>
        )}
        {item.state === "downloading" && (
          <button type="button" className={`${small} text-muted`} onClick={() => act(api.downloadCancel(item.id), `Couldn't cancel “${item.name}”`)}>
            Cancel
          </button>
        )}
        {item.state === "failed" && item.resumable && (
          <button type="button" className={`${small} text-accent`} onClick={() => void resumeDownload(item)}>
            Resume
          </button>
        )}
        {item.state === "done" && item.path && (
          <>
            <button type="button" className={`${small} text-muted`} onClick={() => showDownload(item.path!)}>
              Show in folder
            </button>
            <button type="button" className={`${small} text-accent`} onClick={() => openDownload(item.path!)}>
              Open
            </button>
          </>
        )}
      </div>
    </li>
  );
}

function Panel({ anchor, onClose }: { anchor: HTMLElement; onClose: () => void }) {
  const items = useDownloads((s) => s.items);
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ right: number; top: number }>({ right: 8, top: 40 });
  useLayoutEffect(() => {
    const r = anchor.getBoundingClientRect();
    setPlace({ right: Math.max(8, window.innerWidth - r.right), top: r.bottom + 4 });
  }, [anchor]);
  useEffect(() => {
    const away = (e: PointerEvent) => {
      const t = e.target as Node | null;
      if (t && (box.current?.contains(t) || anchor.contains(t))) return;
      onClose();
    };
    // Escape closes only this panel: the Browser's own panel (and anything else listening for
    // Escape) must not see it, and the keyboard goes back to the button that opened it.
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      onClose();
      anchor.focus();
    };
    window.addEventListener("pointerdown", away, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("pointerdown", away, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [anchor, onClose]);
  const finished = items.some((i) => i.state !== "downloading" && i.state !== "confirm");
  return createPortal(
    <div
      ref={box}
      role="dialog"
      aria-label="Downloads"
      data-native-overlay="clip"
      data-downloads-panel=""
      style={{ position: "fixed", right: place.right, top: place.top, width: 360, maxHeight: "60vh", zIndex: 60 }}
      className="flex flex-col overflow-hidden rounded-lg border border-line bg-raised text-[13px] shadow-lg"
    >
      <div className="flex items-center gap-2 border-b border-line px-3 py-2">
        <span className="flex-1 font-semibold">{downloadsHeading(items)}</span>
        <button
          type="button"
          disabled={!finished}
          onClick={() => act(browserApi().downloadsClear(), "Couldn't clear the list")}
          className="h-6 rounded px-2 text-[12px] text-muted hover:bg-hover disabled:opacity-40"
        >
          Clear finished
        </button>
      </div>
      {items.length === 0 ? (
        <div className="px-3 py-4 text-muted">Nothing downloaded yet.</div>
      ) : (
        <ul className="min-h-0 flex-1 divide-y divide-line overflow-auto">
          {items.map((i) => (
            <Row key={i.id} item={i} />
          ))}
        </ul>
      )}
    </div>,
    document.body,
  );
}

/** Shown once this run has a download; a dot tells finished ones not looked at yet. */
export function DownloadsButton() {
  const items = useDownloads((s) => s.items);
  const unseen = useDownloads((s) => s.unseen);
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  if (items.length === 0 && !open) return null;
  const { running, waiting, fraction } = downloadSummary(items);
  const busy = running + waiting;
  const label = busy ? `Downloads (${busy} running or waiting)` : "Downloads";
  return (
    <>
      <button
        ref={button}
        type="button"
        aria-label={label}
        title={label}
        aria-expanded={open}
        data-downloads-button=""
        onClick={() => {
          if (!open) useDownloads.getState().seen();
          setOpen(!open);
        }}
        className="relative flex h-7 w-7 items-center justify-center rounded text-muted hover:bg-hover"
      >
        {icon}
        {fraction !== null && <span aria-hidden className="absolute bottom-0.5 left-1 h-0.5 rounded bg-accent" style={{ width: `${Math.round(fraction * 20)}px` }} />}
        {(unseen > 0 || waiting > 0) && <span aria-hidden className={`absolute right-1 top-1 h-1.5 w-1.5 rounded-full ${waiting ? "bg-warning" : "bg-accent"}`} />}
      </button>
      {open && button.current && <Panel anchor={button.current} onClose={() => setOpen(false)} />}
    </>
  );
}
