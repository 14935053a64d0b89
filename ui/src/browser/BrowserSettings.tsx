/**
 * The settings app's "Browser & links" section: link handling, the search engine, history,
 * privacy, bookmarks, profiles, site permissions, guest and clean sessions, memory,
 * extensions and what agents may use. It writes the "links" and "browser" keys of the
 * settings (always the whole object, the change applied) and manages profiles, permissions
 * and extensions through the browser's commands, read fresh from there.
 */
import { useEffect, useState } from "react";
import { Button, Switch } from "../lib/primitives";
import { SettingsRow } from "../lib/SettingsRow";
import { linkSettings, setLinkSettings, type LinkSettings } from "../shell/links/links";
import { useSettings } from "../shell/stores/settings";
import { inDesktopShell, invokeCommand, loadShellEvents } from "../native";
import { startBrowserBackground } from "./background";
import { openBookmarkManager } from "./BookmarkScreens";
import { bookmarksBarOn } from "./BookmarksBar";
import { browserObject, Heading, Select, useBrowserPrefs, withGroup } from "./settingsParts";
import { BlockingRows, ExtensionRows, ProfileRows, SitePermissionRows } from "./BrowserSettingsRows";
import { DefaultBrowserRow } from "./DefaultBrowserRow";
import { MemoryPanel } from "./MemoryPanel";
import { BUDGET_CHOICES, IDLE_CHOICES, autoBudget, formatBytes, memoryPrefsOf, sleepAfterOf, splitSites, useMemory } from "./memory";
import { SearchEngineChooser } from "./SearchEngineChooser";
import { openBrowserSetup } from "./BrowserSetup";
import { CleanTabsRow, ClearHistoryRow, KeywordRows, WorkspaceProfileRows } from "./BrowserSettingsMore";
import { useBrowser } from "./store";
import { choicePatch, CUSTOM_ENGINE, checkTemplate, engineChoice, SEARCH_ENGINES, type EngineChoice } from "./searchEngines";

const MOD = typeof navigator !== "undefined" && /Mac/.test(navigator.platform) ? "⌘" : "Ctrl+";

export default function BrowserSettings() {
  useEffect(() => void startBrowserBackground(), []);
  return (
    <div data-settings-section-body="browser">
      <Heading>Browser</Heading>
      <SettingsRow id="browser-setup" title="Browser setup" hint="Search engine, profile suggestions for how you work, default browser. Nothing changes until you confirm a step.">
        <Button size="sm" onClick={() => void openBrowserSetup()}>
          Run setup again
        </Button>
      </SettingsRow>
      <DefaultBrowserRow />
      <LinkRows />
      <SearchRows />
      <HistoryRows />
      <BlockingRows />
      <BookmarkRows />
      <ProfileRows />
      <WorkspaceProfileRows />
      <SitePermissionRows />
      <GuestRows />
      <MemoryRows />
      <ExtensionRows />
      <AgentSharing />
    </div>
  );
}

function LinkRows() {
  // Read fresh from the links store each render: "Open links in" changes only its own key.
  useSettings((st) => st.settings.links);
  const links = linkSettings();
  const set = (patch: Partial<LinkSettings>) => setLinkSettings(patch);
  return (
    <div data-settings-links="">
      <Heading>Links</Heading>
      <p className="mb-1 text-xs text-muted">
        Same everywhere — terminals, files, Markdown, pull requests, PDFs, boards: click opens ({MOD}click in terminals), add Shift for the other browser, add Alt to copy; right-click for all choices.
      </p>
      <SettingsRow id="links-open" title="Open links in" hint="Where a link opens on a plain click.">
        <Select label="Open links in" value={links.openIn} options={[{ value: "builtin", label: "kivo browser" }, { value: "system", label: "System browser" }]} onChange={(v) => set({ openIn: v })} />
      </SettingsRow>
      <SettingsRow id="links-dev" title="Dev server links" hint="localhost, 127.0.0.1, *.localhost and *.test — e.g. the URL your dev server prints in a terminal.">
        <Select
          label="Dev server links"
          value={links.localhostIn}
          options={[
            { value: "same", label: "Like other links" },
            { value: "builtin", label: "Always kivo browser" },
            { value: "system", label: "Always system browser" },
          ]}
          onChange={(v) => set({ localhostIn: v })}
        />
      </SettingsRow>
      <SettingsRow
        id="links-apps"
        title="Open links in kivo apps"
        hint="A pull request link opens in Pull Requests; a link inside an installed web app (GitHub, Linear, Jira…) opens in that app. Shift-click or right-click still opens it in a browser."
      >
        <Switch checked={links.useApps} label="Open links in kivo apps" onChange={(on) => set({ useApps: on })} />
      </SettingsRow>
    </div>
  );
}

