/** Small pieces the "Browser & links" section is built from: headings, selects, the browser preferences. */
import type { ReactNode } from "react";
import { useSettings } from "../shell/stores/settings";
import { DEFAULT_KEYWORDS } from "./suggest";

export type BrowserPrefs = Record<string, unknown>;

/**
 * Rows whose keys are written together: a change in one of them also writes the others of its
 * group, each as stored or, where unset, as its default, so the readers of the group always
 * find the whole set beside the change. "searchEngine" and "searchCustom" have no default (unset
 * means not chosen) and "sleepAfterMin" none of its own (it follows the memory saver): they are
 * written when they are stored.
 */
export type PrefGroup = "agents" | "memory" | "privacy" | "search";

const GROUP_DEFAULTS: Record<PrefGroup, BrowserPrefs> = {
  agents: { guestScope: "project", shareWithAgents: true, notSharedWithAgents: [], revealOnAgent: false },
  memory: { memorySaver: "balanced", tabBudgetMb: null, keepAwakeSites: [], devServersAwake: false, memoryInTooltips: true },
  privacy: { blockTrackers: true, blockingOffSites: [], blockingOffProfiles: [] },
  search: { searchKeywords: DEFAULT_KEYWORDS },
};

/** The "browser" object to write for `change`: the current object, its group's keys filled in, the change applied. */
export function withGroup(group: PrefGroup | null, b: BrowserPrefs, change: BrowserPrefs): BrowserPrefs {
  const next: BrowserPrefs = { ...b };
  if (group)
    for (const [key, value] of Object.entries(GROUP_DEFAULTS[group])) if (next[key] === undefined) next[key] = structuredClone(value);
  return { ...next, ...change };
}

/** The stored "browser" object, or an empty one when it is not an object. */
export function browserObject(raw: unknown): BrowserPrefs {
  return raw && typeof raw === "object" && !Array.isArray(raw) ? (raw as BrowserPrefs) : {};
}

/** The current "browser" object and a writer that sends the whole object with the change (and the change's group). */
export function useBrowserPrefs(group: PrefGroup | null = null): [BrowserPrefs, (change: BrowserPrefs) => void] {
  const raw = useSettings((st) => st.settings.browser) as unknown;
  const update = useSettings((st) => st.update);
  const b = browserObject(raw);
  return [b, (change) => update({ browser: withGroup(group, b, change) } as never)];
}

export function Heading({ children, id }: { children: ReactNode; id?: string }) {
  return (
    <h2 id={id} data-settings-heading={String(children)} className="mt-6 mb-1 text-sm font-semibold text-fg first:mt-0">
      {children}
    </h2>
  );
}

export function Select<T extends string>({ label, value, options, onChange, disabled }: { label: string; value: T; options: readonly { value: T; label: string; disabled?: boolean }[]; onChange: (v: T) => void; disabled?: boolean }) {
  return (
    <select
      aria-label={label}
      value={value}
      disabled={disabled}
      onChange={(e) => onChange(e.currentTarget.value as T)}
      className="rounded-md border border-line bg-app px-2 py-1 text-[13px] text-fg disabled:opacity-50"
    >
      {options.map((o) => (
        <option key={o.value} value={o.value} disabled={o.disabled}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

