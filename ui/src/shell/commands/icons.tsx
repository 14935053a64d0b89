/** Small line icons for the dock, drawn on a 24-unit grid with round caps. */
import type { ComponentType, ReactNode } from "react";

const PATHS: Record<string, ReactNode> = {
  "layout-dashboard": (
    <>
      <rect x="3" y="3" width="7" height="9" rx="1" />
      <rect x="14" y="3" width="7" height="5" rx="1" />
      <rect x="14" y="12" width="7" height="9" rx="1" />
      <rect x="3" y="16" width="7" height="5" rx="1" />
    </>
  ),
  "folder-tree": (
    <>
      <path d="M4 4v12a2 2 0 0 0 2 2h3" />
      <path d="M4 9h5" />
      <rect x="11" y="6" width="10" height="6" rx="1" />
      <rect x="11" y="15" width="10" height="6" rx="1" />
    </>
  ),
  "git-branch": (
    <>
      <circle cx="6" cy="5" r="2" />
      <circle cx="6" cy="19" r="2" />
      <circle cx="18" cy="7" r="2" />
      <path d="M6 7v10" />
      <path d="M18 9a6 6 0 0 1-6 6H8" />
    </>
  ),
  "square-terminal": (
    <>
      <rect x="3" y="3" width="18" height="18" rx="2" />
      <path d="m7 10 3 3-3 3" />
      <path d="M12 16h5" />
    </>
  ),
  "git-pull-request": (
    <>
      <circle cx="6" cy="6" r="2" />
      <circle cx="6" cy="18" r="2" />
      <circle cx="18" cy="18" r="2" />
      <path d="M6 8v8" />
      <path d="M18 16V9a3 3 0 0 0-3-3h-4" />
      <path d="m13 3-3 3 3 3" />
    </>
  ),
  mic: (
    <>
      <rect x="9" y="3" width="6" height="11" rx="3" />
      <path d="M5 11a7 7 0 0 0 14 0" />
      <path d="M12 18v3" />
    </>
  ),
  globe: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M3 12h18" />
      <path d="M12 3a14 14 0 0 1 0 18a14 14 0 0 1 0-18" />
    </>
  ),
  activity: <path d="M3 12h4l3-8 4 16 3-8h4" />,
  bug: (
    <>
      <rect x="7" y="8" width="10" height="12" rx="5" />
      <path d="M12 8v12M9 5l1.5 2M15 5l-1.5 2M3 13h4M17 13h4M4 8l3 2M20 8l-3 2M4 19l3-2M20 19l-3-2" />
    </>
  ),
  settings: (
    <>
      <circle cx="12" cy="12" r="3" />
      <path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1 7 17M17 7l2.1-2.1" />
    </>
  ),
  ellipsis: (
    <>
      <circle cx="5" cy="12" r="1" />
      <circle cx="12" cy="12" r="1" />
      <circle cx="19" cy="12" r="1" />
    </>
  ),
  plus: <path d="M12 5v14M5 12h14" />,
  layers: (
    <>
      <path d="m12 3 9 5-9 5-9-5 9-5Z" />
      <path d="m3 13 9 5 9-5" />
    </>
  ),
  "folder-minus": (
    <>
      <path d="M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.7-.9l-.8-1.2A2 2 0 0 0 7.9 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2Z" />
      <path d="M9 13h6" />
    </>
  ),
  x: <path d="M18 6 6 18M6 6l12 12" />,
  "eye-off": (
    <>
      <path d="M3 3l18 18" />
      <path d="M10.6 6.1A9.7 9.7 0 0 1 12 6c5 0 8.5 4.5 9 6a12 12 0 0 1-2.6 3.6M6.6 6.6A12 12 0 0 0 3 12c.5 1.5 4 6 9 6a9.6 9.6 0 0 0 4.3-1" />
    </>
  ),
};

/** Whether the set draws an icon of this name (else `DockIcon` shows a letter). */
export function hasDockIcon(name: string | undefined): boolean {
  return name !== undefined && name in PATHS;
}

export function DockIcon({ name, size = 18, fallback }: { name?: string | undefined; size?: number; fallback?: string }) {
  const paths = name ? PATHS[name] : undefined;
  if (!paths) {
    const letter = (fallback ?? "?").match(/[\p{L}\p{N}]/u)?.[0]?.toUpperCase() ?? "?";
    return (
      <span aria-hidden className="flex items-center justify-center font-semibold" style={{ width: size, height: size, fontSize: size * 0.7 }}>
        {letter}
      </span>
    );
  }
  return (
    <svg aria-hidden data-icon={name} width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.75" strokeLinecap="round" strokeLinejoin="round">
      {paths}
    </svg>
  );
}

/** A menu row's icon drawn from this set, at the menu's size. */
export function namedIcon(name: string): ComponentType<{ size?: number }> {
  return ({ size = 14 }) => DockIcon({ name, size });
}

// The icons of the project workspace rows, wherever a project's menu lists them.
export const PlusIcon = namedIcon("plus");
export const LayersIcon = namedIcon("layers");
export const FolderMinusIcon = namedIcon("folder-minus");
export const CloseIcon = namedIcon("x");