function SearchRows() {
  const browser = useSettings((st) => st.settings.browser);
  const update = useSettings((st) => st.update);
  const stored = engineChoice(browser);
  // The custom template is kept while it is typed and stored once it is usable.
  const [choice, setChoice] = useState<EngineChoice>(stored);
  // Only a change of the stored engine or template replaces what is on screen: other browser
  // settings written meanwhile (the browser's background writes its own at start) would
  // otherwise take back an engine chosen but not yet stored, with the address being typed.
  // Taken up while rendering, not in an effect: an effect of the first render runs after the
  // section is on screen, and on a busy machine a choice made in between was taken back by it.
  const storedKey = `${stored.engine ?? ""}\n${stored.custom}`;
  const [seenKey, setSeenKey] = useState(storedKey);
  if (seenKey !== storedKey) {
    setSeenKey(storedKey);
    setChoice((c) => (c.engine === CUSTOM_ENGINE && stored.engine === CUSTOM_ENGINE ? c : stored));
  }
  // An engine is written when chosen; a custom address when chosen and when its field loses
  // focus, and only once it is usable.
  const write = (next: EngineChoice) => {
    if (next.engine && (next.engine !== CUSTOM_ENGINE || checkTemplate(next.custom).ok))
      update({ browser: withGroup("search", browserObject(browser), choicePatch(browser, next).browser as Record<string, unknown>) } as never);
  };
  const change = (next: EngineChoice) => {
    const chosen = next.engine !== choice.engine;
    setChoice(next);
    if (chosen) write(next);
  };
  return (
    <div data-settings-search="">
      <Heading>Search engine</Heading>
      <SettingsRow id="search-with" title="Search with" hint="Used when the address bar gets words instead of an address. Not chosen yet: kivo asks on your first search.">
        <SearchEngineChooser value={choice} onChange={change} variant="select" onCustomBlur={() => write(choice)} />
      </SettingsRow>
      <KeywordRows />
    </div>
  );
}

function HistoryRows() {
  const [b, patch] = useBrowserPrefs();
  const engine = SEARCH_ENGINES.find((e) => e.id === b.searchEngine);
  const offers = !!engine?.suggest;
  return (
    <div data-settings-history="">
      <Heading>History and suggestions</Heading>
      <SettingsRow
        id="history-save"
        title="Save browsing history"
        hint={`Pages you visit in a profile, for ${MOD}Y and the address bar's suggestions — kept on this computer, 90 days. Clean, guest and web app tabs are never kept.`}
      >
        <Switch checked={b.saveHistory !== false} label="Save browsing history" onChange={(on) => patch({ saveHistory: on })} />
      </SettingsRow>
      <SettingsRow
        id="history-suggest"
        title={`Search suggestions${engine ? ` from ${engine.name}` : ""}`}
        hint={offers ? "What you type in the address bar is sent to the search engine as you type (never from a clean tab)." : "Your search engine has no suggestions kivo can ask for."}
      >
        <Switch checked={b.searchSuggest === true && offers} disabled={!offers} label="Search suggestions" onChange={(on) => patch({ searchSuggest: on })} />
      </SettingsRow>
      <ClearHistoryRow />
    </div>
  );
}

function BookmarkRows() {
  const [b, patch] = useBrowserPrefs();
  return (
    <div data-settings-bookmarks="">
      <Heading>Bookmarks</Heading>
      <SettingsRow id="bookmarks-bar" title="Show the bookmarks bar" hint={`Under the address bar once it has a bookmark (${MOD}Shift+B). ${MOD}D bookmarks the page.`}>
        <Switch checked={bookmarksBarOn(b.bookmarksBar)} label="Show the bookmarks bar" onChange={(on) => patch({ bookmarksBar: on })} />
      </SettingsRow>
      <SettingsRow
        id="bookmarks-manage"
        title="Manage bookmarks"
        hint="Folders, search, rename, reorder (Ctrl+Alt+Shift+B in a Browser view). Import from Chrome, Arc, Brave, Edge, Firefox, Safari or a bookmarks file; export as a bookmarks file any browser imports."
      >
        <button type="button" className="rounded-md border border-line px-2 py-1 text-[13px] hover:bg-hover" onClick={() => openBookmarkManager({ mode: "import" })}>
          Import…
        </button>
        <button type="button" className="rounded-md border border-line px-2 py-1 text-[13px] hover:bg-hover" onClick={() => openBookmarkManager()}>
          Bookmark manager
        </button>
      </SettingsRow>
    </div>
  );
}

