/** Settings › Default apps: links and files other apps hand to kivo. */
import { lazy, Suspense, useEffect, useState, type ReactNode } from "react";
import { loadDefaultBrowserRow } from "../browser";
import { Button } from "../lib/primitives";
import { inDesktopShell } from "../native";
import { errorText, toast } from "../shell/stores/ui";
import { defaultApps, setDefaultApp, type DefaultAppsStatus } from "./client";

/** One row: a title, a hint under it, and the control on the right. */
export function DefaultAppsRow({ id, title, hint, children }: { id: string; title: string; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div data-settings-row={id} className="flex items-start justify-between gap-6 border-b border-line py-3 last:border-b-0">
      <div className="min-w-0 flex-1">
        <div className="text-[13px] font-medium text-fg">{title}</div>
        {hint !== undefined && <div className="mt-0.5 text-xs leading-snug text-muted">{hint}</div>}
      </div>
      {children !== undefined && <div className="flex shrink-0 items-center gap-2">{children}</div>}
    </div>
  );
}

// The browser's own default-browser row, which loads with the section.
const DefaultBrowserRow = lazy(() => loadDefaultBrowserRow().then((m) => ({ default: m.DefaultBrowserRow })));

export default function DefaultApps() {
  const [status, setStatus] = useState<DefaultAppsStatus | null>(null);
  const [busy, setBusy] = useState<string | null>(null);

  useEffect(() => {
    if (!inDesktopShell) return;
    let live = true;
    defaultApps().then((s) => live && setStatus(s), () => {});
    return () => {
      live = false;
    };
  }, []);

  const make = async (id: string, label: string) => {
    setBusy(id);
    try {
      setStatus(await setDefaultApp(id));
      toast(`kivo now opens ${label}`, "success");
    } catch (failure) {
      toast(`Couldn't make kivo the default for ${label}: ${errorText(failure)}`, "error");
      await defaultApps().then(setStatus, () => {});
    } finally {
      setBusy(null);
    }
  };

  return (
    <section data-settings-section="defaultApps" className="text-[13px]">
      <h2 data-settings-heading="Default apps" className="mb-1 text-sm font-semibold text-fg">Default apps</h2>
      <p className="text-muted">Links and files other apps hand to kivo.</p>
      <Suspense fallback={null}>
        <DefaultBrowserRow id="browser" titleUnlessDefault="Web browser" />
      </Suspense>
      <h3 className="mt-5 mb-1 text-xs font-semibold uppercase tracking-wide text-muted">Files</h3>
      <p className="text-xs text-muted">
        kivo is listed in the file manager’s “Open With” for every kind of file it shows, and opens a file you drop on its launcher icon. It only becomes the app that opens a kind of file when you choose it here
        {status?.supported ? " — the system may ask you to confirm each file type." : "."} A file outside your open projects opens on its own, with “Open folder as project”.
      </p>
      {!inDesktopShell ? (
        <p className="mt-2 text-muted">Available in the desktop app.</p>
      ) : (
        <>
          {status?.reason && <p data-testid="default-apps-reason" className="mt-2 text-xs text-muted">{status.reason}</p>}
          {status?.categories.map((c) => (
            <DefaultAppsRow key={c.id} id={`file-${c.id}`} title={c.label}
              hint={`${c.examples} · ${c.isKivo ? "Opens in kivo" : `Opens in ${c.current ?? "no app yet"}`}`}>
              {c.isKivo ? (
                <span className="text-xs text-success">✓ Default</span>
              ) : (
                <Button size="sm" disabled={!status.supported || busy !== null} onClick={() => void make(c.id, c.label)}>
                  {busy === c.id ? "Asking the system…" : "Make default"}
                </Button>
              )}
            </DefaultAppsRow>
          ))}
        </>
      )}
    </section>
  );
}
