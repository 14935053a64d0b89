/**
 * The memory panel: every open tab and web app with its memory, CPU, state and the reason it
 * stays awake, with Sleep, Wake, Keep awake and Restart. It reads the report once when it
 * opens and then follows "browser:memory"; while open it counts as a watcher, so reports
 * come every 2 seconds. Shown in the "Memory" dialog and in the browser settings.
 */
import { useEffect, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { create } from "zustand";
import { Button } from "../lib/primitives";
import { inDesktopShell, invokeCommand } from "../native";
import { Dialog } from "../shell/notices/Dialog";
import { errorText, toast } from "../shell/stores/ui";
import { browserApi, type TabInfo } from "./api";
import { TabIcon } from "./Favicon";
import { tabTitle, useBrowser } from "./store";
import { actionError, cpuCell, memoryCell, memorySummary, readMemory, sortRows, STATE_TEXT, useMemory, type MemoryReport, type MemoryRow } from "./memory";

function act(done: Promise<unknown>): void {
  done.catch((f: unknown) => toast(actionError(errorText(f)), "info"));
}

function label(row: MemoryRow, tab: TabInfo, appNames: Record<string, string>): string {
  if (row.app) return appNames[row.app] || tab.title || row.app;
  // The same words the tab strip shows, so a row reads as its tab does ("New tab" for a blank one).
  return tabTitle(tab);
}

/** The installed web apps' names by id, read once the panel lists a web app (the web-apps
 * area builds on the browser's, so its store is not imported here). */
function useAppNames(ids: string): Record<string, string> {
  const [names, setNames] = useState<Record<string, string>>({});
  useEffect(() => {
    if (!ids || !inDesktopShell) return;
    let gone = false;
    void invokeCommand<{ apps?: { id: string; label?: string; name?: string }[] }>("webapps_list").then(
      (r) => {
        if (gone) return;
        const out: Record<string, string> = {};
        for (const a of r.apps ?? []) out[a.id] = a.label || a.name || "";
        setNames(out);
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [ids]);
  return names;
}

function Row({ row, tab, appNames }: { row: MemoryRow; tab: TabInfo; appNames: Record<string, string> }) {
  const asleep = row.state === "asleep";
  const hard = row.tier === "hard";
  return (
    <tr data-memory-row={row.id} data-state={row.state} className="border-t border-line">
      {/* The name takes what the other columns leave and is cut short, so a narrow pane
          keeps every column and the row's buttons in view (there the state and the buttons
          take two lines and the reason is cut shorter). */}
      <td className={`w-full max-w-0 truncate py-1.5 pr-3 ${asleep ? "text-muted" : ""}`} title={tab.url}>
        {/* The mark the tab strip shows: its icon, else its site's letter or a globe. */}
        <span className="inline-flex max-w-full items-center gap-1.5 align-middle">
          <TabIcon url={tab.url} favicon={tab.favicon} session={tab.session} />
          <span data-memory-name="" className="truncate">{label(row, tab, appNames)}</span>
        </span>
      </td>
      <td className="pr-3 @[36rem]:whitespace-nowrap" data-memory-state="">
        {STATE_TEXT[row.state]}
      </td>
      <td className="whitespace-nowrap pr-3 tabular-nums">{memoryCell(row)}</td>
      <td className="whitespace-nowrap pr-3 tabular-nums">{cpuCell(row)}</td>
      <td className="max-w-[5rem] truncate pr-3 text-muted @[36rem]:max-w-[10rem]" title={row.why ?? ""}>
        {row.why ?? ""}
      </td>
      <td className="py-1 text-right @[36rem]:whitespace-nowrap">
        {row.app ? (
          <Button size="sm" title="Starts it again in a fresh process to free its memory; you stay signed in" onClick={() => act(browserApi().restart(row.id))}>
            Restart
          </Button>
        ) : (
          // Narrow, the two buttons stack rather than push the table past the pane's edge.
          <span className="inline-flex flex-wrap justify-end gap-1 @[36rem]:flex-nowrap">
            {asleep ? (
              <Button size="sm" onClick={() => act(browserApi().wake(row.id))}>
                Wake
              </Button>
            ) : (
              <Button size="sm" disabled={hard} title={hard ? `Kept awake: ${row.why ?? ""}` : "Frees its memory; it opens where you left it"} onClick={() => act(browserApi().sleep(row.id))}>
                Sleep
              </Button>
            )}
            <Button size="sm" aria-pressed={tab.keepAwake === true} onClick={() => act(browserApi().keepAwake(row.id, tab.keepAwake !== true))}>
              {tab.keepAwake ? "Kept awake" : "Keep awake"}
            </Button>
          </span>
        )}
      </td>
    </tr>
  );
}

function Group({ title, rows, tabs, appNames }: { title: string; rows: MemoryRow[]; tabs: Record<string, TabInfo>; appNames: Record<string, string> }) {
  if (rows.length === 0) return null;
  return (
    <section data-memory-group={title} className="@container mt-3">
      <h3 className="mb-1 text-xs font-semibold text-muted">{title}</h3>
      {/* Should the table still be wider than its pane, it scrolls rather than cut its buttons off. */}
      <div className="overflow-x-auto">
      <table className="w-full text-left text-[13px]">
        <thead>
          <tr className="text-xs text-muted">
            <th className="pr-3 font-medium">Name</th>
            <th className="pr-3 font-medium">State</th>
            <th className="pr-3 font-medium">Memory</th>
            <th className="pr-3 font-medium">CPU</th>
            <th className="pr-3 font-medium">Why awake</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {sortRows(rows).map((r) => (
            <Row key={r.id} row={r} tab={tabs[r.id]!} appNames={appNames} />
          ))}
        </tbody>
      </table>
      </div>
    </section>
  );
}

export function MemoryPanel() {
  const report = useMemory((s) => s.report);
  const tabs = useBrowser((s) => s.tabs);
  const appIds = report ? [...new Set(report.tabs.filter((r) => r.app && tabs[r.id]).map((r) => r.app))].sort().join(",") : "";
  const appNames = useAppNames(appIds);
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    void browserApi()
      .on<MemoryReport>("browser:memory", (r) => r && useMemory.setState({ report: r }))
      .then((o) => (gone ? o() : (off = o)))
      .catch(() => undefined);
    void readMemory();
    browserApi().memoryWatch(true).catch(() => undefined);
    return () => {
      gone = true;
      off?.();
      browserApi().memoryWatch(false).catch(() => undefined);
    };
  }, []);
  if (!report) return <div data-memory-panel="" className="text-[13px] text-muted">Reading memory…</div>;
  const rows = report.tabs.filter((r) => tabs[r.id]);
  const plain = rows.filter((r) => !r.app);
  const apps = rows.filter((r) => r.app);
  return (
    <div data-memory-panel="" data-memory-at={report.at}>
      <div data-memory-summary="" className="text-[13px]">
        {memorySummary(report)}
      </div>
      {rows.length === 0 ? (
        <div className="mt-2 text-[13px] text-muted">No tabs or web apps are open.</div>
      ) : (
        <>
          <Group title="Tabs" rows={plain} tabs={tabs} appNames={appNames} />
          <Group title="Web apps" rows={apps} tabs={tabs} appNames={appNames} />
        </>
      )}
    </div>
  );
}

const useDialog = create<{ open: boolean }>()(() => ({ open: false }));
let root: Root | null = null;

function MemoryDialog() {
  const open = useDialog((s) => s.open);
  return (
    <Dialog open={open} onClose={() => useDialog.setState({ open: false })} title="Memory" width={820}>
      {/* The dialog has no field to start in, and its first button acts on a tab: the keyboard
          starts on the list itself, Tab reaches the rows' buttons, Enter changes nothing. */}
      <div data-autofocus="" tabIndex={-1} className="outline-none">
        <MemoryPanel />
      </div>
    </Dialog>
  );
}

/** Opens the "Memory" dialog (the browser menu's "Memory…"). */
export function openMemoryDialog(): void {
  if (!root) {
    const el = document.createElement("div");
    el.dataset.memoryDialog = "";
    document.body.appendChild(el);
    root = createRoot(el);
    root.render(<MemoryDialog />);
  }
  void useBrowser.getState().init().catch((f: unknown) => toast(errorText(f), "error"));
  useDialog.setState({ open: true });
}
