/** The theme store: applies the colour scheme chosen in the settings to the page and the native window. */
import { create } from "zustand";
import { inDesktopShell, loadShellWindow } from "../../native";

export type ThemePref = "system" | "light" | "dark";
export type ResolvedTheme = "light" | "dark";

interface ThemeState {
  pref: ThemePref;
  resolved: ResolvedTheme;
  setPref: (pref: ThemePref) => void;
}

function systemTheme(): ResolvedTheme {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return "dark";
  try {
    const q = window.matchMedia("(prefers-color-scheme: light)");
    return q.matches ? "light" : "dark";
  } catch {
    return "dark";
  }
}

function shownTheme(): string | undefined {
  return typeof document === "undefined" ? undefined : document.documentElement.dataset.theme;
}

function apply(pref: ThemePref, resolved: ResolvedTheme): void {
  if (typeof document === "undefined") return;
  const el = document.documentElement;
  el.dataset.theme = resolved;
  el.style.colorScheme = resolved;
  if (inDesktopShell) {
    // The native window follows so its title bar and menus match the page.
    loadShellWindow()
      .then((w) => w.setTheme(pref === "system" ? null : resolved))
      .catch(() => {});
  }
}

export const useTheme = create<ThemeState>()((set, get) => ({
  pref: "system",
  resolved: systemTheme(),
  setPref(pref) {
    const resolved = pref === "system" ? systemTheme() : pref;
    const cur = get();
    if (cur.pref === pref && cur.resolved === resolved && shownTheme() === resolved) return;
    set({ pref, resolved });
    apply(pref, resolved);
  },
}));

let systemWatch = false;

/** Applies the system-resolved theme before any settings are read, and follows system changes. */
export function initTheme(): void {
  const { pref, resolved } = useTheme.getState();
  if (shownTheme() !== resolved) {
    document.documentElement.dataset.theme = resolved;
    document.documentElement.style.colorScheme = resolved;
  }
  if (systemWatch || typeof window.matchMedia !== "function") return;
  systemWatch = true;
  try {
    window.matchMedia("(prefers-color-scheme: light)").addEventListener("change", () => {
      if (useTheme.getState().pref === "system") {
        const next = systemTheme();
        useTheme.setState({ resolved: next });
        apply("system", next);
      }
    });
  } catch {
    // Pages without media queries keep the first resolution.
  }
  void pref;
}

/** The colour of a style token as "#rrggbb"; "#000000" when it is not three channel numbers. */
export function tokenColor(name: string): string {
  if (typeof document === "undefined") return "#000000";
  const raw = getComputedStyle(document.documentElement).getPropertyValue(name.startsWith("--") ? name : `--${name}`);
  const parts = raw.trim().split(/\s+/);
  if (parts.length !== 3) return "#000000";
  const nums = parts.map(Number);
  if (nums.some((n) => !Number.isFinite(n))) return "#000000";
  return "#" + nums.map((n) => Math.max(0, Math.min(255, Math.round(n))).toString(16).padStart(2, "0")).join("");
}
