/** A row of a settings section: a title, an optional hint under it, and its control on the right. */
import type { ReactNode } from "react";

export function SettingsRow({ title, hint, children, id }: { title: string; hint?: ReactNode; children?: ReactNode; id?: string }) {
  return (
    // In a narrow view the control moves under the text instead of squeezing it into a sliver.
    <div data-settings-row={id ?? title} className="flex flex-wrap items-start justify-between gap-x-6 gap-y-2 border-b border-line py-3 last:border-b-0">
      <div className="min-w-[min(14rem,100%)] flex-1 basis-56">
        {title !== "" && <div className="text-[13px] font-medium text-fg">{title}</div>}
        {hint !== undefined && hint !== null && hint !== "" && <div className="mt-0.5 text-xs leading-snug text-muted">{hint}</div>}
      </div>
      {children !== undefined && <div className="flex max-w-full shrink-0 flex-wrap items-center gap-2">{children}</div>}
    </div>
  );
}

/** A group of buttons of which one is chosen. */
export function RadioButtons<T extends string>({ name, value, options, onChange }: { name: string; value: T; options: readonly { value: T; label: string; preview?: ReactNode }[]; onChange: (v: T) => void }) {
  return (
    <div role="radiogroup" aria-label={name} className="flex gap-1 rounded-lg border border-line bg-app p-0.5">
      {options.map((o) => {
        const on = o.value === value;
        return (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={on}
            onClick={() => onChange(o.value)}
            className={`flex flex-col items-center gap-1 rounded-md px-2.5 py-1 text-xs ${on ? "bg-accent text-accent-fg" : "text-muted hover:bg-hover hover:text-fg"}`}
          >
            {o.preview}
            {o.label}
          </button>
        );
      })}
    </div>
  );
}

/** A native select styled like the other controls. */
export function Select<T extends string>({ label, value, options, onChange, disabled }: { label: string; value: T; options: readonly { value: T; label: string }[]; onChange: (v: T) => void; disabled?: boolean }) {
  return (
    <select
      aria-label={label}
      disabled={disabled}
      value={value}
      onChange={(e) => onChange(e.currentTarget.value as T)}
      className="h-7 max-w-full rounded-md border border-line-input/60 bg-app px-2 text-[13px] text-fg outline-none focus:border-accent"
    >
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}
