/** The console strip under a Browser view's page: the page's console lines, read every second. */
import { useEffect, useState } from "react";
import { browserApi, hostOf, type ConsoleRow } from "./api";
import { MOD_LABEL } from "./PageContent";
import { handToAgent } from "../agentconnect";

const POLL_MS = 1000;

export function consolePrompt(p: { tab: string; url: string; errors: string[] }): string {
  return [
    `The page ${p.url} in the kivo browser (tab ${p.tab}) reports these console errors:`,
    ...p.errors.map((e) => `- ${e}`),
    "Find their cause and fix it; the kivo browser tools can inspect the page.",
  ].join("\n");
}

export function ConsolePanel({ tab, url, onClose }: { tab: string; url: string; onClose: () => void }) {
  const [rows, setRows] = useState<ConsoleRow[]>([]);
  const [errorsOnly, setErrorsOnly] = useState(false);
  useEffect(() => {
    let live = true;
    const read = () =>
      browserApi()
        .console(tab)
        .then((r) => live && setRows(r), () => undefined);
    void read();
    const timer = window.setInterval(read, POLL_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [tab]);
  const shown = errorsOnly ? rows.filter((r) => r.level === "error" || r.level === "warn") : rows;
  const errors = rows.filter((r) => r.level === "error").map((r) => r.text);
  const hand = () =>
    void handToAgent({ title: "page errors", prompt: consolePrompt({ tab, url, errors }) });
  const filter = (on: boolean, label: string) => (
    <button type="button" aria-pressed={errorsOnly === on} onClick={() => setErrorsOnly(on)} className={`rounded px-1.5 text-[11px] ${errorsOnly === on ? "bg-hover text-fg" : "text-muted hover:bg-hover"}`}>
      {label}
    </button>
  );
  return (
    <div data-browser-console="" className="flex h-48 shrink-0 flex-col border-t border-line bg-app">
      <div className="flex items-center gap-2 border-b border-line px-2 py-1 text-[12px]">
        <span className="font-semibold">Console</span>
        <span className="text-faint">{hostOf(url)}</span>
        {filter(false, "All")}
        {filter(true, "Errors & warnings")}
        <span className="flex-1" />
        <button type="button" onClick={() => void browserApi().console(tab, true).then(() => setRows([]), () => undefined)} className="rounded px-1.5 text-[11px] text-muted hover:bg-hover">
          Clear
        </button>
        {errors.length > 0 && (
          <button type="button" title="Send these errors to an AI agent of this project, with the kivo browser tools to inspect the page" onClick={hand} className="rounded px-1.5 text-[11px] text-muted hover:bg-hover">
            Hand to agent
          </button>
        )}
        <button type="button" aria-label="Close console" onClick={onClose} className="rounded px-1 text-muted hover:bg-hover">
          ✕
        </button>
      </div>
      <div role="log" className="min-h-0 flex-1 overflow-auto px-2 py-1 font-mono text-[11px]">
        {shown.length === 0 ? (
          <div className="text-faint">No messages. (Web Inspector: {MOD_LABEL}Alt+I)</div>
        ) : (
          shown.map((r) => (
            <div key={r.seq} title={r.source ?? undefined} className={`whitespace-pre-wrap break-all ${r.level === "error" ? "text-danger" : r.level === "warn" ? "text-warning" : "text-fg"}`}>
              {r.text}
            </div>
          ))
        )}
      </div>
    </div>
  );
}
