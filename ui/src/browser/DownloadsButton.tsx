/**
 * The toolbar's downloads button and its panel: every download of this run, newest first,
 * with what can be done to each — keep or discard one the page started by itself, cancel a
 * running one, resume a broken one, open a finished one or show it in its folder.
 */
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { LAYER } from "../lib/layers";
import { viewableInKivo } from "../openfile";
import { REVEAL_LABEL } from "../shell/commands/registry";
import { errorText, toast } from "../shell/stores/ui";
import { browserApi, type DownloadItem } from "./api";
import { downloadStatusText, downloadSummary, hostOf, openDownloadInKivo, resumeDownload, showDownload, useDownloads } from "./downloads";

const icon = (
  <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden>
    <path d="M12 4v11M7.5 10.5 12 15l4.5-4.5" />
    <path d="M5 19h14" />
  </svg>
);

/** The button's name: what runs, else what waits for the user, else just "Downloads". */
export function downloadsLabel(items: readonly DownloadItem[]): string {
  const { running, waiting } = downloadSummary(items);
  if (running) return `Downloads — ${running} running`;
  if (waiting) return `Downloads — ${waiting} waiting for you`;
  return "Downloads";
}

/** States in which a download came to nothing: its name is struck through. */
const CAME_TO_NOTHING = new Set(["failed", "canceled", "refused"]);

/** Runs one action of a row; a failure becomes an error toast of `what` and the reason, or of
 *  `what` alone when that phrase already says all the user can act on. */
function act(work: Promise<unknown>, what: string, withReason = true): void {
  work.catch((failure: unknown) => toast(withReason ? `${what}: ${errorText(failure)}` : what, "error"));
}

/** Whether kivo can show this file itself; unknown (null) until the viewer list has loaded. */
function useViewable(path: string | null): boolean | null {
  const [answer, setAnswer] = useState<{ path: string; viewable: boolean } | null>(null);
  useEffect(() => {
    if (!path) return;
    let live = true;
    void viewableInKivo(path)
      .then((viewable) => live && setAnswer({ path, viewable }))
      .catch(() => live && setAnswer({ path, viewable: false }));
    return () => {
      live = false;
    };
  }, [path]);
  return answer && answer.path === path ? answer.viewable : null;
}

const closeIcon = (
  <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden>
    <path d="M6 6l12 12M18 6 6 18" />
  </svg>
);