function GuestRows() {
  const [b, patch] = useBrowserPrefs("agents");
  return (
    <div data-settings-guest="">
      <Heading>Guest and clean sessions</Heading>
      <SettingsRow
        id="guest-scope"
        title="Guest tabs keep cookies"
        hint="Guest tabs start without your accounts. Per project: cookies stay between guest tabs of the project and reset for another project. Per window: they last until the window closes."
      >
        <Select
          label="Guest tabs keep cookies"
          value={b.guestScope === "window" ? "window" : "project"}
          options={[
            { value: "project", label: "Per project" },
            { value: "window", label: "Per window" },
          ]}
          onChange={(v) => patch({ guestScope: v })}
        />
      </SettingsRow>
      <CleanTabsRow />
    </div>
  );
}

function MemoryRows() {
  const [b, patch] = useBrowserPrefs("memory");
  const prefs = memoryPrefsOf(b);
  const ram = useMemory((s) => s.report?.ram ?? 0);
  const [sites, setSites] = useState(prefs.keepAwakeSites.join("\n"));
  useEffect(() => setSites(memoryPrefsOf(b).keepAwakeSites.join("\n")), [JSON.stringify(b.keepAwakeSites)]); // eslint-disable-line react-hooks/exhaustive-deps
  const idle = sleepAfterOf(prefs);
  const idleValue = idle === null ? "never" : String(idle);
  const idleOptions = IDLE_CHOICES.map((c) => ({ value: c.value === null ? "never" : String(c.value), label: c.label }));
  if (!idleOptions.some((o) => o.value === idleValue)) idleOptions.unshift({ value: idleValue, label: `${idle} minutes` });
  const budgetOptions = BUDGET_CHOICES.map((mb) => ({
    value: mb === null ? "auto" : String(mb),
    label: mb === null ? `Automatic${ram ? ` (≈ ${formatBytes(autoBudget(ram))} on this computer)` : ""}` : formatBytes(mb * 1_048_576),
  }));
  const budgetValue = prefs.tabBudgetMb === null ? "auto" : String(prefs.tabBudgetMb);
  if (!budgetOptions.some((o) => o.value === budgetValue)) budgetOptions.push({ value: budgetValue, label: formatBytes(prefs.tabBudgetMb! * 1_048_576) });
  return (
    <div data-settings-memory="" id="browser-memory">
      <Heading>Memory</Heading>
      <p className="mb-1 text-xs text-muted">
        Hidden tabs can sleep: their page process goes and they open where you left them — same tab, history and scroll. Tabs on screen, playing sound, in a call, with unsent text, downloading or used by an agent in the last 15 minutes never sleep. Web apps keep running.
      </p>
      <SettingsRow
        id="memory-saver"
        title="Memory saver"
        hint="Balanced: tabs sleep when the system runs low on memory, above the memory for tabs, or after they were hidden a long time. Maximum: sooner, with less memory. Off: only when the system is about to run out."
      >
        <Select
          label="Memory saver"
          value={prefs.memorySaver}
          options={[
            { value: "off", label: "Off" },
            { value: "balanced", label: "Balanced" },
            { value: "maximum", label: "Maximum" },
          ]}
          onChange={(v) => patch({ memorySaver: v })}
        />
      </SettingsRow>
      <SettingsRow id="memory-idle" title="Sleep tabs hidden for" hint="A tab you have not looked at for this long goes to sleep.">
        <Select label="Sleep tabs hidden for" value={idleValue} disabled={prefs.memorySaver === "off"} options={idleOptions} onChange={(v) => patch({ sleepAfterMin: v === "never" ? null : Number(v) })} />
      </SettingsRow>
      <SettingsRow
        id="memory-budget"
        title="Memory for tabs"
        hint="When tabs in the background use more, the ones you used least recently sleep. Web apps, tabs on screen and tabs kept awake (sound, unsent text, a dev server…) do not count."
      >
        <Select label="Memory for tabs" value={budgetValue} options={budgetOptions} onChange={(v) => patch({ tabBudgetMb: v === "auto" ? null : Number(v) })} />
      </SettingsRow>
      <SettingsRow id="memory-sites" title="Always keep these sites awake" hint="One site per line; a site covers its subdomains, *.example.com only the subdomains. Also from a tab's menu.">
        <textarea
          aria-label="Always keep these sites awake"
          value={sites}
          rows={3}
          placeholder="mail.example.com"
          spellCheck={false}
          onChange={(e) => setSites(e.currentTarget.value)}
          // Every blur writes the list the field shows, so stored entries it cannot show
          // (blank or not text) go from the file once the user has been in the field.
          onBlur={() => patch({ keepAwakeSites: splitSites(sites) })}
          className="w-64 rounded-md border border-line bg-app px-2 py-1 text-[13px] text-fg"
        />
      </SettingsRow>
      <SettingsRow id="memory-dev" title="Keep dev servers awake" hint="localhost, 127.0.0.1, *.localhost and *.test pages keep their state. Off: they sleep only when the system runs low on memory, and last.">
        <Switch checked={prefs.devServersAwake} label="Keep dev servers awake" onChange={(on) => patch({ devServersAwake: on })} />
      </SettingsRow>
      <SettingsRow id="memory-tooltips" title="Show memory in tab tooltips" hint="Hovering a tab shows what it uses, or that it sleeps.">
        <Switch checked={prefs.memoryInTooltips} label="Show memory in tab tooltips" onChange={(on) => patch({ memoryInTooltips: on })} />
      </SettingsRow>
      <div className="mt-2 rounded-lg border border-line p-3">
        <MemoryPanel />
      </div>
    </div>
  );
}

