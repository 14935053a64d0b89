/** The search engine chooser: the built-in engines and "Custom…" with its search URL. */
import { useId } from "react";
import { TextInput } from "../lib/primitives";
import { checkTemplate, CUSTOM_ENGINE, SEARCH_ENGINES, type EngineChoice } from "./searchEngines";

/**
 * As a list for the first search and the setup; as the select "Search engine" in settings,
 * where "Not chosen" stands first (not selectable) until an engine is chosen, and the custom
 * field reports when it loses focus (`onCustomBlur`), so a finished address can be written.
 */
export function SearchEngineChooser({ value, onChange, variant = "list", onCustomBlur }: {
  value: EngineChoice;
  onChange: (next: EngineChoice) => void;
  variant?: "list" | "select";
  onCustomBlur?: () => void;
}) {
  const fieldId = useId();
  const rows = [
    ...SEARCH_ENGINES.map((e) => ({ id: e.id, name: e.name, detail: e.host })),
    { id: CUSTOM_ENGINE, name: "Custom…", detail: "any engine with a search URL" },
  ];
  const check = checkTemplate(value.custom);
  // The settings row words its note as a label under the field, without the full stop the
  // dialogs' sentence has.
  const note = check.ok && variant === "select" ? check.message.replace(/\.$/, "") : check.message;
  return (
    <div data-search-engine-chooser className="flex flex-col gap-2">
      {variant === "select" ? (
        <select
          aria-label="Search engine"
          value={value.engine ?? ""}
          onChange={(e) => onChange({ ...value, engine: e.currentTarget.value })}
          className="h-7 max-w-full self-start rounded-md border border-line-input/60 bg-app px-2 text-[13px] text-fg outline-none focus:border-accent"
        >
          {!value.engine && (
            <option value="" disabled>
              Not chosen
            </option>
          )}
          {rows.map((r) => (
            <option key={r.id} value={r.id}>
              {r.name}
            </option>
          ))}
        </select>
      ) : (
      <div role="radiogroup" aria-label="Search engine" className="flex flex-col gap-0.5">
        {rows.map((r) => {
          const on = value.engine === r.id;
          return (
            <button
              key={r.id}
              type="button"
              role="radio"
              aria-checked={on}
              data-engine={r.id}
              onClick={() => onChange({ ...value, engine: r.id })}
              className={`flex items-center justify-between gap-4 rounded-md px-2.5 py-1.5 text-left text-[13px] ${on ? "bg-accent text-accent-fg" : "text-fg hover:bg-hover"}`}
            >
              <span className="font-medium">{r.name}</span>
              <span className={`text-xs ${on ? "text-accent-fg/80" : "text-muted"}`}>{r.detail}</span>
            </button>
          );
        })}
      </div>
      )}
      {value.engine === CUSTOM_ENGINE && (
        <div className="flex flex-col gap-1">
          <label htmlFor={fieldId} className="text-xs font-medium text-fg">
            Search URL
          </label>
          <TextInput
            id={fieldId}
            value={value.custom}
            placeholder="https://search.example/?q=%s"
            spellCheck={false}
            aria-invalid={!check.ok}
            onChange={(e) => onChange({ ...value, custom: e.currentTarget.value })}
            onBlur={onCustomBlur}
          />
          <div data-template-check={check.ok ? "ok" : "bad"} className={`text-xs ${check.ok ? "text-muted" : "text-danger"}`}>
            {note}
          </div>
        </div>
      )}
    </div>
  );
}
