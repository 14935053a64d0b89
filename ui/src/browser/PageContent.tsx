/**
 * What the interface draws inside a Browser view's page area when no native page shows
 * there: the start page, the waking placeholder, the load-failure and crash panels (the crash
 * panel over the page's last picture, when there is one), the page's cover and the browser
 * preview's notice.
 */
import { useEffect, useState } from "react";
import { Button } from "../lib/primitives";
import { useSettings } from "../shell/stores/settings";
import { browserApi, hostOf, type DevServer, type SessionSpec, type TabInfo } from "./api";
import { tabTitle, useBrowser, type ViewTab } from "./store";
import { handToAgent } from "../agentconnect";
import { SessionBadge } from "./ColumnPreview";
import { TabIcon } from "./Favicon";
import { sessionDescription, sessionLabel } from "./sessions";
import { answerOfferNow, countOfferDay, offerAnsweredHere, offerDue, offerOf, startOfferNow, useDefaultStatus } from "./defaultOffer";

const mac = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
export const MOD_LABEL = mac ? "⌘" : "Ctrl+";

/** Whether an address points at this machine (a dev server, a local test host). */
export function isLocalUrl(url: string): boolean {
  let host: string;
  try {
    const u = new URL(url);
    if (u.protocol !== "http:" && u.protocol !== "https:") return false;
    host = u.hostname.toLowerCase();
  } catch {
    return false;
  }
  return (
    host === "localhost" ||
    /^127\.\d+\.\d+\.\d+$/.test(host) ||
    host === "[::1]" ||
    host === "0.0.0.0" ||
    host.endsWith(".localhost") ||
    host.endsWith(".test") ||
    host.endsWith(".local")
  );
}

export function failedLoadPrompt(p: { tab: string; url: string; error: string }): string {
  return [
    `The page ${p.url} did not load in the kivo browser (tab ${p.tab}): ${p.error}.`,
    "Find out why it fails — start or fix the server if it is this project's — and check the page with the kivo browser tools until it loads.",
  ].join("\n");
}

// `raised` gives the panel's text a ground of its own, for a panel over a picture of the page.
function Panel({ title, children, actions, raised }: { title: string; children?: React.ReactNode; actions?: React.ReactNode; raised?: boolean }) {
  return (
    <div data-browser-panel="" className="relative flex h-full items-center justify-center p-6">
      <div className={`max-w-lg text-center ${raised ? "rounded-lg border border-line bg-panel px-6 py-4 shadow-lg" : ""}`}>
        <h2 className="mb-2 text-[15px] font-semibold text-fg">{title}</h2>
        <div className="mb-4 text-[13px] text-muted">{children}</div>
        {actions && <div className="flex justify-center gap-2">{actions}</div>}
      </div>
    </div>
  );
}

/** The panel of a page that failed to load; a web app's view names the app instead of the host. */
export function ErrorPanel({ tab, onRetry, title }: { tab: TabInfo; onRetry: () => void; title?: string }) {
  const host = hostOf(tab.url);
  const error = tab.loadError ?? "";
  const local = isLocalUrl(tab.url);
  const hand = () =>
    void handToAgent({ title: "page that failed to load", prompt: failedLoadPrompt({ tab: tab.id, url: tab.url, error }) });
  return (
    <Panel
      title={title ?? `Couldn't open ${host || tab.url}`}
      actions={
        <>
          <Button onClick={onRetry}>Retry</Button>
          {local && <Button onClick={hand}>Hand to agent</Button>}
        </>
      }
    >
      <div data-browser-error-url="" className="mb-1 break-all font-mono text-[12px] text-fg">
        {tab.url}
      </div>
      <div data-browser-error-text="">{error}</div>
    </Panel>
  );
}

/** The last picture of a tab's page, filling the page area: under the native page, so that it shows only while the page is hidden, or under the crash panel. */
export function PageCover({ tab, picture }: { tab: string; picture: string }) {
  return (
    <img
      data-page-cover={tab}
      src={`data:image/jpeg;base64,${picture}`}
      alt=""
      draggable={false}
      className="pointer-events-none absolute inset-0 h-full w-full select-none object-cover object-left-top"
    />
  );
}

