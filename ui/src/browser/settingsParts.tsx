/** Small pieces the "Browser & links" section is built from: headings, selects, the browser preferences. */
import type { ReactNode } from "react";
import { useSettings } from "../shell/stores/settings";

export type BrowserPrefs = Record<string, unknown>;

/** The current "browser" object and a writer that sends the whole object with the change. */
export function useBrowserPrefs(): [BrowserPrefs, (change: BrowserPrefs) => void] {
  const raw = useSettings((st) => st.settings.browser) as unknown;
  const update = useSettings((st) => st.update);
  const b = raw && typeof raw === "object" && !Array.isArray(raw) ? (raw as BrowserPrefs) : {};
  return [b, (change) => update({ browser: { ...b, ...change } } as never)];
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

