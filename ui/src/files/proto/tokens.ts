/**
 * Design tokens of a prototype: the CSS custom properties its page and its shared
 * style sheets declare on the root, per theme, with where each value sits in its
 * source so an edit can be written back in place.
 */

export type TokenKind = "color" | "shadow" | "font" | "length" | "other";
export type TokenScope = "base" | "dark" | "light";

export interface Token {
  name: string;
  value: string;
  kind: TokenKind;
  source: string;
  scope: TokenScope;
  start: number;
  end: number;
}

function skipComment(css: string, i: number): number {
  if (css.startsWith("/*", i)) {
    const end = css.indexOf("*/", i + 2);
    return end < 0 ? css.length : end + 2;
  }
  return i;
}

/** The index just after the block that opens at `open` (a "{"). */
function blockEnd(css: string, open: number): number {
  let depth = 0;
  for (let i = open; i < css.length; i++) {
    const j = skipComment(css, i);
    if (j !== i) {
      i = j - 1;
      continue;
    }
    const c = css[i];
    if (c === '"' || c === "'") {
      const close = css.indexOf(c, i + 1);
      i = close < 0 ? css.length : close;
    } else if (c === "{") depth++;
    else if (c === "}" && --depth === 0) return i + 1;
  }
  return css.length;
}

const ROOTISH = /(^|,)\s*(:root|html|:host)(\s*:not\([^)]*\))?\s*(?=,|$)/;

/** The theme a selector list applies to, or null when it is not a root rule. */
export function selectorScope(selector: string, current: TokenScope): TokenScope | null {
  const sel = selector.trim();
  // A theme rule selects the theme itself: one item of the list is the attribute or the class
  // alone (optionally after :root or html), not a rule of something inside it.
  const themed =
    /(?:^|,)\s*(?::root|html)?\s*\[data-(?:theme|color-scheme|mode|bs-theme)\s*=\s*["']?(dark|light)["']?\s*\](?=\s*(?:,|$))/i.exec(sel) ??
    /(?:^|,)\s*(?::root|html)?\.(?:theme-)?(dark|light)(?=\s*(?:,|$))/i.exec(sel);
  if (themed) return themed[1]!.toLowerCase() as TokenScope;
  return ROOTISH.test(sel) ? current : null;
}

/** Tokens of a style sheet, with offsets shifted by `base`. */
export function parseTokens(css: string, source: string, base = 0): Token[] {
  const out: Token[] = [];
  const walk = (from: number, to: number, scope: TokenScope) => {
    let i = from;
    while (i < to) {
      const j = skipComment(css, i);
      if (j !== i) {
        i = j;
        continue;
      }
      const open = css.indexOf("{", i);
      if (open < 0 || open >= to) return;
      const end = Math.min(blockEnd(css, open), to);
      const prelude = css.slice(i, open).replace(/\/\*[\s\S]*?\*\//g, "").trim();
      if (prelude.startsWith("@")) {
        if (/^@media\b/i.test(prelude)) {
          const m = /prefers-color-scheme\s*:\s*(dark|light)/i.exec(prelude);
          if (m) walk(open + 1, end - 1, m[1]!.toLowerCase() as TokenScope);
        }
      } else {
        const s = selectorScope(prelude, scope);
        if (s) {
          const body = css.slice(open + 1, end - 1);
          for (const d of body.matchAll(/(--[A-Za-z0-9_-]+)\s*:\s*([^;{}]*)/g)) {
            const valueStart = open + 1 + d.index! + d[0].length - d[2]!.length;
            const value = d[2]!.trim();
            const lead = d[2]!.length - d[2]!.trimStart().length;
            const start = valueStart + lead;
            out.push({ name: d[1]!, value, kind: tokenKind(d[1]!, value), source, scope: s, start: base + start, end: base + start + value.length });
          }
        }
      }
      i = end;
    }
  };
  walk(0, css.length, "base");
  return out;
}

/** Tokens of a page: the contents of its style elements, or the whole text when it has none. */
export function pageTokens(html: string, source: string): Token[] {
  const out: Token[] = [];
  let found = false;
  for (const m of html.matchAll(/<style\b[^>]*>([\s\S]*?)<\/style\s*>/gi)) {
    found = true;
    const inner = m[1]!;
    out.push(...parseTokens(inner, source, m.index! + m[0].indexOf(">") + 1));
  }
  return found ? out : parseTokens(html, source);
}

export function tokenKind(name: string, value: string): TokenKind {
  const v = value.trim();
  const n = name.toLowerCase();
  // Only the start counts: a value that goes on after its digits ("#0a84ff !important", a
  // trailing comment) is still a colour.
  if (/^#[0-9a-f]{3,8}/i.test(v) || /^(rgba?|hsla?|oklch|oklab|lab|lch|color)\(/i.test(v) || (/(color|bg|fg|accent|border)/.test(n) && /^[a-z-]+$/i.test(v)))
    return "color";
  if (/shadow/.test(n) || /-?\d*\.?\d+px\s+-?\d*\.?\d+px/.test(v)) return "shadow";
  if (/(font|family)/.test(n) && /[a-z]/i.test(v) && !/^\d/.test(v)) return "font";
  if (/^-?\d*\.?\d+(px|rem|em|%|vh|vw|ch|pt)?$/.test(v)) return "length";
  return "other";
}

/** Names in listing order: base names first in order of appearance, then the rest. */
export function listTokens(tokens: Token[], theme: "light" | "dark"): Token[] {
  const names: string[] = [];
  for (const t of tokens) if (t.scope === "base" && !names.includes(t.name)) names.push(t.name);
  for (const t of tokens) if (!names.includes(t.name)) names.push(t.name);
  return names.map((n) => tokens.find((t) => t.name === n && t.scope === theme) ?? tokens.find((t) => t.name === n && t.scope === "base") ?? tokens.find((t) => t.name === n)!);
}

/** The text with every declaration of a name in one scope given a new value, from last to first. */
export function rewriteToken(text: string, tokens: Token[], name: string, scope: TokenScope, value: string): string {
  const clean = value.replace(/[;{}]/g, "").trim();
  let out = text;
  for (const t of tokens.filter((t) => t.name === name && t.scope === scope).sort((a, b) => b.start - a.start)) out = out.slice(0, t.start) + clean + out.slice(t.end);
  return out;
}
