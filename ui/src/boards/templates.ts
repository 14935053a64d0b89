// Ready-made content for boards: note cards, project files and sub-boards.

import { serializeBoard, type BoardDoc, type BoardEdge, type BoardNode } from "./doc";
import { boardsEnv } from "./env";
import { cleanName, subBoardPath } from "./names";
import { normalizeRelative, parentPath } from "./refs";

export interface CardTemplate {
  id: string;
  title: string;
  hint: string;
  text: string;
  width: number;
  height: number;
  color?: string;
}

const lines = (...parts: string[]) => parts.join("\n");
const FENCE = "```";

export const CARD_TEMPLATES: readonly CardTemplate[] = [
  { id: "note", title: "Note", hint: "Heading and a few lines", text: lines("### Title", "What this is about."), width: 280, height: 160 },
  { id: "todo", title: "Checklist", hint: "Task list with checkboxes", text: lines("### Checklist", "- [ ] First", "- [ ] Second", "- [ ] Third"), width: 280, height: 170 },
  {
    id: "story",
    title: "User story",
    hint: "As a … I want … so that …",
    text: lines("### Story", "**As a** user", "**I want** …", "**So that** …", "", "**Acceptance**", "- …"),
    width: 280,
    height: 220,
    color: "4",
  },
  {
    id: "decision",
    title: "Decision",
    hint: "Context, decision, consequences",
    text: lines("### Decision", "**Context:** …", "**Decision:** …", "**Consequences:** …"),
    width: 280,
    height: 190,
    color: "6",
  },
  { id: "risk", title: "Risk", hint: "Risk with impact and mitigation", text: lines("### Risk", "**Impact:** high", "**Mitigation:** …"), width: 280, height: 160, color: "1" },
  {
    id: "flow",
    title: "Mermaid flow",
    hint: "Flowchart rendered from text",
    text: lines(FENCE + "mermaid", "flowchart LR", "  A[Start] --> B{Choice}", "  B -->|yes| C[Do it]", "  B -->|no| D[Skip]", FENCE),
    width: 360,
    height: 220,
  },
];

/** The fields of the text card a card template adds. */
export function cardTemplateFields(t: CardTemplate): Record<string, unknown> {
  const fields: Record<string, unknown> = { text: t.text, width: t.width, height: t.height };
  if (t.color) fields.color = t.color;
  return fields;
}

/** Today's date in UTC as YYYY-MM-DD. */
export function utcDate(now: number): string {
  return new Date(now).toISOString().slice(0, 10);
}

