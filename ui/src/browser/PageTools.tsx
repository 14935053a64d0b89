/**
 * The Browser view's page tools: the developer menu (Source, Save page…, Save as PDF…,
 * Print…, Reader view and the Emulate entries), the "Source" modal and reader mode.
 */
import { useState } from "react";
import type { MenuItem } from "../lib/ContextMenu";
import { Dialog } from "../shell/notices/Dialog";
import { errorText, toast } from "../shell/stores/ui";
import { browserApi, type TabInfo } from "./api";
import { DEVICE_PRESETS, emulationChange, userAgentLabel } from "./bookmarks";
import { MOD_LABEL } from "./PageContent";
import { pageTools, type EmulationChange } from "./pagetools";
import { ReaderView } from "./ReaderView";
import { SourceView } from "./SourceView";

const AGENTS = ["default", "chrome", "firefox", "edge", "iphone-safari", "ipad-safari", "android-chrome"];

function emulationOf(tab: TabInfo | undefined): Record<string, unknown> {
  return (tab?.emulation as Record<string, unknown> | null | undefined) ?? {};
}

export function usePageTools(live: TabInfo | undefined, onOpen: (url: string, newTab: boolean) => void, openMenu: (items: MenuItem[]) => void) {
  const [reader, setReader] = useState<Record<string, string>>({});
  const [source, setSource] = useState<string | null>(null);
  const page = !!live && /^(https?|file):/.test(live.url);
  const readerOn = !!live && reader[live.id] === live.url;

  const saveAs = (id: string, format: string) =>
    void pageTools.saveAs(id, format).catch((f: unknown) => toast(`Couldn't save the page: ${errorText(f)}`, "error"));
  const savePage = (id: string) =>
    void pageTools.savePage(id, "html").then(
      (s) => toast(`Saved ${s.name} to Downloads`, "success"),
      (f: unknown) => toast(`Couldn't save the page: ${errorText(f)}`, "error"),
    );
  const print = (id: string) => void pageTools.print(id).catch((f: unknown) => toast(`Couldn't print: ${errorText(f)}`, "error"));
  const toggleReader = (tab: TabInfo) =>
    setReader((r) => {
      const next = { ...r };
      if (next[tab.id] === tab.url) delete next[tab.id];
      else next[tab.id] = tab.url;
      return next;
    });
  const emulate = (id: string, change: EmulationChange) =>
    void pageTools.emulate(id, change).then(
      (a) => {
        if (a.unsent)
          toast("The page has unsent text, so it was not reloaded: the new user agent applies from its next load", "info", {
            label: "Reload now",
            run: () => void browserApi().go(id, "reload").catch((f: unknown) => toast(errorText(f), "error")),
          });
      },
      (f: unknown) => toast(`Couldn't emulate: ${errorText(f)}`, "error"),
    );

  // Runs a page-tool command of the view; false for a command that is not one.
  const run = (command: string, tab: TabInfo | undefined): boolean => {
    if (command === "view-source") {
      if (tab) setSource(tab.id);
      return true;
    }
    if (command === "print") {
      if (tab) print(tab.id);
      return true;
    }
    if (command === "save-page") {
      if (tab) saveAs(tab.id, "webarchive");
      return true;
    }
    if (command === "reader") {
      if (tab && /^(https?|file):/.test(tab.url)) toggleReader(tab);
      return true;
    }
    return false;
  };

  /** The page as a document: printing and saving it. */
  const pageItems = (): MenuItem[] => [
    { label: "Print…", shortcut: `${MOD_LABEL}P`, disabled: !page || !live, run: () => live && print(live.id) },
    { label: "Save as PDF…", hint: "one long page", disabled: !page || !live, run: () => live && saveAs(live.id, "pdf") },
    { label: "Save page…", hint: "web archive, HTML, PDF", shortcut: `${MOD_LABEL}S`, disabled: !page || !live, run: () => live && saveAs(live.id, "webarchive") },
    { label: "Save as HTML", disabled: !page || !live, run: () => live && savePage(live.id) },
  ];
  const openEmulate = () => openMenu(emulateItems());

  const emulateItems = (): MenuItem[] => {
    if (!live) return [];
    const e = emulationOf(live);
    const scheme = (e.colorScheme as string | undefined) ?? "system";
    const motion = (e.reducedMotion as string | undefined) ?? "system";
    const agent = (e.userAgent as string | undefined) ?? "default";
    const sub: MenuItem[] = [
      ...["system", "light", "dark"].map((v) => ({
        label: v === "system" ? "System colours" : v === "dark" ? "Dark colours" : "Light colours",
        checked: scheme === v,
        run: () => emulate(live.id, { colorScheme: v }),
      })),
      { label: "Reduced motion", checked: motion === "reduce", separatorBefore: true, run: () => emulate(live.id, { reducedMotion: motion === "reduce" ? "system" : "reduce" }) },
      { label: "Print media", checked: e.media === "print", run: () => emulate(live.id, { media: e.media === "print" ? "screen" : "print" }) },
      { label: "Offline", checked: e.offline === true, run: () => emulate(live.id, { offline: e.offline !== true }) },
      ...DEVICE_PRESETS.map((p, i) => ({
        label: p.label,
        hint: `${p.width}×${p.height}`,
        separatorBefore: i === 0,
        checked: !!p.userAgent && agent === p.userAgent && (e.deviceScaleFactor ?? 0) === (p.scale ?? 0),
        run: () => {
          const change = emulationChange(p, { userAgent: e.userAgent as string | undefined, deviceScaleFactor: e.deviceScaleFactor as number | undefined });
          if (change) emulate(live.id, change);
        },
      })),
      ...AGENTS.map((id, i) => ({
        label: userAgentLabel(id === "default" ? null : id),
        separatorBefore: i === 0,
        checked: agent === id,
        run: () => emulate(live.id, { userAgent: id }),
      })),
      { label: "Reset emulation", separatorBefore: true, disabled: Object.keys(e).length === 0, run: () => void pageTools.emulationReset(live.id).catch((f: unknown) => toast(errorText(f), "error")) },
    ];
    return sub.map((item, i) => (i === 0 ? { ...item, header: "Emulate" } : item));
  };

  const readerNode =
    live && readerOn ? (
      <ReaderView tab={live} takeFocus={() => true} onOpen={onOpen} onClose={() => toggleReader(live)} />
    ) : null;
  const sourceNode = source ? (
    <Dialog open takeFocus width={900} title="Source" onClose={() => setSource(null)}>
      <SourceView tab={source} onSave={() => savePage(source)} />
    </Dialog>
  ) : null;
  return { run, pageItems, openEmulate, readerOn, readerNode, sourceNode };
}
