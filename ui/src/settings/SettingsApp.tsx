/** The settings app: the list of sections on the left, the chosen section on the right. */
import { lazy, Suspense, useEffect, useMemo, useRef, type ComponentType } from "react";
import { Spinner } from "../lib/primitives";
import { DockIcon } from "../shell/commands/icons";
import { settingsSectionLoader } from "../shell/settingsSections";
import { AppColumns, useAppColumn } from "../shell/stage/AppColumns";
import { useUi, type SettingsSection } from "../shell/stores/ui";
import { DockSection } from "./components/DockSection";
import { GeneralSection } from "./components/GeneralSection";
import { ProjectsSection } from "./components/ProjectsSection";
import { ShortcutsSection } from "./components/ShortcutsSection";
import { sectionToShow, shownSections } from "./sections";

const lazyByLoader = new Map<SettingsSection, ComponentType>();
function loaded(id: SettingsSection): ComponentType | null {
  const loader = settingsSectionLoader(id);
  if (!loader) return null;
  let c = lazyByLoader.get(id);
  if (!c) lazyByLoader.set(id, (c = lazy(loader)));
  return c;
}

// Section marks the dock's icon set does not have.
const OWN_ICONS: Record<string, string[]> = {
  "app-window": ["M4 4h16a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z", "M2 9h20", "M6 6.5h.01", "M9 6.5h.01"],
  bot: ["M12 8V4H8", "M6 8h12a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2v-8a2 2 0 0 1 2-2z", "M2 14h2", "M20 14h2", "M9 13v2", "M15 13v2"],
  download: ["M12 3v13", "m7 11 5 5 5-5", "M5 21h14"],
  keyboard: ["M3 6h18v12H3z", "M7 10h.01", "M11 10h.01", "M15 10h.01", "M7 14h10"],
};

function SectionIcon({ name, label }: { name: string; label: string }) {
  const own = OWN_ICONS[name];
  if (!own) return <DockIcon name={name} size={15} fallback={label} />;
  return (
    <svg width={15} height={15} viewBox="0 0 24 24" aria-hidden fill="none" stroke="currentColor" strokeWidth={1.75} strokeLinecap="round" strokeLinejoin="round">
      {own.map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}

function SectionNav({ current, go }: { current: SettingsSection; go: (id: SettingsSection) => void }) {
  return (
    <nav aria-label="Settings sections" className="flex flex-col gap-0.5 overflow-y-auto p-2">
      {shownSections().map((s) => {
        const on = s.id === current;
        return (
          <button
            key={s.id}
            type="button"
            data-settings-section={s.id}
            aria-current={on ? "page" : undefined}
            onClick={() => go(s.id)}
            className={`flex h-8 items-center gap-2 rounded-md px-2 text-left text-[13px] ${on ? "bg-accent/15 font-medium text-fg" : "text-muted hover:bg-hover hover:text-fg"}`}
          >
            <SectionIcon name={s.icon} label={s.label} />
            <span className="truncate">{s.label}</span>
          </button>
        );
      })}
    </nav>
  );
}

// The last request to take the keyboard that a Settings view answered.
let keysTaken = 0;

export default function SettingsApp({ viewId, visible }: { viewId: string; visible: boolean }) {
  const wanted = useUi((s) => s.settingsSection);
  const root = useRef<HTMLDivElement>(null);
  // Opened from the dock (or with nothing focused), Settings takes the keyboard from the dock's
  // button, as the Browser does: left there, Escape and the section keys would reach the button
  // instead. Closing the panel gives the keyboard back to where it was before. A view opened for
  // the first time mounts visible: that counts as being shown.
  const wasVisible = useRef(false);
  useEffect(() => {
    const shown = visible && !wasVisible.current;
    wasVisible.current = visible;
    if (!shown) return;
    const at = document.activeElement;
    if (at && at !== document.body && !at.closest("[data-dock]")) return;
    root.current?.querySelector<HTMLElement>('[aria-current="page"], button')?.focus({ preventScroll: true });
  }, [visible]);
  // Asked to take the keyboard (opened from a menu of the view it covers): once the menu has
  // given the keys back to its button, the current section's entry takes them.
  const keysAsked = useUi((s) => s.settingsKeys);
  useEffect(() => {
    if (keysAsked <= keysTaken) return;
    keysTaken = keysAsked;
    const timer = window.setTimeout(() => (root.current?.querySelector<HTMLElement>('[aria-current="page"]') ?? root.current?.querySelector<HTMLElement>("button"))?.focus({ preventScroll: true }), 0);
    return () => window.clearTimeout(timer);
  }, [keysAsked]);
  const current = sectionToShow(wanted);
  const col = useAppColumn("settings");
  const go = (id: SettingsSection) => {
    useUi.getState().setSettingsSection(id);
    if (col.drawer) col.setDrawer(false);
  };
  const Embedded = useMemo(() => loaded(current), [current]);
  let body;
  switch (current) {
    case "general":
      body = <GeneralSection />;
      break;
    case "dock":
      body = <DockSection go={go} />;
      break;
    case "projects":
      body = <ProjectsSection />;
      break;
    case "shortcuts":
      body = <ShortcutsSection />;
      break;
    default:
      body = Embedded ? (
        <Suspense fallback={<Spinner />}>
          <Embedded />
        </Suspense>
      ) : (
        <GeneralSection />
      );
  }
  return (
    <div ref={root} data-settings-app="" data-view={viewId} data-settings-current={current} className="flex h-full min-h-0 flex-col bg-app">
      <header className="flex h-9 shrink-0 items-center gap-2 border-b border-line px-3 text-[13px] font-semibold text-fg">
        {!col.docked && col.spec && (
          <button type="button" aria-label="Settings sections" onClick={col.toggle} className="flex h-6 w-6 items-center justify-center rounded-md text-muted hover:bg-hover hover:text-fg">
            <DockIcon name="settings" size={15} fallback="S" />
          </button>
        )}
        {(col.docked || !col.spec) && <DockIcon name="settings" size={15} fallback="S" />}
        <span>Settings</span>
      </header>
      <div className="flex min-h-0 flex-1">
        <AppColumns app="settings" column={<SectionNav current={current} go={go} />}>
          <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
            {body}
          </div>
        </AppColumns>
      </div>
    </div>
  );
}