export const TOKENS_CSS = `/* Design tokens — edit here (or in kivo: open a prototype → Tokens) and every prototype that
   links this file follows. Light by default, dark via prefers-color-scheme / data-theme. */
:root {
  --color-bg: #f7f8fa;
  --color-surface: #ffffff;
  --color-fg: #15181d;
  --color-muted: #5d6573;
  --color-line: #e3e6eb;
  --color-accent: #0b8a85;
  --color-accent-fg: #ffffff;
  --space-1: 4px;
  --space-2: 8px;
  --space-3: 12px;
  --space-4: 16px;
  --space-6: 24px;
  --radius-2: 10px;
  --radius-3: 14px;
  --font-ui: -apple-system, system-ui, "Inter", sans-serif;
  --text-base: 15px;
  --shadow-1: 0 1px 2px rgba(16, 24, 40, 0.06), 0 1px 3px rgba(16, 24, 40, 0.1);
}
@media (prefers-color-scheme: dark) {
  :root {
    --color-bg: #0f1115;
    --color-surface: #171a1f;
    --color-fg: #e8eaed;
    --color-muted: #9aa1ab;
    --color-line: #2a2f37;
    --color-accent: #22c8c2;
    --color-accent-fg: #0f1115;
  }
}
[data-theme="dark"] {
  --color-bg: #0f1115;
  --color-surface: #171a1f;
  --color-fg: #e8eaed;
  --color-muted: #9aa1ab;
  --color-line: #2a2f37;
  --color-accent: #22c8c2;
  --color-accent-fg: #0f1115;
}
[data-theme="light"] {
  --color-bg: #f7f8fa;
  --color-surface: #ffffff;
  --color-fg: #15181d;
  --color-muted: #5d6573;
  --color-line: #e3e6eb;
  --color-accent: #0b8a85;
  --color-accent-fg: #ffffff;
}
* { box-sizing: border-box; }
body {
  margin: 0;
  font: var(--text-base)/1.5 var(--font-ui);
  background: var(--color-bg);
  color: var(--color-fg);
}
h1, h3 { margin: 0 0 var(--space-2); }
.bar {
  display: flex;
  align-items: center;
  justify-content: space-between;
  padding: var(--space-4) var(--space-6);
  border-bottom: 1px solid var(--color-line);
}
.stack {
  max-width: 880px;
  margin: 0 auto;
  padding: var(--space-6);
  display: grid;
  gap: var(--space-4);
}
.card {
  background: var(--color-surface);
  border: 1px solid var(--color-line);
  border-radius: var(--radius-3);
  padding: var(--space-6);
  box-shadow: var(--shadow-1);
}
.muted { color: var(--color-muted); }
.btn {
  display: inline-block;
  font: inherit;
  border: 0;
  border-radius: var(--radius-2);
  padding: var(--space-2) var(--space-4);
  background: var(--color-accent);
  color: var(--color-accent-fg);
  cursor: pointer;
  text-decoration: none;
}
.btn-ghost {
  background: transparent;
  color: var(--color-accent);
  border: 1px solid var(--color-line);
}
`;

/** Text for HTML: the typed name never becomes markup. */
function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

function protoSystem(name: string): string {
  const n = escapeHtml(name);
  return `<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>${n}</title>
  <link rel="stylesheet" href="tokens.css">
</head>
<body>
  <header class="bar">
    <strong>${n}</strong>
    <button class="btn">Get started</button>
  </header>
  <main class="stack">
    <section class="card">
      <h1>${n}</h1>
      <p class="muted">Describe what this screen helps the user do.</p>
    </section>
    <section class="card">
      <h3>Section</h3>
      <p class="muted">Content goes here.</p>
      <a class="btn btn-ghost" href="#">Secondary</a>
    </section>
  </main>
</body>
</html>
`;
}

function proto(name: string): string {
  const n = escapeHtml(name);
  return `<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>${n}</title>
  <style>
    :root { --bg: #f7f8fa; --card: #fff; --fg: #15181d; --muted: #5d6573; --accent: #0b8a85; --line: #e3e6eb; }
    @media (prefers-color-scheme: dark) {
      :root { --bg: #0f1115; --card: #171a1f; --fg: #e8eaed; --muted: #9aa1ab; --accent: #22c8c2; --line: #2a2f37; }
    }
    [data-theme="dark"] { --bg: #0f1115; --card: #171a1f; --fg: #e8eaed; --muted: #9aa1ab; --accent: #22c8c2; --line: #2a2f37; }
    [data-theme="light"] { --bg: #f7f8fa; --card: #fff; --fg: #15181d; --muted: #5d6573; --accent: #0b8a85; --line: #e3e6eb; }
    * { box-sizing: border-box; }
    body { margin: 0; font: 15px/1.5 -apple-system, system-ui, sans-serif; background: var(--bg); color: var(--fg); }
    header { display: flex; justify-content: space-between; align-items: center; padding: 16px 20px; border-bottom: 1px solid var(--line); }
    main { max-width: 880px; margin: 0 auto; padding: 24px 20px; display: grid; gap: 16px; }
    .card { background: var(--card); border: 1px solid var(--line); border-radius: 14px; padding: 18px; }
    .muted { color: var(--muted); }
    button { font: inherit; border: 0; border-radius: 10px; padding: 10px 16px; background: var(--accent); color: #fff; cursor: pointer; }
  </style>
</head>
<body>
  <header>
    <strong>${n}</strong>
    <button>Get started</button>
  </header>
  <main>
    <section class="card">
      <h1 style="margin: 0 0 6px">${n}</h1>
      <p class="muted">Describe what this screen helps the user do.</p>
    </section>
    <section class="card">
      <h3 style="margin-top: 0">Section</h3>
      <p class="muted">Content goes here.</p>
    </section>
  </main>
</body>
</html>
`;
}

