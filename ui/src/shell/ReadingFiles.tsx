/** The status shown where a project's files are still being read; it appears only when that takes a moment. */
import { useEffect, useState } from "react";

/** The chip waits this long, so a quick listing shows nothing. */
export const READING_CHIP_DELAY_MS = 250;

export function ReadingFilesChip({ name }: { name: string }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => setShown(true), READING_CHIP_DELAY_MS);
    return () => clearTimeout(t);
  }, []);
  if (!shown) return null;
  return (
    <span role="status" data-reading-files="" className="inline-flex items-center gap-1.5 text-muted">
      <span aria-hidden className="h-2.5 w-2.5 animate-spin rounded-full border-2 border-current border-t-transparent" />
      Reading files of {name}…
    </span>
  );
}
