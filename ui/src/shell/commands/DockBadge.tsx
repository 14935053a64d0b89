/** The badge in the corner of a dock button or of the workspace chip: a count, a second count, or a breathing dot. */
import type { Badge } from "../apps/registry";

/** A badge's count as it shows: nothing for no value or 0, "99+" above 99. */
export function badgeText(value: number | string | null | undefined): string | null {
  if (value === null || value === undefined || value === 0 || value === "") return null;
  if (typeof value === "number") return value > 99 ? "99+" : String(value);
  return value;
}

const TONE_CLASS: Record<string, string> = {
  warning: "bg-warning text-warning-fg",
  danger: "bg-danger text-danger-fg",
  info: "bg-info text-info-fg",
  muted: "bg-line-strong text-fg",
  accent: "bg-accent text-accent-fg",
};

/** Drawn inside the button it belongs to, which places it (the button is `relative`). */
export function BadgeView({ badge }: { badge: Pick<Badge, "value" | "tone" | "secondary" | "busy"> }) {
  const main = badgeText(badge.value);
  const tone = badge.tone ?? "accent";
  const secondary = badge.secondary && Number(badge.secondary.value) > 0 ? badge.secondary : null;
  return (
    <>
      {main !== null && (
        <span
          data-badge="main"
          data-tone={tone}
          className={`absolute -top-1 -right-1 min-w-4 rounded-full px-1 text-center text-[9px] leading-4 font-semibold ${TONE_CLASS[tone] ?? TONE_CLASS.accent}`}
        >
          {main}
        </span>
      )}
      {secondary && (
        <span
          data-badge="secondary"
          data-tone={secondary.tone}
          className={`absolute -right-1 -bottom-1 min-w-3.5 rounded-full px-0.5 text-center text-[8px] leading-3.5 ${TONE_CLASS[secondary.tone] ?? TONE_CLASS.accent} ${secondary.tone === "accent" && !secondary.still ? "kivo-breathe" : ""}`}
        >
          {String(secondary.value)}
        </span>
      )}
      {main === null && !secondary && badge.busy && <span data-badge="busy" className="kivo-breathe absolute top-0 right-0 h-1.5 w-1.5 rounded-full bg-accent" />}
    </>
  );
}