export interface FileTemplate {
  id: string;
  title: string;
  hint: string;
  folder: string;
  ext: string;
  defaultName: string;
  content(name: string, now: number): string;
  companions?: { path: string; content: string }[];
}

export const FILE_TEMPLATES: readonly FileTemplate[] = [
  {
    id: "proto-system",
    title: "Prototype on shared tokens",
    hint: "Screen styled by prototypes/tokens.css — edit a token, every screen follows",
    folder: "prototypes",
    ext: "html",
    defaultName: "New screen",
    content: (name) => protoSystem(name),
    companions: [{ path: "prototypes/tokens.css", content: TOKENS_CSS }],
  },
  {
    id: "tokens",
    title: "Design tokens",
    hint: "tokens.css: colors, spacing, type, radius for light & dark",
    folder: "prototypes",
    ext: "css",
    defaultName: "tokens",
    content: () => TOKENS_CSS,
  },
  { id: "proto", title: "HTML prototype", hint: "Responsive page with light & dark themes", folder: "prototypes", ext: "html", defaultName: "New screen", content: (name) => proto(name) },
  {
    id: "doc",
    title: "Markdown doc",
    hint: "Spec / notes document",
    folder: "docs",
    ext: "md",
    defaultName: "New spec",
    content: (name) => lines(`# ${name}`, "", "## Goal", "", "## Context", "", "## Proposal", "", "## Open questions") + "\n",
  },
  {
    id: "adr",
    title: "ADR",
    hint: "Architecture decision record",
    folder: "docs/adr",
    ext: "md",
    defaultName: "Decision",
    content: (name, now) =>
      lines(
        `# ${name}`,
        "",
        "- Status: proposed",
        `- Date: ${utcDate(now)}`,
        "",
        "## Context",
        "",
        "## Options",
        "",
        "| Option | Pros | Cons |",
        "|---|---|---|",
        "|  |  |  |",
        "",
        "## Decision",
        "",
        "## Consequences",
      ) + "\n",
  },
];

export class TemplateRefused extends Error {}

/** The project path a file template writes for a typed name; refuses blank and unusable names. */
export function fileTemplatePath(t: FileTemplate, typed: string): string {
  if (typed.trim() === "") throw new TemplateRefused("Enter a name");
  const clean = cleanName(typed);
  if (clean === "") throw new TemplateRefused("Enter a valid file name");
  const file = clean.toLowerCase().replace(/\s+/g, "-");
  const path = normalizeRelative(`${t.folder}/${file}.${t.ext}`);
  if (path === null) throw new TemplateRefused("Enter a valid file name");
  return path;
}

/**
 * Writes a file template's file (and its companions the first time) into the
 * project. Answers the new file's path, or null when it exists already (the
 * user is told).
 */
/**
 * Writes the template's file and those of its companions that do not exist yet; answers the
 * file's path, or null when it exists. `made`, when given, receives the companions written, so a
 * caller that takes the change back can remove them with the file.
 */
export async function createTemplateFile(root: string, t: FileTemplate, typed: string, made?: string[]): Promise<string | null> {
  const path = fileTemplatePath(t, typed);
  const files = boardsEnv.files;
  if (await files.exists(root, path)) {
    boardsEnv.notice(`${path} already exists`, "error");
    return null;
  }
  for (const companion of t.companions ?? []) {
    if (await files.exists(root, companion.path)) continue;
    await files.writeText(root, companion.path, companion.content);
    boardsEnv.cachePut(root, companion.path, companion.content);
    made?.push(companion.path);
  }
  const content = t.content(typed.trim(), boardsEnv.now());
  await files.writeText(root, path, content);
  boardsEnv.cachePut(root, path, content);
  return path;
}

