// @vitest-environment node
// Every text the interface can show reads the Linux way on Linux: no Mac key glyphs, no
// "Mac", "macOS", "Finder" or "iCloud". The test reads every string of the interface's sources
// (literals, template texts, JSX text) and checks each one that holds such a word:
// - a text in the Mac branch of a platform test (`mac ? "⌘" : "Ctrl+"`) is the Mac's own;
// - a text that is itself one side of a comparison (`key === "⌘"`) is matched, not shown;
// - a text handed to the shortcut formatter (formatShortcut / formatKeysInText, or a menu
//   or palette row's `shortcut` / `hint`, which the rows format) must come out clean;
// - anything else must be on the list below, which says why the platform is named there.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { formatKeysInText, formatShortcut } from "./lib/shortcut";

const ROOT = join(__dirname);
const FORBIDDEN = /[⌘⌥⇧⌃⌫↵↩]|\bMac\b|macOS|Finder|iCloud/;

/** Texts that name the platform on purpose or are never shown: file → texts (or "*" for the whole file) and why. */
const ON_PURPOSE: Record<string, { texts: string[] | "*"; why: string }> = {
  "lib/shortcut.ts": { texts: "*", why: "the formatter's own glyph tables" },
  "shell/commands/hotkey.ts": { texts: ["↩"], why: "the Enter key's glyph, which a dictation shortcut shows on every system" },
  "pagehelper/agent/text.ts": { texts: ["⌘", "⌃"], why: "modifier names an agent may send, read not shown" },
  "shell/apps/builtins.tsx": { texts: ["macOS"], why: "the name of a platform a plug-in says it needs" },
  "browser/bookmarks.ts": { texts: ["Chrome (Mac)", "Firefox (Mac)"], why: "the browsers whose Mac user agents the emulation sends" },
  "voice/recorder.ts": { texts: "*", why: "key names typed on the Mac's keyboard, shown only there" },
  "shell/stage/CanvasLayer.tsx": {
    texts: ["⌥Ctrl+", "⇧", "⌘", "⌥", "⌫", "↩"],
    why: "the key sheet's rows as stored, shown through formatShortcut / formatKeysInText (the sheet as shown is checked row by row in its own test)",
  },
};

function sources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) {
      if (name !== "testing") sources(p, out);
    } else if (/\.(ts|tsx)$/.test(name) && !/\.(test|bench)\.tsx?$/.test(name) && !name.endsWith(".d.ts")) out.push(p);
  }
  return out;
}

type Found = { file: string; line: number; text: string; why: "formatted" | "plain"; formatter?: "text" | "shortcut" };

const MAC_TEST = /\bmac\b|isMac|platformIsMac|MOD(_LABEL|K)? === "⌘"|mac\(\)/i;

function inMacBranch(node: ts.Node): boolean {
  for (let n: ts.Node = node; n.parent; n = n.parent) {
    const p = n.parent;
    if (ts.isConditionalExpression(p) && p.whenTrue === n && MAC_TEST.test(p.condition.getText())) return true;
    if (ts.isConditionalExpression(p) && p.whenFalse === n && /^!/.test(p.condition.getText()) && MAC_TEST.test(p.condition.getText())) return true;
    if (ts.isIfStatement(p) && p.thenStatement === n && MAC_TEST.test(p.expression.getText())) return true;
  }
  return false;
}

const COMPARISONS = [ts.SyntaxKind.EqualsEqualsEqualsToken, ts.SyntaxKind.ExclamationEqualsEqualsToken, ts.SyntaxKind.EqualsEqualsToken, ts.SyntaxKind.ExclamationEqualsToken];

/** A text that is itself one side of a comparison (`key === "⌘"`) is matched against, never shown.
 *  Only the operand itself: a text deeper inside either side (`a === b ? "Finder" : x`, `f("⌘") === y`) can still reach the screen. */
function comparedOnly(node: ts.Node): boolean {
  let n: ts.Node = node;
  while (ts.isParenthesizedExpression(n.parent)) n = n.parent;
  const p = n.parent;
  return ts.isBinaryExpression(p) && COMPARISONS.includes(p.operatorToken.kind) && (p.left === n || p.right === n);
}

/** The formatter the text goes through on its way to the screen, if any. */
function formatterOf(node: ts.Node): "text" | "shortcut" | undefined {
  for (let n: ts.Node = node; n.parent; n = n.parent) {
    const p = n.parent;
    if (ts.isCallExpression(p)) {
      const callee = p.expression.getText();
      if (/formatKeysInText$/.test(callee)) return "text";
      if (/formatShortcut$/.test(callee)) return "shortcut";
    }
    if (ts.isPropertyAssignment(p) && p.initializer === n && /^(shortcut|hint|keys)$/.test(p.name.getText())) return "shortcut";
    if (ts.isJsxAttribute(p) && /^(shortcut|keys)$/.test(p.name.getText())) return "shortcut";
    if (ts.isFunctionLike(p) || ts.isSourceFile(p)) return undefined;
  }
  return undefined;
}

