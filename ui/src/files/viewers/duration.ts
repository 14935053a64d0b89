/**
 * A media duration as the status line shows it: m:ss, or h:mm:ss from an hour,
 * rounded to whole seconds; an empty text for a value that is no duration.
 */
export function formatDuration(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "";
  const total = Math.round(seconds);
  const s = total % 60;
  const m = Math.floor(total / 60) % 60;
  const h = Math.floor(total / 3600);
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

/** The duration part of a media status line: left out unless it is a positive, finite number of seconds. */
export function durationPart(seconds: number | undefined): string | null {
  return seconds !== undefined && Number.isFinite(seconds) && seconds > 0 ? formatDuration(seconds) : null;
}