export interface BoardTemplate {
  id: string;
  title: string;
  hint: string;
  content: BoardDoc;
}

function textCard(id: string, x: number, y: number, text: string, width = 240, height = 110, color?: string): BoardNode {
  const card: BoardNode = { id, type: "text", x, y, width, height, text };
  if (color) card.color = color;
  return card;
}
function groupCard(id: string, x: number, y: number, width: number, height: number, label: string, color?: string): BoardNode {
  const card: BoardNode = { id, type: "group", x, y, width, height, label };
  if (color) card.color = color;
  return card;
}
function edge(id: string, fromNode: string, toNode: string, fromSide: "right" | "bottom", toSide: "left" | "top", label?: string): BoardEdge {
  const e: BoardEdge = { id, fromNode, toNode, fromSide, toSide };
  if (label !== undefined) e.label = label;
  return e;
}

const STAGES = ["Discover", "Sign up", "First value", "Habit"];

export const BOARD_TEMPLATES: readonly BoardTemplate[] = [
  {
    id: "kanban",
    title: "Kanban",
    hint: "To do · Doing · Done columns",
    content: {
      nodes: [
        groupCard("c1", 0, 0, 300, 620, "To do"),
        groupCard("c2", 340, 0, 300, 620, "Doing", "3"),
        groupCard("c3", 680, 0, 300, 620, "Done", "4"),
        textCard("a", 30, 50, lines("**First task**", "Owner · S")),
        textCard("b", 370, 50, lines("**In progress**", "Owner · M")),
        textCard("c", 710, 50, lines("**Shipped**", "Owner · S")),
      ],
      edges: [],
    },
  },
  {
    id: "arch",
    title: "Architecture",
    hint: "Client → API → data, with externals",
    content: {
      nodes: [
        groupCard("gc", 0, 0, 320, 220, "Client", "4"),
        groupCard("gb", 400, 0, 320, 380, "Backend"),
        groupCard("gd", 800, 0, 320, 220, "Data", "5"),
        textCard("web", 40, 60, lines("### Web app", "React · desktop & mobile")),
        textCard("api", 440, 60, lines("### API", "REST · auth, validation")),
        textCard("jobs", 440, 220, lines("### Workers", "queues · scheduled jobs")),
        textCard("db", 840, 60, lines("### Database", "Postgres")),
      ],
      edges: [edge("e1", "web", "api", "right", "left", "HTTPS"), edge("e2", "api", "db", "right", "left", "SQL"), edge("e3", "api", "jobs", "bottom", "top", "enqueue")],
    },
  },
  {
    id: "journey",
    title: "User journey",
    hint: "Stages with actions and pain points",
    content: {
      nodes: [
        ...STAGES.flatMap((stage, i) => [
          groupCard(`s${i}`, 300 * i, 0, 260, 400, stage),
          textCard(`a${i}`, 300 * i + 10, 50, lines("**Action**", "…")),
          textCard(`p${i}`, 300 * i + 10, 180, lines("**Pain point**", "…"), 240, 110, "1"),
        ]),
      ],
      edges: [0, 1, 2].map((i) => edge(`j${i}`, `a${i}`, `a${i + 1}`, "right", "left")),
    },
  },
  { id: "blank", title: "Blank", hint: "Empty sub-board", content: { nodes: [], edges: [] } },
];

/** The file text of a board template. */
export function boardTemplateText(t: BoardTemplate): string {
  return serializeBoard(t.content);
}

/**
 * Creates a sub-board from a template next to the current board. Answers the
 * new board's path, or null when the path exists (the user is told).
 */
export async function createTemplateBoard(root: string, currentBoard: string, t: BoardTemplate, typed: string): Promise<string | null> {
  if (typed.trim() === "") throw new TemplateRefused("Enter a name");
  return boardsEnv.createBoard(root, subBoardPath(parentPath(currentBoard), typed), boardTemplateText(t));
}
