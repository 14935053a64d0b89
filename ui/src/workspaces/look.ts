/** How workspaces look: colour names, text on a workspace colour, shortcut labels. */
import { create } from "zustand";
import { WORKSPACE_COLORS } from "./store";

export const COLOR_NAMES: Record<string, string> = {
  "#19b5b0": "Teal",
  "#a78bfa": "Violet",
  "#f59e0b": "Amber",
  "#60a5fa": "Blue",
  "#f472b6": "Pink",
  "#4ade80": "Green",
  "#fb7185": "Rose",
  "#facc15": "Yellow",
};

export const colorName = (color: string): string => COLOR_NAMES[color.toLowerCase()] ?? color;
export { WORKSPACE_COLORS };

const linear = (channel: number): number => {
  const v = channel / 255;
  return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};

/** Dark or light text, whichever contrasts more with the colour; "#fff" for what is not a "#rrggbb" colour. */
export function textOn(color: string): string {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color.trim());
  if (!m) return "#fff";
  const [r, g, b] = [m[1], m[2], m[3]].map((h) => linear(parseInt(h!, 16))) as [number, number, number];
  const l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return (l + 0.05) / (0.0056 + 0.05) >= 1.05 / (l + 0.05) ? "#111111" : "#ffffff";
}

export function workspaceShortcut(n: number, mac = /Mac|iPhone|iPad/.test(typeof navigator === "undefined" ? "" : navigator.platform)): string {
  return mac ? `⌃⌘${n}` : `Ctrl+Shift+${n}`;
}

export type DialogRequest = { kind: "new"; projects?: string[]; show?: boolean } | { kind: "edit"; id: string };

interface WorkspaceUi {
  menuOpen: boolean;
  dialog: DialogRequest | null;
  setMenuOpen(open: boolean): void;
  openDialog(request: DialogRequest): void;
  closeDialog(): void;
}

export const useWorkspaceUi = create<WorkspaceUi>()((set) => ({
  menuOpen: false,
  dialog: null,
  setMenuOpen: (menuOpen) => set({ menuOpen }),
  // Opening a dialog closes the menu.
  openDialog: (dialog) => set({ dialog, menuOpen: false }),
  closeDialog: () => set({ dialog: null }),
}));