function textsOf(file: string, code = readFileSync(file, "utf8")): Found[] {
  const sf = ts.createSourceFile(file, code, ts.ScriptTarget.Latest, true, file.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const found: Found[] = [];
  const visit = (node: ts.Node) => {
    let text: string | null = null;
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) text = node.text;
    else if (ts.isTemplateExpression(node)) text = [node.head.text, ...node.templateSpans.map((s) => s.literal.text)].join("Ctrl+");
    else if (ts.isJsxText(node)) text = node.text;
    if (text !== null && FORBIDDEN.test(text) && !(ts.isImportDeclaration(node.parent) || ts.isExportDeclaration(node.parent))) {
      if (!inMacBranch(node) && !comparedOnly(node)) {
        const formatter = formatterOf(node);
        const line = sf.getLineAndCharacterOfPosition(node.getStart()).line + 1;
        found.push({ file: relative(ROOT, file), line, text, why: formatter ? "formatted" : "plain", formatter });
      }
    }
    // A template's own spans are read as one text above.
    if (!ts.isTemplateExpression(node)) ts.forEachChild(node, visit);
    else node.templateSpans.forEach((s) => visit(s.expression));
  };
  visit(sf);
  return found;
}

function allowed(f: Found): boolean {
  const rule = ON_PURPOSE[f.file];
  if (!rule) return false;
  return rule.texts === "*" || rule.texts.some((t) => f.text.includes(t));
}

describe("texts on Linux", () => {
  const all = sources(ROOT).flatMap((file) => textsOf(file));

  it("finds the texts it checks", () => {
    // The walk reaches the interface's sources: a formatted glyph text is among them.
    expect(all.some((f) => f.why === "formatted")).toBe(true);
  });

  it("shows no Mac word or key glyph outside the Mac's own branch", () => {
    const bad = all
      .filter((f) => !allowed(f))
      .map((f) => {
        const shown = f.formatter === "text" ? formatKeysInText(f.text, false) : f.formatter === "shortcut" ? formatShortcut(f.text, false) : f.text;
        return FORBIDDEN.test(shown) ? `${f.file}:${f.line}: ${shown.trim().slice(0, 140)}` : null;
      })
      .filter((x): x is string => x !== null);
    expect(bad).toEqual([]);
  });

  // What the walk passes over and what it still reads, on small sources of its own.
  it.each([
    { code: 'if (e.key === "⌘") down();', texts: [] },
    { code: 'const meta = "⌘" !== glyph;', texts: [] },
    { code: 'const hit = (k) === ("⌘");', texts: [] },
    { code: 'const label = mode === "files" ? "Reveal in Finder" : "Open";', texts: ["Reveal in Finder"] },
    { code: 'const same = name("this Mac") === current;', texts: ["this Mac"] },
    { code: 'const wanted = shown === (dir ? "Open in Finder" : "Reveal in Finder");', texts: ["Open in Finder", "Reveal in Finder"] },
    { code: 'const shown = kind !== "x" && "Saved to iCloud";', texts: ["Saved to iCloud"] },
    { code: 'const where = mac ? "Reveal in Finder" : "Show in file manager";', texts: [] },
  ])("reads $code", ({ code, texts }) => {
    expect(textsOf(join(ROOT, "sample.ts"), code).map((f) => f.text)).toEqual(texts);
  });

  it("keeps no stale entry on its list of texts that name the platform", () => {
    const stale = Object.entries(ON_PURPOSE)
      .filter(([file, rule]) => rule.texts !== "*" && rule.texts.some((t) => !all.some((f) => f.file === file && f.text.includes(t))))
      .map(([file]) => file);
    expect(stale).toEqual([]);
  });

  it.each([
    ["⌫", "Backspace"],
    ["↵", "Enter"],
    ["⇧⌥⌘B", "Ctrl+Alt+Shift+B"],
    ["⌘D", "Ctrl+D"],
    ["⌥⌘R", "Ctrl+Alt+R"],
    ["⌃Tab", "Ctrl+Tab"],
    ["⌘-", "Ctrl+-"],
    ["⌘=", "Ctrl+="],
    ["⌥-click", "Alt-click"],
  ])("writes the shortcut %s as %s", (glyphs, linux) => {
    expect(formatShortcut(glyphs, false)).toBe(linux);
  });
});
