/** An installed web app's view: its own header, address field and states around the app's native page. */
import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { useContextMenu } from "../lib/ContextMenu";
import { Button, Spinner } from "../lib/primitives";
import { currentWindowLabel, invokeCommand } from "../native";
import { useStage } from "../shell/stage";
import { toast, errorText } from "../shell/stores/ui";
import { webAppsApi } from "./api";
import { AppIcon, appIdOf, tookFromDock } from "./dock";
import { startWebAppsBackground } from "./background";
import { loaded } from "./parts";
import { iconOfApp, useWebApps } from "./store";
import { MOD, openOutside, webAppMenuItems, zoomStep } from "./actions";
import { inApp, ownerName } from "./urls";
import { HandoffBar, PasskeyBar, type PasskeyNotice } from "./PageBars";
import { forwardedWorkspaceKey } from "../workspaces";

// Below this width the header keeps the address and the essential buttons only.
const NARROW_PX = 520;

const isPasskeyNotice = (v: unknown): v is PasskeyNotice => !!v && typeof v === "object" && typeof (v as PasskeyNotice).origin === "string";

export function inScope(url: string, scope: string): boolean {
  return inApp(url, scope);
}

/** The app's live tab when the browser knows it and another window than `here` holds it. */
export function tabHeldElsewhere(tabs: Readonly<Record<string, { window?: string | null } | undefined>>, appTab: string | null | undefined, here: string): string | null {
  const held = appTab ? tabs[appTab] : undefined;
  return held && held.window !== here ? appTab! : null;
}

/** The text the address field shows while it is not edited: the host, and the rest faint. */
function decorated(url: string): { host: string; rest: string } | null {
  try {
    const u = new URL(url);
    if (!u.host) return null;
    return { host: u.host, rest: `${u.pathname === "/" ? "" : u.pathname}${u.search}${u.hash}` };
  } catch {
    return null;
  }
}

