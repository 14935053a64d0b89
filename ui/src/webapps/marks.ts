/** The small marks drawn on web-app icons: the browser profile an app uses, or which of several accounts of one site it is. */
import { profileOf } from "./urls";
import type { WebAppRow } from "./api";

export interface Mark {
  kind: "profile" | "account";
  color: string;
  ink: string;
  text: string;
  hint: string;
}

export interface ProfileLike {
  id: string;
  name: string;
  color?: string;
}

const HUES = [215, 260, 305, 350, 25, 140, 185, 95];

export function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

export function hslHex(h: number, s: number, l: number): string {
  const sat = s / 100;
  const light = l / 100;
  const c = (1 - Math.abs(2 * light - 1)) * sat;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = light - c / 2;
  const [r, g, b] = h < 60 ? [c, x, 0] : h < 120 ? [x, c, 0] : h < 180 ? [0, c, x] : h < 240 ? [0, x, c] : h < 300 ? [x, 0, c] : [c, 0, x];
  const hex = (v: number) => Math.round((v + m) * 255).toString(16).padStart(2, "0");
  return `#${hex(r)}${hex(g)}${hex(b)}`;
}

/** "#111111" or "#ffffff", whichever reads better on the colour. */
export function inkOf(color: string): string {
  const m = /^#([0-9a-f]{6})$/i.exec(color);
  if (!m) return "#fff";
  const lin = (i: number) => {
    const v = parseInt(m[1]!.slice(i, i + 2), 16) / 255;
    return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  };
  const L = 0.2126 * lin(0) + 0.7152 * lin(2) + 0.0722 * lin(4);
  return (L + 0.05) / (0.0056 + 0.05) >= 1.05 / (L + 0.05) ? "#111111" : "#ffffff";
}

export function firstInitial(name: string): string {
  const word = name.split(/[\s\-_.·]+/).find((w) => w.length > 0);
  return word ? word.charAt(0).toUpperCase() : "?";
}

function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return url;
  }
}

/** The mark of an app that signs in with an existing browser profile. */
export function profileMark(p: ProfileLike): Mark {
  const color = p.color ?? "#8b8b8b";
  return { kind: "profile", color, ink: inkOf(color), text: firstInitial(p.name), hint: `Browser profile ${p.name}` };
}

type MarkApp = Pick<WebAppRow, "id" | "startUrl" | "account" | "installedAt" | "session">;

export function computeMarks(apps: readonly MarkApp[], profiles: readonly ProfileLike[]): Record<string, Mark | null> {
  const marks: Record<string, Mark | null> = {};
  const groups = new Map<string, MarkApp[]>();
  for (const a of apps) {
    marks[a.id] = null;
    const profile = profileOf(a);
    if (profile !== null) {
      const p = profiles.find((x) => x.id === profile);
      if (p) {
        marks[a.id] = profileMark(p);
      } else if (profiles.length > 0) {
        marks[a.id] = { kind: "profile", color: "#8b8b8b", ink: "#ffffff", text: "!", hint: "Its browser profile was deleted — choose another in App settings" };
      }
      continue;
    }
    const key = originOf(a.startUrl);
    groups.set(key, [...(groups.get(key) ?? []), a]);
  }
  for (const group of groups.values()) {
    if (group.length < 2) continue;
    const sorted = [...group].sort((x, y) => (x.installedAt ?? 0) - (y.installedAt ?? 0) || (x.id < y.id ? -1 : x.id > y.id ? 1 : 0));
    const initials = sorted.map((a) => (a.account?.trim() ? firstInitial(a.account.trim()) : ""));
    const byInitial = initials.every((i) => i !== "") && new Set(initials).size === initials.length;
    const taken = new Set<number>();
    sorted.forEach((a, i) => {
      let index = fnv1a(a.id) % 8;
      while (taken.has(index) && taken.size < 8) index = (index + 1) % 8;
      taken.add(index);
      const color = hslHex(HUES[index]!, 55, 45);
      const account = a.account?.trim() ?? "";
      marks[a.id] = {
        kind: "account",
        color,
        ink: inkOf(color),
        text: byInitial ? initials[i]! : String(i + 1),
        hint: `Own environment · ${account || `#${i + 1}`}`,
      };
    });
  }
  return marks;
}
