/** The "Dock" section: the built-in apps in dock order, moved and shown or hidden from here. */
import { useEffect, useState } from "react";
import { formatShortcut } from "../../lib/shortcut";
import { Switch } from "../../lib/primitives";
import { listApps, subscribeApps, type AppDefinition } from "../../shell/apps/registry";
import { isBuiltin } from "../../shell/commands/Dock";
import { dockOrder, dockOrderCustomised, NEVER_HIDDEN, resetDockOrder, setHiddenInDock, swapInDock } from "../../shell/commands/dockOrder";
import { DockIcon } from "../../shell/commands/icons";
import { useSettings } from "../../shell/stores/settings";
import type { SettingsSection } from "../../shell/stores/ui";

function useApps(): readonly AppDefinition[] {
  const [, bump] = useState(0);
  useEffect(() => subscribeApps(() => bump((n) => n + 1)), []);
  return listApps();
}

function moveButton(id: string, dir: "up" | "down"): HTMLButtonElement | null {
  return document.querySelector<HTMLButtonElement>(`[data-dock-row="${CSS.escape(id)}"] [data-move="${dir}"]`);
}

function Arrow({ dir }: { dir: "up" | "down" }) {
  return (
    <svg width={14} height={14} viewBox="0 0 24 24" aria-hidden fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round">
      {dir === "up" ? <path d="m18 15-6-6-6 6" /> : <path d="m6 9 6 6 6-6" />}
    </svg>
  );
}

export function DockSection({ go }: { go: (section: SettingsSection) => void }) {
  const apps = useApps();
  const order = useSettings((s) => s.settings.dock?.order);
  const hiddenList = useSettings((s) => s.settings.dock?.hidden);
  const hidden = new Set(hiddenList ?? []);
  const builtins = apps.filter(isBuiltin);
  const ids = builtins.map((a) => a.id);
  const full = dockOrder(ids, order);
  const rows = full.map((id) => builtins.find((a) => a.id === id)!);
  const bottoms = apps.filter((a) => a.bottom && a.id !== NEVER_HIDDEN);
  const settingsApp = apps.find((a) => a.id === NEVER_HIDDEN);

  const move = (app: AppDefinition, dir: "up" | "down") => {
    const at = full.indexOf(app.id);
    if (!swapInDock(ids, app.id, dir === "up" ? -1 : 1)) return;
    const to = at + (dir === "up" ? -1 : 1);
    const other = dir === "up" ? "down" : "up";
    // Focus stays on the same button of the moved row, or its other one when this became disabled.
    requestAnimationFrame(() => {
      const edge = dir === "up" ? to === 0 : to === full.length - 1;
      (edge ? moveButton(app.id, other) : moveButton(app.id, dir))?.focus({ preventScroll: true });
    });
  };

  const second = (app: AppDefinition, base: string | null) =>
    [base, hidden.has(app.id) ? "Hidden from the dock" : null, app.shortcut ? formatShortcut(app.shortcut) : null].filter(Boolean).join(" · ");

  return (
    <div data-settings-section-body="dock">
      <div className="flex items-center justify-between gap-4 pb-2">
        <h3 className="text-[13px] font-semibold text-fg">Apps in the dock</h3>
        <button
          type="button"
          disabled={!dockOrderCustomised(ids)}
          onClick={resetDockOrder}
          className="h-7 rounded-md border border-line bg-raised px-2.5 text-[13px] text-fg hover:bg-hover disabled:opacity-40"
        >
          Reset to default order
        </button>
      </div>
      <p className="pb-3 text-xs leading-snug text-muted">
        Drag icons up or down in the dock, or right-click the dock, to change the same list. A hidden app still opens with its shortcut, the command palette and
        the menus (Activity: View › Activity; Send feedback: Help › Send Feedback…). Web apps are ordered per workspace{" "}
        <button type="button" className="text-accent underline" onClick={() => go("webapps")}>
          Settings › Web apps
        </button>
        .
      </p>
      <ol aria-label="Built-in apps in dock order" className="flex flex-col">
        {rows.map((app, i) => (
          <li key={app.id} data-dock-row={app.id} className="flex items-center gap-3 border-b border-line py-2">
            <span className="text-muted">
              <DockIcon name={app.icon} fallback={app.title} />
            </span>
            <div className="min-w-0 flex-1">
              <div className="text-[13px] text-fg">{app.title}</div>
              <div className="text-xs text-muted">{second(app, null)}</div>
            </div>
            <button
              type="button"
              data-move="up"
              aria-label={`Move ${app.title} up`}
              title={`Move ${app.title} up`}
              disabled={i === 0}
              onClick={() => move(app, "up")}
              className="flex h-7 w-7 items-center justify-center rounded-md text-muted hover:bg-hover hover:text-fg disabled:opacity-30"
            >
              <Arrow dir="up" />
            </button>
            <button
              type="button"
              data-move="down"
              aria-label={`Move ${app.title} down`}
              title={`Move ${app.title} down`}
              disabled={i === rows.length - 1}
              onClick={() => move(app, "down")}
              className="flex h-7 w-7 items-center justify-center rounded-md text-muted hover:bg-hover hover:text-fg disabled:opacity-30"
            >
              <Arrow dir="down" />
            </button>
            <Switch label={`Show ${app.title} in the dock`} checked={!hidden.has(app.id)} onChange={(on) => setHiddenInDock(app.id, !on)} />
          </li>
        ))}
      </ol>
      <ul className="flex flex-col">
        {bottoms.map((app) => (
          <li key={app.id} data-dock-row={app.id} className="flex items-center gap-3 border-b border-line py-2">
            <span className="text-muted">
              <DockIcon name={app.icon} fallback={app.title} />
            </span>
            <div className="min-w-0 flex-1">
              <div className="text-[13px] text-fg">{app.title}</div>
              <div className="text-xs text-muted">
                {hidden.has(app.id) ? ["Hidden from the dock", app.shortcut ? formatShortcut(app.shortcut) : null].filter(Boolean).join(" · ") : "At the bottom of the dock"}
              </div>
            </div>
            <Switch label={`Show ${app.title} in the dock`} checked={!hidden.has(app.id)} onChange={(on) => setHiddenInDock(app.id, !on)} />
          </li>
        ))}
        <li data-dock-row={NEVER_HIDDEN} className="flex items-center gap-3 py-2">
          <span className="text-muted">
            <DockIcon name={settingsApp?.icon ?? "settings"} fallback="Settings" />
          </span>
          <div className="min-w-0 flex-1">
            <div className="text-[13px] text-fg">Settings</div>
            <div className="text-xs text-muted">Always in the dock, at the bottom</div>
          </div>
          <Switch label="Settings is always in the dock" checked disabled onChange={() => {}} />
        </li>
      </ul>
    </div>
  );
}
