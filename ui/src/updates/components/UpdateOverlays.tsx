/** The window-wide update layers: the blocking screen of an unsupported version, and the corner cards. */
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { LAYER } from "../../lib/layers";
import { Button, Spinner } from "../../lib/primitives";
import { isUnsupported, percentOf, restartToUpdate, updates, useUpdates, type UpdateStatus } from "../client";
import { CloseIcon, ShieldAlertIcon, SparklesIcon } from "./icons";

export function UpdateOverlays() {
  const status = useUpdates((s) => s.status);
  if (!status) return null;
  if (isUnsupported(status)) return <BlockingScreen status={status} />;
  return <CornerCards status={status} />;
}

function BlockingScreen({ status }: { status: UpdateStatus }) {
  const ref = useRef<HTMLDivElement>(null);
  // Focus moves in the commit that shows the screen: no key reaches the page under it meanwhile.
  useLayoutEffect(() => {
    ref.current?.focus({ preventScroll: true });
  }, []);
  const busy = status.phase === "downloading" || status.phase === "installing" || status.phase === "checking";
  const pct = status.phase === "downloading" ? percentOf(status.progress, false) : null;
  const ready = status.available ? ` (kivo ${status.available.version} is ready)` : "";
  return (
    <div
      ref={ref}
      role="alertdialog"
      aria-modal="true"
      aria-labelledby="kivo-unsupported-title"
      tabIndex={-1}
      data-update-blocking=""
      className="fixed inset-0 flex items-center justify-center bg-app/70 outline-none backdrop-blur-md"
      style={{ zIndex: LAYER.overlays }}
    >
      <div className="flex max-w-md flex-col items-center gap-3 rounded-xl border border-line bg-panel px-8 py-7 text-center shadow-2xl">
        <span className="text-warning">
          <ShieldAlertIcon size={40} />
        </span>
        <h2 id="kivo-unsupported-title" className="text-base font-semibold text-fg">
          This version of kivo is no longer supported
        </h2>
        <p className="text-[13px] text-muted">
          {`kivo ${status.version} has to be updated to keep working${ready}. Your projects and files are not touched.`}
        </p>
        {status.error && <p className="text-[13px] text-danger">{status.error}</p>}
        {busy ? (
          <div className="flex items-center gap-2 text-[13px] text-muted">
            <Spinner />
            <span>{pct !== null ? `Downloading… ${pct}%` : "Updating…"}</span>
          </div>
        ) : (
          <Button
            variant="primary"
            onClick={() => {
              if (status.phase === "ready") void restartToUpdate(true);
              else void updates.download().catch(() => {});
            }}
          >
            Update now
          </Button>
        )}
      </div>
    </div>
  );
}

function Card({ title, icon, closeLabel, onClose, children }: { title: string; icon: ReactNode; closeLabel: string; onClose: () => void; children: ReactNode }) {
  return (
    <section role="status" aria-label={title} className="animate-in rounded-xl border border-line bg-panel p-3 shadow-xl">
      <header className="mb-1.5 flex items-center gap-2">
        <span className="text-accent">{icon}</span>
        <h3 className="min-w-0 flex-1 truncate text-[13px] font-semibold text-fg">{title}</h3>
        <button type="button" aria-label={closeLabel} title={closeLabel} onClick={onClose} className="flex h-6 w-6 items-center justify-center rounded-md text-muted hover:bg-hover hover:text-fg">
          <CloseIcon />
        </button>
      </header>
      {children}
    </section>
  );
}

function CornerCards({ status }: { status: UpdateStatus }) {
  const [moveError, setMoveError] = useState<string | null>(null);
  const whatsNew = status.whatsNew;
  if (!status.needsMove && !whatsNew) return null;
  const declined = () => void updates.moveDeclined().catch(() => {});
  return (
    <div data-update-cards="" className="fixed right-4 bottom-4 flex flex-col gap-2" style={{ width: 340, maxWidth: "calc(100vw - 2rem)", zIndex: LAYER.overlays }}>
      {status.needsMove && (
        <Card title="Move kivo to Applications?" icon={<SparklesIcon />} closeLabel="Not now" onClose={declined}>
          <p className="text-[13px] text-muted">kivo runs from a disk image or a temporary folder, so it cannot update itself.</p>
          {moveError && (
            <p className="mt-1 text-[13px] text-danger">{`Couldn't move kivo: ${moveError}. Drag kivo into the Applications folder yourself, then open it from there.`}</p>
          )}
          <div className="mt-2 flex gap-2">
            <Button
              variant="primary"
              onClick={() =>
                void updates.moveToApplications().catch((e: unknown) => setMoveError(e instanceof Error ? e.message : String(e)))
              }
            >
              Move to Applications
            </Button>
            <Button onClick={declined}>Not now</Button>
          </div>
        </Card>
      )}
      {whatsNew && (
        <Card
          title={`What's new in kivo ${whatsNew.version}`}
          icon={<SparklesIcon />}
          closeLabel="Close What's new"
          onClose={() => void updates.whatsNewSeen().catch(() => {})}
        >
          <div className="max-h-[12rem] overflow-y-auto text-[13px] whitespace-pre-wrap text-muted select-text">
            {whatsNew.notes.trim() || "Fixes and improvements."}
          </div>
        </Card>
      )}
    </div>
  );
}