/** The panel of a page whose web process ended, over the page's last picture when there is one. */
export function CrashPanel({ tab, cover, onReload }: { tab: TabInfo; cover?: string; onReload: () => void }) {
  const panel = (
    <Panel title="The page crashed" raised={!!cover} actions={<Button onClick={onReload}>Reload</Button>}>
      {tab.title}
    </Panel>
  );
  if (!cover) return panel;
  return (
    <div className="relative h-full">
      <PageCover tab={tab.id} picture={cover} />
      {panel}
    </div>
  );
}

export function PreviewPanel({ url }: { url: string }) {
  return (
    <Panel title={url} actions={<Button onClick={() => window.open(url, "_blank", "noopener")}>Open in this browser</Button>}>
      Browser preview — the desktop app shows the page here (native webview).
    </Panel>
  );
}

export function Placeholder({ title, waking, picture }: { title: string; waking: boolean; picture?: string }) {
  return (
    <div data-browser-placeholder="" className="relative flex h-full items-center justify-center">
      {picture && (
        <img
          data-placeholder-picture=""
          src={`data:image/jpeg;base64,${picture}`}
          alt=""
          draggable={false}
          className="pointer-events-none absolute inset-0 h-full w-full select-none object-cover object-left-top opacity-40"
        />
      )}
      <span className="relative flex items-center gap-2 rounded-full bg-hover px-3 py-1 text-[12px] text-muted">
        {waking && <span aria-hidden className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" />}
        {waking ? `Waking ${title}…` : `Restoring ${title}…`}
      </span>
    </div>
  );
}

/** A link's host and the rest after it; an address without a host (about:blank, file:, mailto:) reads whole. */
export function hostAndPath(url: string): { host: string; rest: string } {
  try {
    const u = new URL(url);
    if (!u.host) return { host: url, rest: "" };
    return { host: u.host, rest: (u.pathname === "/" ? "" : u.pathname) + u.search };
  } catch {
    return { host: url, rest: "" };
  }
}

/** The offer to become the default browser, once it is due; answered at most once per window. */
function DefaultOffer({ browser }: { browser: unknown }) {
  const { status, busy, loaded, make } = useDefaultStatus();
  const [answered, setAnswered] = useState(offerAnsweredHere());
  if (answered || !loaded || !status?.supported || status.isDefault || !offerDue(offerOf(browser))) return null;
  const answer = (a: "made" | "later" | "never") => {
    answerOfferNow(a);
    setAnswered(true);
  };
  return (
    <section data-browser-offer="" className="relative mb-6 rounded-lg border border-line p-4">
      <button type="button" aria-label="Not now" onClick={() => answer("later")} className="absolute right-2 top-2 rounded px-1 text-faint hover:bg-hover">
        ✕
      </button>
      <h2 className="text-[14px] font-semibold">Open links from other apps in kivo?</h2>
      <p className="mb-3 mt-1 text-[13px] text-muted">{`Links from mail, chat and documents would open here, in your workspace's profile. Now: ${status.current || "another browser"}.`}</p>
      <div className="flex gap-2">
        <Button variant="primary" disabled={busy} onClick={() => void make().then((ok) => ok && answer("made"))}>
          Make default
        </Button>
        <Button title="You can make kivo the default any time in Settings › Default apps" onClick={() => answer("later")}>
          Not now
        </Button>
        <Button onClick={() => answer("never")}>Don't ask again</Button>
      </div>
    </section>
  );
}

export function StartPage({ open, onSetup, session }: { open: (input: string) => void; onSetup: () => void; session?: SessionSpec | null }) {
  const [servers, setServers] = useState<DevServer[]>([]);
  const [recent, setRecent] = useState<{ url: string; source: string }[]>([]);
  const loaded = useSettings((s) => s.loaded);
  const browser = useSettings((s) => s.settings.browser) as Record<string, unknown> | undefined;
  const update = useSettings((s) => s.update);
  const profiles = useBrowser((s) => s.profiles);
  useEffect(() => {
    if (loaded) countOfferDay();
  }, [loaded]);
  useEffect(() => {
    const api = browserApi();
    if (!api.native) return;
    let live = true;
    void api.devServers().then((d) => live && setServers(d), () => undefined);
    void api.recentLinks().then((r) => live && setRecent([...r].reverse()), () => undefined);
    return () => {
      live = false;
    };
  }, []);
  const setup = browser?.setup;
  return (
    <div data-browser-start="" className="h-full overflow-auto">
      <div className="mx-auto max-w-[600px] px-6 py-8">
        {loaded && setup === undefined && (
          <section data-browser-setup-card="" className="mb-6 rounded-lg border border-line p-4">
            <h2 className="text-[14px] font-semibold">Set up the browser</h2>
            <p className="mb-3 mt-1 text-[13px] text-muted">Search engine, profiles that keep test, work and agent sign-ins apart, and the default browser. About a minute.</p>
            <div className="flex gap-2">
              <Button variant="primary" onClick={onSetup}>
                Set up
              </Button>
              <Button
                onClick={() => {
                  update({ browser: { ...(browser ?? {}), setup: "skipped" } } as never);
                  startOfferNow();
                }}
              >
                Not now
              </Button>
            </div>
          </section>
        )}
        <DefaultOffer browser={browser} />
        {session && (
          <section data-browser-start-session="" className="mb-6 flex items-center gap-3">
            <SessionBadge session={session} profiles={profiles} size="lg" />
            <div className="min-w-0">
              <div className="text-[14px] font-semibold">{sessionLabel(session, profiles)}</div>
              <div className="text-[12px] text-muted">{sessionDescription(session)}</div>
            </div>
          </section>
        )}
        <h2 className="mb-2 text-[12px] font-semibold uppercase tracking-wide text-faint">Dev servers on this machine</h2>
        {servers.length === 0 ? (
          <p className="mb-6 text-[13px] text-muted">No local server answers on the usual ports (3000, 5173, 8080, …).</p>
        ) : (
          <div className="mb-6 grid grid-cols-2 gap-2">
            {servers.map((s) => (
              <button key={s.url} type="button" data-dev-server={s.url} onClick={() => open(s.url)} className="flex items-center gap-2 rounded-md border border-line px-3 py-2 text-left hover:bg-hover">
                <TabIcon url={s.url} session={session} />
                <span className="min-w-0">
                  <span className="block truncate text-[13px] font-medium">{hostOf(s.url)}</span>
                  <span className="block truncate text-[12px] text-muted">{s.title || "Local server"}</span>
                </span>
              </button>
            ))}
          </div>
        )}
        <h2 className="mb-2 text-[12px] font-semibold uppercase tracking-wide text-faint">Recently opened in kivo</h2>
        {recent.length === 0 ? (
          <p className="mb-6 text-[13px] text-muted">Links you open from terminals, files and pull requests show up here.</p>
        ) : (
          <ul className="mb-6">
            {recent.slice(0, 10).map((r, i) => {
              const { host, rest } = hostAndPath(r.url);
              return (
                <li key={`${r.url}-${i}`}>
                  <button type="button" data-recent-link={r.url} onClick={() => open(r.url)} className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-[13px] hover:bg-hover">
                    <TabIcon url={r.url} session={session} />
                    <span className="font-medium">{host}</span>
                    <span className="truncate text-muted">{rest}</span>
                    <span className="flex-1" />
                    <span className="text-[11px] text-faint">{r.source}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        <p data-browser-shortcuts="" className="text-[12px] text-faint">
          {MOD_LABEL}L address · {MOD_LABEL}F find · Ctrl+Tab next tab · {MOD_LABEL}Shift+T reopen closed · {MOD_LABEL}Alt+I Web Inspector
        </p>
      </div>
    </div>
  );
}

export { tabTitle };
export type { ViewTab };
