/** The small icons of the files tree's rows: a folder closed or open, and a file by its kind. */
import type { ReactNode } from "react";
// The listing's kinds: dir, canvas, markdown, html, code, image and other.
type Kind = string;

// Each kind of file its own colour, so that boards, notes, pages, code and pictures stand apart
// at a glance; anything else keeps the muted text colour.
const KIND_COLOR: Partial<Record<Kind, string>> = {
  canvas: "#8b5cf6",
  markdown: "#0284c7",
  html: "#ea580c",
  code: "#059669",
  image: "#db2777",
};

const SHEET = <path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8Z M14 3v5h5" />;

const FILE_MARK: Partial<Record<Kind, ReactNode>> = {
  canvas: (
    <>
      <rect x="3" y="3" width="18" height="18" rx="2" />
      <rect x="7" y="7" width="4" height="4" rx="0.5" />
      <rect x="13" y="13" width="4" height="4" rx="0.5" />
      <path d="M11 9h2a2 2 0 0 1 2 2v2" />
    </>
  ),
  markdown: (
    <>
      {SHEET}
      <path d="M8 17v-5l2 2 2-2v5M15 12v5M13.5 15.5 15 17l1.5-1.5" />
    </>
  ),
  html: (
    <>
      {SHEET}
      <path d="m10 12-2 2.5 2 2.5M14 12l2 2.5-2 2.5" />
    </>
  ),
  code: (
    <>
      {SHEET}
      <path d="M10 12c-1 0-1.5.5-1.5 1.2v.6c0 .5-.4.7-.9.7.5 0 .9.2.9.7v.6c0 .7.5 1.2 1.5 1.2M14 12c1 0 1.5.5 1.5 1.2v.6c0 .5.4.7.9.7-.5 0-.9.2-.9.7v.6c0 .7-.5 1.2-1.5 1.2" />
    </>
  ),
  image: (
    <>
      <rect x="3" y="4" width="18" height="16" rx="2" />
      <circle cx="9" cy="9.5" r="1.5" />
      <path d="m21 16-5-5-9 9" />
    </>
  ),
};

function Svg({ name, color, className, size = 14, children }: { name: string; color?: string | undefined; className?: string; size?: number; children: ReactNode }) {
  return (
    <svg
      aria-hidden="true"
      data-icon={name}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.9"
      strokeLinecap="round"
      strokeLinejoin="round"
      className={`shrink-0 ${className ?? ""}`}
      style={color ? { color } : undefined}
    >
      {children}
    </svg>
  );
}

/** A folder's icon, open while its children show. */
export function FolderIcon({ open, size }: { open: boolean; size?: number }) {
  return (
    <Svg name={open ? "folder-open" : "folder"} className="text-muted" size={size}>
      {open ? (
        <path d="M4 19h13.5a2 2 0 0 0 1.9-1.4L21.6 11a1 1 0 0 0-1-1.3H8.2a2 2 0 0 0-1.9 1.4L4 19Zm0 0V6a2 2 0 0 1 2-2h3.6l2 2.5H17a2 2 0 0 1 2 2v1.2" />
      ) : (
        <path d="M4 6a2 2 0 0 1 2-2h3.6l2 2.5H18a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2Z" />
      )}
    </Svg>
  );
}

/** A file's icon in the colour of its kind (or the colour given, as a board card gives its own). */
export function FileKindIcon({ kind, color, size }: { kind: Kind; color?: string; size?: number }) {
  const known = FILE_MARK[kind] !== undefined;
  const ink = color ?? KIND_COLOR[kind];
  return (
    <Svg name={`file-${known ? kind : "other"}`} color={ink} className={ink ? undefined : "text-muted"} size={size}>
      {FILE_MARK[kind] ?? (
        <>
          {SHEET}
          <path d="M9 13h6M9 17h4" />
        </>
      )}
    </Svg>
  );
}
