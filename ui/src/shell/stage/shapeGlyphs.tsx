/**
 * The square symbols of the stage's controls, drawn as small line icons. The embedded faces
 * have none of them, so as text each one sent the engine down the whole font stack to the
 * desktop's fonts at every size it was drawn at, on the first screen too; drawn here they cost
 * no font look-up and look the same on every desktop.
 */
import type { ReactNode } from "react";

/** What each square holds inside its frame. */
const INSIDE: Record<string, ReactNode> = {
  // A grid.
  "▦": <path d="M6.2 2.5v11M9.8 2.5v11M2.5 6.2h11M2.5 9.8h11" />,
  // Rows.
  "▤": <path d="M2.5 6.2h11M2.5 9.8h11" />,
  // Its upper right quarter marked: a window apart.
  "◳": <path d="M8 2.5V8h5.5" />,
  // A filled square.
  "▣": <rect x="5.5" y="5.5" width="5" height="5" fill="currentColor" stroke="none" />,
  // Nothing: the frame alone.
  "□": null,
};

/** `glyph` as an icon of the text's size when it is one of the squares above, else as text. */
export function Glyph({ glyph }: { glyph: string }) {
  if (!Object.hasOwn(INSIDE, glyph)) return <>{glyph}</>;
  return (
    <svg
      width="1em"
      height="1em"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.3"
      aria-hidden
      data-glyph={glyph}
      className="inline-block shrink-0"
    >
      <rect x="2.5" y="2.5" width="11" height="11" rx="1" />
      {INSIDE[glyph]}
    </svg>
  );
}