export default function WebAppView({ viewId, visible }: { viewId: string; visible: boolean }) {
  const b = loaded();
  const registryId = useStage((s) => s.views[viewId]?.app ?? "");
  const id = appIdOf(registryId) ?? "";
  const app = useWebApps((s) => s.apps.find((a) => a.id === id));
  const ready = useWebApps((s) => s.ready);
  const liveTheme = useWebApps((s) => s.themes[id] ?? null);
  const mark = useWebApps((s) => s.marks[id] ?? null);
  // The tab belongs to the app it was opened for: a view that comes to show another app
  // (the stage hands it a new entry) starts from that app's own page.
  const [openedTab, setOpenedTab] = useState<{ app: string; tab: string } | null>(null);
  const native = webAppsApi().native;
  // A page that already runs in another window is this view's too: the view says where it is
  // (and, chosen in the dock, asks for it) instead of opening it here.
  const heldElsewhere = b.useBrowser((s) => (native ? tabHeldElsewhere(s.tabs, app?.tab, currentWindowLabel()) : null));
  const tabId = openedTab && openedTab.app === id ? openedTab.tab : heldElsewhere;
  const setTabId = useCallback((tab: string | null) => setOpenedTab(tab ? { app: id, tab } : null), [id]);
  const tab = b.useBrowser((s) => (tabId ? s.tabs[tabId] : undefined));
  const [openError, setOpenError] = useState<string | null>(null);
  const [retry, setRetry] = useState(0);
  const [focusSeq, setFocusSeq] = useState(0);
  const [findOpen, setFindOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [edit, setEdit] = useState<string | null>(null);
  const [addressFocus, setAddressFocus] = useState(false);
  const [addressError, setAddressError] = useState(false);
  const opening = useRef(false);
  const surface = useRef<HTMLDivElement>(null);
  const address = useRef<HTMLInputElement>(null);
  const menu = useContextMenu();

  // The page opens only once the background listens: its first badge and colour are not missed.
  const [following, setFollowing] = useState(false);
  useEffect(() => {
    let live = true;
    void startWebAppsBackground().then(() => live && setFollowing(true));
    return () => {
      live = false;
    };
  }, []);

  // The page opens when the view first shows, and again after it was closed. An opening
  // that ends after the view came to show another app is that app's no more: the view then
  // opens its new app's page.
  const shownId = useRef(id);
  shownId.current = id;
  // What was typed or found for the app shown before is not this app's.
  useEffect(() => {
    setEdit(null);
    setAddressError(false);
    setFindOpen(false);
    setOpenError(null);
  }, [id]);
  useEffect(() => {
    if (!visible || !ready || !following || !app || tab || opening.current) return;
    opening.current = true;
    setOpenError(null);
    const forId = id;
    // Chosen in the dock, the app's page comes to this window. Where the platform cannot move
    // pages between windows the back end says so, and its words are the view's open error.
    webAppsApi()
      .open(id, { take: tookFromDock(registryId) })
      .then(async (t) => {
        b.applyTab(t as never);
        if (shownId.current !== forId) return;
        setTabId(t.id);
        const zoom = app.zoom ?? 1;
        if (zoom !== 1 && (t as { zoom?: number }).zoom !== zoom) await b.browserApi().zoom(t.id, zoom).catch(() => {});
        await useWebApps.getState().refresh().catch(() => {});
      })
      .catch((failure) => {
        if (shownId.current === forId) setOpenError(errorText(failure));
      })
      .finally(() => {
        opening.current = false;
        if (shownId.current !== forId) setRetry((n) => n + 1);
      });
  }, [visible, ready, following, app, tab, id, retry, b]);

  const elsewhere = native && !!tab && tab.window !== currentWindowLabel();
  const [owner, setOwner] = useState("another window");
  useEffect(() => {
    if (!elsewhere || !tab) return;
    let live = true;
    void invokeCommand<Record<string, { satellite?: boolean }>>("ws_presence")
      .then((windows) => live && setOwner(ownerName(tab.window, windows ?? {})))
      .catch(() => live && setOwner("another window"));
    return () => {
      live = false;
    };
  }, [elsewhere, tab?.window]);
  const label = app?.label ?? "the app";
  const showHere = () =>
    void webAppsApi()
      .open(id, { take: true })
      .then((t) => {
        b.applyTab(t as never);
        setTabId(t.id);
        setFocusSeq((n) => n + 1);
      })
      .catch((f) => toast(`Couldn't move ${label} here: ${errorText(f)}`, "error"));
  const showHereRef = useRef(showHere);
  showHereRef.current = showHere;
  // Chosen in the dock while another window holds the page: the user asked for it here.
  useEffect(() => {
    if (visible && elsewhere && app && tookFromDock(registryId)) showHereRef.current();
  }, [visible, elsewhere]); // eslint-disable-line react-hooks/exhaustive-deps

  const url = tab?.url || app?.lastUrl || app?.startUrl || "";
  // The field shows the page's own address (a blank page as nothing), else the start page.
  const shown = tab?.url ? (tab.url === "about:blank" ? "" : tab.url) : (app?.startUrl ?? "");
  const outside = !!tab && /^https?:/i.test(tab.url) && !!app && !inApp(tab.url, app.scope, app.extraScopes ?? []);
  const failed = !!tab && !tab.loading && !!tab.loadError;
  const nativeShows = !!tab && !elsewhere && !tab.crashed && !failed;
  b.useNativeSurface(surface, nativeShows ? tab!.id : null, visible, focusSeq);
  const cover = b.useBrowser((st) => (nativeShows && tab ? st.covers[tab.id] : undefined));

  const go = useCallback((what: string) => tab && void b.browserApi().go(tab.id, what).catch(() => {}), [tab, b]);
  const home = useCallback(() => {
    if (!tab || !app) return;
    void b.browserApi().navigate(tab.id, app.startUrl).catch(() => {});
    setFocusSeq((n) => n + 1);
  }, [tab, app, b]);

  const runFind = (backwards = false) => {
    if (!id) return;
    void webAppsApi().find(id, query, backwards).catch(() => {});
  };
  const runFindRef = useRef(runFind);
  runFindRef.current = runFind;

  // A step asked for while the find bar is open moves the match; the bar's own query is used.
  useEffect(() => {
    if (!findOpen || !tab) return;
    const onStep = (e: Event) => {
      const d = (e as CustomEvent<{ tab?: string; backwards?: boolean }>).detail;
      if (d?.tab === tab.id) runFindRef.current(!!d.backwards);
    };
    window.addEventListener("kivo:webapp-find-step", onStep);
    return () => window.removeEventListener("kivo:webapp-find-step", onStep);
  }, [findOpen, tab?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  // The find bar takes the keyboard from the page as it opens (the page may hold it when its
  // own Ctrl+F opened the bar), so the query can be typed at once.
  const findInput = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!findOpen) return;
    void b.browserApi().focusChrome().catch(() => {});
    findInput.current?.focus();
  }, [findOpen]); // eslint-disable-line react-hooks/exhaustive-deps

  // However the find bar closes, the keyboard goes back to the page.
  const closeFind = () => {
    setFindOpen(false);
    setFocusSeq((n) => n + 1);
  };

  const focusAddress = () => {
    void b.browserApi().focusChrome().catch(() => {});
    address.current?.focus();
    address.current?.select();
  };

  // The view's commands, from its own keys and from the keys its page forwards while it holds
  // the keyboard (workspace keys are the window's own).
  const command = (key: string): boolean => {
    switch (key) {
      case "find":
        setFindOpen(true);
        return true;
      case "focus-address":
        focusAddress();
        return true;
      case "find-next":
      case "find-prev":
        if (findOpen && tab) window.dispatchEvent(new CustomEvent("kivo:webapp-find-step", { detail: { tab: tab.id, backwards: key === "find-prev" } }));
        else setFindOpen(true);
        return true;
      case "reload":
        go("reload");
        return true;
      case "hard-reload":
        go("hardReload");
        return true;
      case "back":
      case "forward":
        go(key);
        return true;
      case "zoom-in":
        void zoomStep(id, 1);
        return true;
      case "zoom-out":
        void zoomStep(id, -1);
        return true;
      case "zoom-reset":
        void zoomStep(id, 0);
        return true;
      case "devtools":
        if (tab) void b.browserApi().devtools(tab.id).catch((f) => toast(errorText(f), "error"));
        return true;
      case "close-tab":
        useStage.getState().hideOrCloseView(viewId);
        return true;
    }
    return false;
  };
  const commandRef = useRef(command);
  commandRef.current = command;

  useEffect(() => {
    if (!tab) return;
    let off: (() => void) | null = null;
    let gone = false;
    void webAppsApi()
      .on<{ tab?: string; key?: string }>("browser:key", (p) => {
        if (p?.tab !== tab.id || typeof p.key !== "string") return;
        // The workspace keys are the window's (a satellite window has none to switch).
        if (!forwardedWorkspaceKey(p.key)) commandRef.current(p.key);
      })
      .then((f) => (gone ? f() : (off = f)))
      .catch(() => undefined);
    return () => {
      gone = true;
      off?.();
    };
  }, [tab?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  // A page that failed to load tries again when the window gets the focus back or the view
  // shows again: the network may have come back meanwhile.
  const retryFailed = useRef<() => void>(() => {});
  retryFailed.current = () => {
    if (tab && failed && !elsewhere) void b.browserApi().navigate(tab.id, tab.url).catch(() => {});
  };
  useEffect(() => {
    const onFocus = () => retryFailed.current();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, []);
  const wasVisible = useRef(visible);
  useEffect(() => {
    if (visible && !wasVisible.current) retryFailed.current();
    wasVisible.current = visible;
  }, [visible]);

  // Narrow views keep the address and the essential buttons only.
  const root = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = root.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    setWidth(el.clientWidth);
    return () => ro.disconnect();
  }, [ready, !!app]); // eslint-disable-line react-hooks/exhaustive-deps
  const narrow = width > 0 && width < NARROW_PX;

  useEffect(() => {
    if (!tab) return;
    let off: (() => void) | null = null;
    let gone = false;
    void webAppsApi()
      .on<{ app: string; tab: string; key: string }>("webapps:key", (p) => {
        if (p.tab !== tab.id) return;
        if (p.key === "find") setFindOpen(true);
        else window.dispatchEvent(new CustomEvent("kivo:webapp-find-step", { detail: { tab: tab.id, backwards: p.key === "find-prev" } }));
      })
      .then((f) => (gone ? f() : (off = f)))
      .catch(() => undefined);
    return () => {
      gone = true;
      off?.();
    };
  }, [tab?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  const submitAddress = async () => {
    // The field's text, edited or not: Enter on the shown address loads it again.
    const text = (edit ?? shown).trim();
    if (!text) return;
    try {
      await webAppsApi().navigate(id, text);
      setEdit(null);
      setAddressError(false);
      address.current?.blur();
    } catch (failure) {
      setAddressError(true);
      const m = errorText(failure);
      toast(`${m.charAt(0).toUpperCase()}${m.slice(1)} — enter a web address (a link or a host like example.com)`, "error");
    }
  };

  const onKeyDown = (e: ReactKeyboardEvent) => {
    const mod = MOD === "⌘" ? e.metaKey : e.ctrlKey;
    if (!mod || e.altKey) return;
    const k = e.key.toLowerCase();
    let done = true;
    if (e.code === "KeyL" && !e.shiftKey) command("focus-address");
    else if (k === "f") command("find");
    else if (k === "r") command(e.shiftKey ? "hard-reload" : "reload");
    else if (k === "[") command("back");
    else if (k === "]") command("forward");
    else if (k === "=" || k === "+") command("zoom-in");
    else if (k === "-") command("zoom-out");
    else if (k === "0") command("zoom-reset");
    else done = false;
    if (done) {
      e.preventDefault();
      e.stopPropagation();
    }
  };

  if (ready && !app) return <div className="flex h-full items-center justify-center text-[13px] text-muted">This web app was uninstalled.</div>;

  const openMenu = async (e: React.MouseEvent) => {
    const rect = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const anchor = e.currentTarget as HTMLElement;
    const items = await webAppMenuItems(id, { url, onFind: () => setFindOpen(true), onHome: home, onAddress: () => address.current?.focus(), onShowHere: elsewhere ? showHere : undefined });
    menu.openAt(rect.left, rect.bottom, items, anchor);
  };

  const deco = decorated(shown);
  const zoom = tab?.zoom ?? 1;
  const theme = liveTheme ?? app?.themeColor ?? "transparent";
  const local = b.isLocalUrl(url);
  const scheme = /^https:/i.test(url) ? "lock" : /^http:/i.test(url) && !local ? "warning" : "globe";

  return (
    <div ref={root} data-webapp-view={id} data-narrow={narrow || undefined} onKeyDown={onKeyDown} className="flex h-full min-h-0 flex-col bg-app">
      <div data-webapp-header="" className="flex h-10 shrink-0 items-center gap-1.5 border-b border-line px-2">
        {app && <AppIcon entry={iconOfApp(app)} size={18} />}
        {app && mark === null && null}
        <span className="max-w-[160px] truncate text-[13px] font-medium text-fg">{app?.label ?? ""}</span>
        <button type="button" aria-label="Back" title={`Back (${MOD}[)`} disabled={!tab?.canGoBack} onClick={() => go("back")} className="inline-flex h-7 w-7 items-center justify-center rounded-md text-muted hover:bg-hover disabled:opacity-40">
          <b.BrowserIcon name="back" />
        </button>
        {!narrow && (
          <button type="button" aria-label="Forward" title={`Forward (${MOD}])`} disabled={!tab?.canGoForward} onClick={() => go("forward")} className="inline-flex h-7 w-7 items-center justify-center rounded-md text-muted hover:bg-hover disabled:opacity-40">
            <b.BrowserIcon name="forward" />
          </button>
        )}
        <button type="button" aria-label={tab?.loading ? "Stop" : "Reload"} title={tab?.loading ? "Stop" : `Reload (${MOD}R)`} disabled={!tab} onClick={() => go(tab?.loading ? "stop" : "reload")} className="inline-flex h-7 w-7 items-center justify-center rounded-md text-muted hover:bg-hover disabled:opacity-40">
          <b.BrowserIcon name={tab?.loading ? "stop" : "reload"} />
        </button>
        {!narrow && (
          <button type="button" aria-label="Home page" title="Home page" disabled={!tab} onClick={home} className="inline-flex h-7 w-7 items-center justify-center rounded-md text-muted hover:bg-hover disabled:opacity-40">
            ⌂
          </button>
        )}
        <div className={`relative flex h-7 min-w-0 flex-1 items-center gap-1.5 rounded-md border px-2 ${outside && !addressFocus ? "border-warning" : addressError ? "border-danger" : "border-line"}`}>
          <span aria-label={scheme === "warning" ? "Not secure" : undefined} className="text-muted">
            <b.BrowserIcon name={outside && !addressFocus ? "warning" : scheme} size={13} />
          </span>
          <input
            ref={address}
            data-webapp-address=""
            aria-label={`Address in ${app?.name ?? "the app"}`}
            aria-invalid={addressError || undefined}
            placeholder="Paste a link or enter an address"
            value={edit ?? shown}
            onChange={(e) => setEdit(e.target.value)}
            onFocus={(e) => {
              setAddressFocus(true);
              e.currentTarget.select();
            }}
            onBlur={() => setAddressFocus(false)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void submitAddress();
              if (e.key === "Escape") {
                setEdit(null);
                setAddressError(false);
                address.current?.blur();
                setFocusSeq((n) => n + 1);
              }
            }}
            className={`min-w-0 flex-1 bg-transparent text-[12.5px] outline-none ${!addressFocus && edit === null && deco ? "text-transparent" : "text-fg"}`}
          />
          {!addressFocus && edit === null && deco && (
            <span data-webapp-address-shown="" onClick={() => address.current?.focus()} className="pointer-events-auto absolute inset-y-0 right-2 left-7 flex cursor-text items-center truncate text-[12.5px]">
              {outside ? (
                <span data-webapp-outside="" className="text-warning">{`Outside ${app?.name ?? ""} · ${deco.host}`}</span>
              ) : (
                <>
                  <span className="text-fg">{deco.host}</span>
                  {!narrow && <span className="text-muted">{deco.rest}</span>}
                </>
              )}
            </span>
          )}
          {outside && !addressFocus && (
            <button type="button" data-webapp-back="" onClick={home} className="relative z-10 shrink-0 rounded px-1.5 text-[11.5px] text-accent hover:bg-hover">
              Back to app
            </button>
          )}
          {zoom !== 1 && !outside && !addressFocus && (
            <button type="button" data-webapp-zoom="" title={`Zoom — reset (${MOD}0)`} onClick={() => void zoomStep(id, 0)} className="relative z-10 shrink-0 rounded px-1 text-[11px] text-muted hover:bg-hover">
              {Math.round(zoom * 100)}%
            </button>
          )}
        </div>
        {!narrow && (
          <>
            <button type="button" aria-label="Find in page" title={`Find in page (${MOD}F)`} disabled={!tab} onClick={() => (findOpen ? closeFind() : setFindOpen(true))} className="inline-flex h-7 w-7 items-center justify-center rounded-md text-muted hover:bg-hover disabled:opacity-40">
              ⌕
            </button>
            <button type="button" aria-label="Open in browser" title="Open in browser" disabled={!url} onClick={() => openOutside(url)} className="inline-flex h-7 w-7 items-center justify-center rounded-md text-muted hover:bg-hover disabled:opacity-40">
              ↗
            </button>
          </>
        )}
        <button type="button" aria-label="App menu" aria-haspopup="menu" onClick={(e) => void openMenu(e)} className="inline-flex h-7 w-7 items-center justify-center rounded-md text-muted hover:bg-hover">
          <b.BrowserIcon name="more" />
        </button>
      </div>
      <div data-webapp-theme="" aria-hidden style={{ height: 2, background: theme }} />
      {tab?.agent?.handoff && <HandoffBar tab={tab} answer={(t, done) => b.browserApi().handoffAnswer(t, done)} onAnswered={() => setFocusSeq((n) => n + 1)} />}
      {tab && !elsewhere && isPasskeyNotice(tab.passkey) && <PasskeyBar tab={tab.id} notice={tab.passkey} onAnswered={() => setFocusSeq((n) => n + 1)} />}
      {findOpen && (
        <div data-webapp-find="" className="flex h-9 shrink-0 items-center gap-2 border-b border-line px-2">
          <input
            ref={findInput}
            autoFocus
            aria-label="Find in page"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") runFind(e.shiftKey);
              if (e.key === "Escape") {
                closeFind();
              }
            }}
            className="h-7 w-56 rounded-md border border-line bg-transparent px-2 text-[12.5px] outline-none"
          />
          <Button size="sm" onClick={() => runFind(false)}>Next</Button>
          <Button size="sm" onClick={closeFind}>Close</Button>
        </div>
      )}
      <div data-webapp-surface={id} className="relative min-h-0 flex-1" style={{ background: app?.backgroundColor ?? "#ffffff" }}>
        {tab?.loading && <div aria-hidden className="absolute inset-x-0 top-0 z-10 h-0.5 animate-pulse bg-accent" />}
        <div ref={surface} className="absolute inset-0">
          {/* Under the native page, so that it shows only while the page is hidden. */}
          {cover && <img data-page-cover={tab!.id} src={`data:image/jpeg;base64,${cover}`} alt="" draggable={false} className="pointer-events-none absolute inset-0 h-full w-full select-none object-cover object-left-top" />}
        </div>
        {tab && !elsewhere && tab.dialog ? <b.PageDialog tab={tab} visible={visible} onPageFocus={() => setFocusSeq((n) => n + 1)} /> : null}
        {elsewhere ? (
          <Placeholder title={`Open in ${owner}`} text={`${label} runs as one page; it is shown in ${owner}.`} action="Show here" onAction={showHere} />
        ) : openError ? (
          <Placeholder title={`Couldn't open ${label}`} text={openError} action="Try again" onAction={() => { setOpenError(null); setTabId(null); setRetry((n) => n + 1); }} />
        ) : !tab ? (
          <div className="flex h-full items-center justify-center"><Spinner /></div>
        ) : tab.crashed ? (
          <Placeholder title={`${app?.label ?? "The app"} stopped working`} action="Reload" onAction={() => go("reload")} />
        ) : failed ? (
          <b.ErrorPanel tab={tab} title={`Couldn't open ${label}`} onRetry={() => go("reload")} />
        ) : !native ? (
          <Placeholder title={app?.label ?? url} text={`${url} — Browser preview — the desktop app shows the site here, in the app's own window and storage.`} />
        ) : null}
      </div>
      {menu.node}
    </div>
  );
}

function Placeholder({ title, text, action, onAction }: { title: string; text?: string; action?: string; onAction?: () => void }) {
  return (
    <div className="absolute inset-0 flex items-center justify-center bg-app p-6">
      <div className="max-w-md text-center">
        <h2 className="mb-2 text-[15px] font-semibold text-fg">{title}</h2>
        {text && <p className="mb-4 text-[13px] text-muted">{text}</p>}
        {action && <Button variant="primary" onClick={onAction}>{action}</Button>}
      </div>
    </div>
  );
}