/** The installed web apps that keep their sign-ins in their own environment, as agent sharing names them. */
function useOwnSessionApps(): { id: string; label: string }[] {
  const [apps, setApps] = useState<{ id: string; label: string }[]>([]);
  useEffect(() => {
    if (!inDesktopShell) return;
    let gone = false;
    let stop: (() => void) | undefined;
    const load = () =>
      void invokeCommand<{ apps?: { id: string; label?: string; name?: string; session?: { kind?: string } }[] }>("webapps_list").then(
        (r) => {
          if (gone) return;
          const own = (r.apps ?? []).filter((a) => a.session?.kind !== "profile");
          setApps(own.map((a) => ({ id: a.id, label: a.label || a.name || a.id })));
        },
        () => undefined,
      );
    load();
    void loadShellEvents()
      .then((ev) =>
        ev.listen("webapps:changed", load).then((unlisten: () => void) => {
          if (gone) unlisten();
          else stop = unlisten;
        }),
      )
      .catch(() => undefined);
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  return apps;
}

/** Agents › which browser profiles and web apps coding agents may see and drive; clean and guest tabs are always theirs. */
function AgentSharing() {
  const [b, patch] = useBrowserPrefs("agents");
  const profiles = useBrowser((s) => s.profiles);
  const apps = useOwnSessionApps();
  const all = b.shareWithAgents !== false;
  const withheld = Array.isArray(b.notSharedWithAgents) ? b.notSharedWithAgents.filter((k): k is string => typeof k === "string") : [];
  const share = (id: string, on: boolean) => patch({ notSharedWithAgents: on ? withheld.filter((k) => k !== id) : [...withheld.filter((k) => k !== id), id] });
  return (
    <div data-settings-agents="">
      <Heading>Agents</Heading>
      <SettingsRow
        id="agents"
        title="Share signed-in profiles and web apps with agents"
        hint="Agents can then work in your accounts (mail, Teams, Jira…) without asking. You see every step in the tab and in Activity, can take over a tab, and can pause all agents. Clean and guest tabs are always open to agents."
      >
        <Switch checked={all} label="Share signed-in profiles and web apps with agents" onChange={(on) => patch({ shareWithAgents: on })} />
      </SettingsRow>
      {all && (profiles.length > 0 || apps.length > 0) && (
        <div data-agents-shared="" className="border-b border-line py-2">
          <div className="text-xs font-medium text-muted">Shared with agents</div>
          {profiles.map((p) => (
            <SettingsRow key={p.id} id={`agents-${p.id}`} title={`${p.name} (profile)`}>
              <Switch checked={!withheld.includes(p.id)} label={`Share ${p.name} (profile) with agents`} onChange={(on) => share(p.id, on)} />
            </SettingsRow>
          ))}
          {apps.map((a) => (
            <SettingsRow key={a.id} id={`agents-app-${a.id}`} title={`${a.label} (web app)`}>
              <Switch checked={!withheld.includes(`app:${a.id}`)} label={`Share ${a.label} (web app) with agents`} onChange={(on) => share(`app:${a.id}`, on)} />
            </SettingsRow>
          ))}
          <div className="text-xs text-muted">A web app that uses a browser profile follows that profile.</div>
        </div>
      )}
      <SettingsRow
        id="agents-reveal"
        title="Show the browser when an agent starts"
        hint="Off: an agent's tab joins your Browser in the background and a notice links to it in Activity — it never switches your view or takes your focus. On: brings it into view, but only when you are not typing elsewhere."
      >
        <Switch checked={b.revealOnAgent === true} label="Show the browser when an agent starts" onChange={(on) => patch({ revealOnAgent: on })} />
      </SettingsRow>
      <p className="mt-2 text-xs text-muted">Agents reach the browser through kivo's agent tools (MCP / CLI): open tabs, read pages, click, type, screenshots, console, links.</p>
    </div>
  );
}
