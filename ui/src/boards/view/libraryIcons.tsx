/** The icons of the Library tab's buttons: each card template its own, files and boards by the kind they create. */
import type { ReactNode } from "react";
import { FileKindIcon } from "../../files";
import { cssColor } from "../doc";
import { fileKind } from "../refs";

const SIZE = 16;

const CARD_MARK: Record<string, ReactNode> = {
  // A note: a sheet with a folded corner and two lines of text.
  note: (
    <>
      <path d="M5 4h14a1 1 0 0 1 1 1v10l-5 5H5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1Z" />
      <path d="M20 15h-4a1 1 0 0 0-1 1v4M8 9h8M8 12.5h5" />
    </>
  ),
  // A checklist: two ticked rows and an open box.
  todo: (
    <>
      <path d="m4 6 1.5 1.5L8.5 4.5M11 6h9M4 12l1.5 1.5 3-3M11 12h9M11 18h9" />
      <rect x="4" y="16.5" width="3.5" height="3.5" rx="0.6" />
    </>
  ),
  // A user story: a person.
  story: (
    <>
      <circle cx="12" cy="8" r="3.5" />
      <path d="M5 20a7 7 0 0 1 14 0" />
    </>
  ),
  // A decision: one path that forks in two.
  decision: (
    <>
      <circle cx="6" cy="5" r="2" />
      <circle cx="18" cy="5" r="2" />
      <circle cx="12" cy="19" r="2" />
      <path d="M6 7v1.5A3.5 3.5 0 0 0 9.5 12h5A3.5 3.5 0 0 0 18 8.5V7M12 12v5" />
    </>
  ),
  // A risk: a warning sign.
  risk: (
    <>
      <path d="M10.3 4.2 2.8 17.5A2 2 0 0 0 4.5 20.5h15a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0Z" />
      <path d="M12 9.5v4M12 17h.01" />
    </>
  ),
  // A flowchart: two boxes joined by an arrow.
  flow: (
    <>
      <rect x="3" y="3" width="7" height="5" rx="1" />
      <rect x="14" y="16" width="7" height="5" rx="1" />
      <path d="M6.5 8v7a3.5 3.5 0 0 0 3.5 3.5h4M11.5 16.5l2.5 2-2.5 2" />
    </>
  ),
};

/** A card template's icon, in the colour of the card it adds (the accent for one without). */
export function CardTemplateIcon({ id, color }: { id: string; color?: string }) {
  const ink = cssColor(color) ?? "rgb(var(--accent))";
  return (
    <svg
      aria-hidden="true"
      data-icon={`template-${CARD_MARK[id] ? id : "note"}`}
      width={SIZE}
      height={SIZE}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.9"
      strokeLinecap="round"
      strokeLinejoin="round"
      className="shrink-0"
      style={{ color: ink }}
    >
      {CARD_MARK[id] ?? CARD_MARK.note}
    </svg>
  );
}

/** A file template's icon: the kind of the file it creates, as the files tree shows it. */
export function FileTemplateIcon({ ext }: { ext: string }) {
  return <FileKindIcon kind={fileKind(`file.${ext}`)} size={SIZE} />;
}

/** A board template's icon: a sub-board. */
export function BoardTemplateIcon() {
  return <FileKindIcon kind="canvas" size={SIZE} />;
}
