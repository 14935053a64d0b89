/**
 * The remembered site permissions of one session (a browser profile, a web app's own
 * environment): listed, reset as a whole, and, while a tab of the session is open, changed one
 * by one — the answer goes through that tab, as a prompt's answer would.
 */
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { Button } from "../lib/primitives";
import { errorText, toastSlot } from "../shell/stores/ui";
import { browserApi, type SessionSpec } from "./api";

interface PermissionRow {
  origin: string;
  kind: string;
  allow: boolean;
}

// The kinds a prompt's answer may store; app-link choices ("external:…") are only reset.
const ANSWERABLE = new Set(["microphone", "camera", "geolocation", "notifications", "clipboard-read", "display-capture", "midi", "sensors", "media-key-system-access", "local-fonts", "window-management", "automatic-downloads", "file-system-access"]);

// The lists say one thing at a time: a later reset or failure takes the earlier notice's place.
const notice = toastSlot();
const failed = (f: unknown) => notice(errorText(f), "error");

// Raised when decisions went away elsewhere (a session's data cleared): every shown list reads again.
let generation = 0;
const watchers = new Set<() => void>();
const watch = (fn: () => void) => {
  watchers.add(fn);
  return () => void watchers.delete(fn);
};

/** Tells the shown permission lists that decisions changed outside them. */
export function permissionsChanged(): void {
  generation++;
  watchers.forEach((fn) => fn());
}

export function SitePermissionList({ session, title, tab }: { session: SessionSpec; title: string; tab?: string | null }) {
  const [rows, setRows] = useState<PermissionRow[] | null>(null);
  const key = JSON.stringify(session);
  const changed = useSyncExternalStore(watch, () => generation);
  const load = useCallback(() => browserApi().permissions(session).then(setRows, () => setRows([])), [key, changed]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => void load(), [load]);
  const reset = () =>
    browserApi().permissionsReset(session).then(() => {
      notice(`Site permissions of “${title}” reset`, "info");
      void load();
    }, failed);
  const change = (r: PermissionRow) => {
    // A frame's decision is stored under "{origin} in {top}".
    const at = r.origin.indexOf(" in ");
    const [origin, top] = at < 0 ? [r.origin, null] : [r.origin.slice(0, at), r.origin.slice(at + 4)];
    return browserApi().permissionAnswer(tab ?? "", origin, r.kind, !r.allow, top, true).then(() => void load(), failed);
  };
  return (
    <div data-permissions-box={session.kind === "profile" || session.kind === "app" ? session.id : session.kind} className="mb-2 rounded-lg border border-line p-2 text-[13px]">
      <div className="flex items-center justify-between">
        <span className="font-medium">{title}</span>
        <Button size="sm" disabled={!rows || rows.length === 0} onClick={() => void reset()}>
          Reset
        </Button>
      </div>
      {rows && rows.length === 0 && <div className="text-xs text-muted">No site has asked yet.</div>}
      {rows?.map((r) => (
        <div key={`${r.origin} ${r.kind}`} data-permission={`${r.origin} ${r.kind}`} className="flex items-center gap-2 text-xs">
          <span>{r.origin}</span>
          <span className="text-muted">{r.kind.startsWith("external:") ? `opens ${r.kind.slice(9)}: links` : r.kind}</span>
          <span>{r.allow ? "allowed" : "blocked"}</span>
          {tab && ANSWERABLE.has(r.kind) && (
            <button type="button" className="ml-auto rounded px-1.5 text-accent hover:bg-hover" onClick={() => void change(r)}>
              {r.allow ? "Block" : "Allow"}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
