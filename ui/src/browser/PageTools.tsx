/**
 * The Browser view's page tools: the developer menu (Source, Save page…, Save as PDF…,
 * Print…, Reader view and the Emulate entries), the "Source" modal and reader mode.
 */
import { useState } from "react";
import type { MenuItem } from "../lib/ContextMenu";
import { Dialog } from "../shell/notices/Dialog";
import { errorText, toast } from "../shell/stores/ui";
import { browserApi, type SavedPage, type TabInfo } from "./api";
import { showDownload } from "./downloads";
import { DEVICE_PRESETS, emulationChange, userAgentLabel } from "./bookmarks";
import { MOD_LABEL } from "./PageContent";
import { pageTools, type EmulationChange } from "./pagetools";
import { ReaderView } from "./ReaderView";
import { SourceView } from "./SourceView";
import { useBrowser } from "./store";

const AGENTS = ["default", "chrome", "firefox", "edge", "iphone-safari", "ipad-safari", "android-chrome"];

function emulationOf(tab: TabInfo | undefined): Record<string, unknown> {
  return (tab?.emulation as Record<string, unknown> | null | undefined) ?? {};
}

export function usePageTools(
  live: TabInfo | undefined,
  onOpen: (url: string, newTab: boolean) => void,
  openMenu: (items: MenuItem[]) => void,
  // Gives the keyboard back to the page as reader mode ends or the source modal closes: they
  // took it from there, and with nothing focused the window's keys would reach nothing until a click.
  onPageFocus: () => void,
  // Whether the document viewer shows the tab: a JSON or XML document is shown by the viewer,
  // never as an article, so reader mode is not on there while the map keeps its entry.
  viewerShows: (tab: TabInfo) => boolean,
) {
  const [reader, setReader] = useState<Record<string, string>>({});
  const [source, setSource] = useState<string | null>(null);
  // The modal names the page it shows, and follows the tab's title as it changes.
  const sourceTab = useBrowser((s) => (source ? s.tabs[source] : undefined));
  const page = !!live && /^(https?|file):/.test(live.url);
  // The start page is no document: nothing to print, read or show the source of.
  const onStart = (tab: TabInfo) => tab.url === "about:blank" && !tab.loading && !tab.loadError;
  const readerFor = (tab: TabInfo) => reader[tab.id] === tab.url && !onStart(tab) && !viewerShows(tab);
  const readerOn = !!live && readerFor(live);

  // A saved page names its file, with "Show" to see it in its folder (which says so when no file
  // manager opens it); a cancelled save says nothing.
  const saved = (s: SavedPage | null) => {
    if (s) toast(`Saved ${s.name}`, "success", { label: "Show", run: () => showDownload(s.path) });
  };
  const saveFailed = (f: unknown) => toast(`Couldn't save the page: ${errorText(f)}`, "error");
  const saveAs = (id: string, format: string) => void pageTools.saveAs(id, format).then(saved, saveFailed);
  const print = (id: string) => void pageTools.print(id).catch((f: unknown) => toast(`Couldn't print: ${errorText(f)}`, "error"));
  // The key turns reader mode off for the URL it is on for, else on; over a document the viewer
  // shows, the entry is kept without showing, and a second press takes it away again.
  const toggleReader = (tab: TabInfo) => {
    const ending = reader[tab.id] === tab.url;
    setReader((r) => {
      const next = { ...r };
      if (ending) delete next[tab.id];
      else next[tab.id] = tab.url;
      return next;
    });
    if (ending) onPageFocus();
  };
  const emulate = (id: string, change: EmulationChange) =>
    void pageTools.emulate(id, change).then(
      (a) => {
        if (a.unsent)
          toast("The page has unsent text, so it was not reloaded — the user agent applies from its next load.", "info", {
            label: "Reload now",
            run: () => void browserApi().go(id, "reload").catch((f: unknown) => toast(errorText(f), "error")),
          });
      },
      (f: unknown) => toast(errorText(f), "error"),
    );

  // Ends reader mode for the tab when it is on, so that what follows acts on the page itself.
  const leaveReader = (tab: TabInfo) => {
    if (readerFor(tab)) toggleReader(tab);
  };
  // Runs a page-tool command of the view; false for a command that is not one.
  const run = (command: string, tab: TabInfo | undefined): boolean => {
    if (command === "view-source") {
      if (tab && !onStart(tab)) setSource(tab.id);
      return true;
    }
    if (command === "print") {
      if (tab && !onStart(tab)) print(tab.id);
      return true;
    }
    if (command === "save-page") {
      if (tab && /^(https?|file):/.test(tab.url)) saveAs(tab.id, "webarchive");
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
    // Printing asks the same of the page as its key does: anything but the start page.
    { label: "Print…", shortcut: `${MOD_LABEL}P`, disabled: !live || onStart(live), run: () => live && print(live.id) },
    { label: "Save as PDF…", hint: "one long page", disabled: !page || !live, run: () => live && saveAs(live.id, "pdf") },
    { label: "Save page…", hint: "web archive, HTML, PDF", shortcut: `${MOD_LABEL}S`, disabled: !page || !live, run: () => live && saveAs(live.id, "webarchive") },
  ];
  // The Emulate group: four entries, each opening its own menu at the same place.
  const emulateGroup = (device: string | null, setDevice: (id: string | null) => void): MenuItem[] => {
    const e = emulationOf(live);
    const scheme = (e.colorScheme as string | undefined) ?? "system";
    const media = e.media === "print" ? "print" : "screen";
    const agent = (e.userAgent as string | undefined) ?? "default";
    const preset = DEVICE_PRESETS.find((p) => p.id === device);
    const emulating = Object.keys(e).length > 0 || !!device;
    const at = (items: MenuItem[], header: string) => () => openMenu(items.map((item, i) => (i === 0 ? { ...item, header } : item)));
    const appearance = (): MenuItem[] =>
      (["system", "light", "dark"] as const).map((v) => ({
        label: v === "system" ? "System" : v === "light" ? "Light" : "Dark",
        checked: scheme === v,
        run: () => live && emulate(live.id, { colorScheme: v }),
      }));
    const mediaItems = (): MenuItem[] => [
      { label: "Screen", checked: media === "screen", run: () => live && emulate(live.id, { media: "screen" }) },
      { label: "Print", hint: "@media print", checked: media === "print", run: () => live && emulate(live.id, { media: "print" }) },
    ];
    const agents = (): MenuItem[] =>
      AGENTS.map((id) => ({
        label: userAgentLabel(id === "default" ? null : id),
        checked: agent === id,
        run: () => live && emulate(live.id, { userAgent: id }),
      }));
    const devices = (): MenuItem[] => [
      { label: "Fill the view", checked: !preset, run: () => setDevice(null) },
      ...DEVICE_PRESETS.map((p) => ({
        label: p.label,
        hint: `${p.width}×${p.height}${p.scale ? ` @${p.scale}×` : ""}`,
        checked: preset?.id === p.id,
        run: () => {
          setDevice(p.id);
          const change = live && emulationChange(p, { userAgent: e.userAgent as string | undefined, deviceScaleFactor: e.deviceScaleFactor as number | undefined });
          if (live && change) emulate(live.id, change);
        },
      })),
    ];
    return [
      { label: "Appearance…", header: "Emulate", separatorBefore: true, hint: scheme === "dark" ? "Dark" : scheme === "light" ? "Light" : "System", disabled: !live, run: at(appearance(), "Appearance") },
      { label: "Media…", hint: media === "print" ? "Print" : "Screen", disabled: !live, run: at(mediaItems(), "CSS media") },
      { label: "User agent…", hint: userAgentLabel(agent === "default" ? null : agent), disabled: !live, run: at(agents(), "User agent · reloads the page") },
      { label: "Device…", hint: preset ? preset.label : "Fill", disabled: !live, run: at(devices(), "Device · size, user agent, pixel ratio") },
      {
        label: "Stop emulating",
        disabled: !live || !emulating,
        run: () => {
          if (!live) return;
          // The frame goes once the back end has answered, whatever it answered; a refusal is
          // still told, since the page may go on emulating.
          void pageTools
            .emulationReset(live.id)
            .catch((f: unknown) => toast(errorText(f), "error"))
            .finally(() => setDevice(null));
        },
      },
    ];
  };

  const readerNode =
    live && readerOn ? (
      <ReaderView tab={live} takeFocus={() => true} onOpen={onOpen} onClose={() => toggleReader(live)} />
    ) : null;
  const sourceNode = source ? (
    <Dialog
      open
      takeFocus
      width={1000}
      title={`Source · ${sourceTab?.title || sourceTab?.url || ""}`}
      onClose={() => {
        setSource(null);
        onPageFocus();
      }}
    >
      <SourceView tab={source} onSave={() => saveAs(source, "html")} />
    </Dialog>
  ) : null;
  return { run, leaveReader, pageItems, emulateGroup, readerOn, readerNode, sourceNode };
}