function Row({ item }: { item: DownloadItem }) {
  const api = browserApi();
  const small = "h-6 rounded px-2 text-[12px] hover:bg-hover";
  const done = item.state === "done" && item.path ? item.path : null;
  const viewable = useViewable(done);
  const host = hostOf(item.url);
  const status = downloadStatusText(item) + (host ? ` · ${host}` : "");
  const busy = item.state === "downloading" || item.state === "confirm";
  const share = item.state === "downloading" && typeof item.total === "number" && item.total > 0 ? Math.min(1, item.received / item.total) : null;
  return (
    <li data-download-row={item.id} data-download-state={item.state} className="flex flex-col gap-1 px-3 py-2">
      <div className="flex min-w-0 items-center gap-2">
        <span
          data-download-name=""
          className={`min-w-0 flex-1 truncate font-medium ${CAME_TO_NOTHING.has(item.state) ? "text-muted line-through" : ""}`}
          title={item.path ?? item.url}
        >
          {item.name}
        </span>
        {busy && (
          <button
            type="button"
            aria-label={item.state === "confirm" ? `Discard ${item.name}` : `Cancel ${item.name}`}
            title={item.state === "confirm" ? "Discard" : "Cancel"}
            className="flex h-5 w-5 shrink-0 items-center justify-center rounded text-muted hover:bg-hover"
            onClick={() => act(api.downloadCancel(item.id), `Couldn't cancel “${item.name}”`)}
          >
            {closeIcon}
          </button>
        )}
      </div>
      {item.state === "downloading" && (
        <div
          role="progressbar"
          aria-label={`${item.name} progress`}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={share === null ? undefined : Math.round(share * 100)}
          className="relative h-1 overflow-hidden rounded bg-hover"
        >
          {share === null ? (
            <div className="absolute inset-y-0 w-1/3 animate-pulse rounded bg-accent" />
          ) : (
            <div className="absolute inset-y-0 left-0 rounded bg-accent" style={{ width: `${share * 100}%` }} />
          )}
        </div>
      )}
      <div data-download-status="" className="truncate text-[12px] text-muted" title={status}>
        {status}
      </div>
      <div className="flex flex-wrap justify-end gap-1">
        {item.state === "confirm" && (
          <>
            <button type="button" className={`${small} text-muted`} onClick={() => act(api.downloadDiscard(item.id), `Couldn't discard “${item.name}”`)}>
              Discard
            </button>
            <button type="button" className={`${small} font-semibold text-accent`} onClick={() => act(api.downloadKeep(item.id), `“${item.name}” is no longer available`, false)}>
              Download
            </button>
          </>
        )}
        {item.state === "failed" && item.resumable && (
          <button type="button" className={`${small} text-accent`} onClick={() => void resumeDownload(item)}>
            Resume
          </button>
        )}
        {done && (
          <>
            {viewable && (
              <button type="button" className={`${small} text-accent`} onClick={() => openDownloadInKivo(done)}>
                Open in kivo
              </button>
            )}
            <button type="button" className={`${small} text-muted`} onClick={() => showDownload(done)}>
              {REVEAL_LABEL}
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
      style={{ position: "fixed", right: place.right, top: place.top, width: 360, maxHeight: "min(520px, 70vh)", zIndex: LAYER.panel }}
      className="flex flex-col overflow-hidden rounded-lg border border-line bg-raised text-[13px] shadow-lg"
    >
      <div className="flex items-center gap-2 border-b border-line px-3 py-2">
        <span className="flex-1 font-semibold">Downloads</span>
        {finished && (
          <button
            type="button"
            onClick={() => act(browserApi().downloadsClear(), "Couldn't clear the list")}
            className="h-6 rounded px-2 text-[12px] text-muted hover:bg-hover"
          >
            Clear finished
          </button>
        )}
      </div>
      <ul className="min-h-0 flex-1 divide-y divide-line overflow-auto">
        {items.map((i) => (
          <Row key={i.id} item={i} />
        ))}
      </ul>
    </div>,
    document.body,
  );
}

/** A ring round the button's icon: the share that arrived, or a turning quarter when that is unknown. */
function ProgressRing({ fraction }: { fraction: number | null }) {
  const r = 12;
  const round = 2 * Math.PI * r;
  const arc = fraction === null ? round / 4 : round * fraction;
  return (
    <svg aria-hidden width="28" height="28" viewBox="0 0 28 28" className={`pointer-events-none absolute inset-0 ${fraction === null ? "animate-spin" : ""}`}>
      <circle cx="14" cy="14" r={r} fill="none" stroke="currentColor" strokeOpacity="0.2" strokeWidth="2" />
      <circle
        cx="14"
        cy="14"
        r={r}
        fill="none"
        className="stroke-accent"
        strokeWidth="2"
        strokeLinecap="round"
        strokeDasharray={`${arc} ${round}`}
        transform="rotate(-90 14 14)"
      />
    </svg>
  );
}

/**
 * Shown only while the list has rows (an emptied list takes the button and its open panel
 * away); a dot tells finished ones not looked at yet.
 */
export function DownloadsButton() {
  const items = useDownloads((s) => s.items);
  const unseen = useDownloads((s) => s.unseen);
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const empty = items.length === 0;
  // The panel goes with the button, so the next download does not bring it back open.
  useEffect(() => {
    if (empty) setOpen(false);
  }, [empty]);
  if (empty) return null;
  const { running, waiting, fraction } = downloadSummary(items);
  const label = downloadsLabel(items);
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
          // Opening and closing both count as having looked: a download that finished while
          // the panel was open is seen by the click that closes it.
          useDownloads.getState().seen();
          setOpen(!open);
        }}
        className="relative flex h-7 w-7 items-center justify-center rounded text-muted hover:bg-hover"
      >
        {icon}
        {running > 0 && <ProgressRing fraction={fraction} />}
        {running === 0 && (unseen > 0 || waiting > 0) && <span aria-hidden className={`absolute right-1 top-1 h-1.5 w-1.5 rounded-full ${waiting ? "bg-warning" : "bg-accent"}`} />}
      </button>
      {open && button.current && <Panel anchor={button.current} onClose={() => setOpen(false)} />}
    </>
  );
}
