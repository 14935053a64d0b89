// The files app's viewers in the real view: highlighted code in the editor and in the
// read-only view of a long file, a Markdown preview that runs none of the document's
// markup, a two-page PDF drawn by the PDF engine, a wide CSV, a Mermaid diagram and an SVG.
// Each view is photographed from the real window for a person to look at.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { sleep, startApp, waitFor } from './lib/harness.mjs';

// A PDF of `pages` pages, each with one line of text, with a correct cross-reference table.
function makePdf(pages) {
  const objects = [];
  const kids = [];
  objects[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objects[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';
  let n = 4;
  for (let p = 1; p <= pages; p++) {
    const content = `BT /F1 36 Tf 72 700 Td (Page ${p} of the report) Tj ET`;
    objects[n] = `<< /Length ${content.length} >>\nstream\n${content}\nendstream`;
    objects[n + 1] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${n} 0 R /Resources << /Font << /F1 3 0 R >> >> >>`;
    kids.push(`${n + 1} 0 R`);
    n += 2;
  }
  objects[2] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`;
  let out = '%PDF-1.4\n';
  const offsets = [];
  for (let i = 1; i < objects.length; i++) {
    offsets[i] = out.length;
    out += `${i} 0 obj\n${objects[i]}\nendobj\n`;
  }
  const xref = out.length;
  out += `xref\n0 ${objects.length}\n0000000000 65535 f \n`;
  for (let i = 1; i < objects.length; i++) out += `${String(offsets[i]).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

describe('the viewers in the real window', { timeout: 240_000 }, () => {
  let app;
  let project;
  const shots = () => process.env.KIVO_E2E_SHOTS || app.home.dir;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    // A visible window, so that the screenshots show what a person sees.
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(path.join(project, 'src'), { recursive: true });
    fs.writeFileSync(path.join(project, 'src', 'main.ts'),
      'export function greet(name: string): string {\n  // Say hello.\n  return `hello ${name}`;\n}\n');
    // Over 1 MiB: read-only, drawn as a virtual list and coloured chunk by chunk.
    const line = 'const value = compute("text", 42); // a comment\n';
    fs.writeFileSync(path.join(project, 'src', 'big.js'), line.repeat(Math.ceil(1_100_000 / line.length)));
    fs.writeFileSync(path.join(project, 'README.md'), [
      '# Atlas notes', '', 'Some **bold** text and a [link](https://example.com/).', '',
      '<script>window.__pwned = 1</script>', '<img src="x" onerror="window.__pwned = 2">',
      '<iframe src="https://example.com/"></iframe>', '[bad](javascript:window.__pwned=3)', '',
      '| a | b |', '|---|---|', '| 1 | 2 |', '', '```ts', 'const x = 1;', '```', '',
    ].join('\n'));
    fs.writeFileSync(path.join(project, 'report.pdf'), makePdf(2));
    const wide = Array.from({ length: 600 }, (_, i) => `c${i}`).join(',');
    fs.writeFileSync(path.join(project, 'wide.csv'), `${wide}\n${Array.from({ length: 600 }, (_, i) => i).join(',')}\n`);
    fs.writeFileSync(path.join(project, 'flow.mmd'), 'graph TD\n  A[Start] --> B{Choice}\n  B --> C[Done]\n');
    fs.writeFileSync(path.join(project, 'dot.svg'),
      '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><circle cx="20" cy="15" r="10" fill="red"/></svg>\n');

    const root = await app.driver.executeAsyncScript(`
      const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
    assert.equal(root, project);
    // The workspace mounts its stage once the project is in; the files view goes in after that.
    // A view added before that is dropped by the mount, so it is added again until it shows.
    await waitFor(async () => {
      await sleep(1000);
      return js(`
        if (!document.querySelector("[data-app-body=files] [role=tree]")) window.__KIVO_STAGE__.getState().addView("files", { root: arguments[0] });
        return !!document.querySelector("[data-app-body=files] [role=tree] [data-path='README.md']");`, project);
    }, { what: 'the files view tree' });
    // The files view alone on the stage, wide enough for source and preview side by side.
    await js('const s = window.__KIVO_STAGE__.getState(); for (const id of Object.keys(s.views)) if (s.views[id].app !== "files") s.closeView(id);');
  });

  after(async () => {
    await app?.stop();
  });

  // Clicks the element as a user's click would reach it: a trusted-looking mouse event
  // sequence dispatched in the page (WebDriver's own click waits on the headless window).
  function click(css) {
    return js(`
      const el = document.querySelector(arguments[0]);
      if (!el) throw new Error("nothing matches " + arguments[0]);
      el.scrollIntoView({ block: "center" });
      for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup"]) el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0 }));
      el.click();`, css);
  }

  async function open(rel) {
    const dir = rel.includes('/') ? rel.slice(0, rel.lastIndexOf('/')) : null;
    const row = (p) => `[data-app-body=files] [role=tree] [data-path="${p}"]`;
    if (dir && !(await js('return !!document.querySelector(arguments[0])', row(rel)))) await click(row(dir));
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row(rel)), { what: `${rel} in the tree` });
    await click(row(rel));
    try {
      await waitFor(() => js(`const t = document.querySelector("[data-testid=file-title]"); return t && t.title === arguments[0]`, rel), { what: `${rel} in the focus view` });
    } catch (e) {
      await shoot(`failed-open-${rel.replace(/\//g, '_')}`);
      throw e;
    }
  }

  async function shoot(name) {
    await sleep(300);
    const file = path.join(shots(), `${name}.png`);
    execFileSync('import', ['-window', 'root', file]);
    return file;
  }

  test('a small source file opens in the editor with colours behind its text', async () => {
    await open('src/main.ts');
    const colours = await waitFor(() => js(`
      const m = document.querySelector("[data-testid=editor-mirror][data-highlighted]");
      if (!m) return null;
      return [...new Set([...m.querySelectorAll("span[style]")].map((s) => getComputedStyle(s).color))];`),
    { what: 'the highlighted mirror', timeoutMs: 20_000 });
    assert.ok(colours.length >= 3, `only ${colours.length} colours: ${colours}`);
    assert.equal(await js('return document.querySelector("[data-testid=text-editor]").value.startsWith("export function greet")'), true);
    await shoot('viewer-editor-code');
  });

  test('a long file is read-only and coloured chunk by chunk', async () => {
    await open('src/big.js');
    assert.equal(await waitFor(() => js('const v = document.querySelector("[data-testid=code-view]"); return v && v.dataset.tier')), 'big');
    await waitFor(() => js('return document.querySelectorAll("[data-testid=code-view] [data-tokens]").length > 10'),
      { what: 'tokenised rows', timeoutMs: 20_000 });
    const status = await js('return document.querySelector("[data-testid=status-line]").textContent');
    assert.equal(status, 'UTF-8 · large file · read-only');
    await shoot('viewer-code-big');
  });

  test('Markdown shows its preview beside the source and runs none of its markup', async () => {
    await open('README.md');
    const heading = await waitFor(() => js('const h = document.querySelector("[data-testid=markdown-preview] h1"); return h && h.textContent'),
      { what: 'the Markdown preview' });
    assert.equal(heading, 'Atlas notes');
    assert.equal(await js('return document.querySelector("[data-testid=split-layout]").dataset.mode'), 'split');
    assert.deepEqual(await js(`const p = document.querySelector("[data-testid=markdown-preview]");
      return [p.querySelectorAll("script,iframe").length, p.querySelectorAll("[onerror]").length, p.querySelectorAll("table td").length]`), [0, 0, 2]);
    assert.equal(await js('return window.__pwned === undefined'), true);
    assert.equal(await js('return [...document.querySelectorAll("[data-testid=markdown-preview] a[href]")].some((a) => !/^https?:/.test(a.getAttribute("href")))'), false);
    // The mode switch shows the preview alone.
    await click('[data-testid=mode-switch] [role=radio]:nth-child(1)');
    await waitFor(() => js('return document.querySelector("[data-testid=split-layout]").dataset.mode === "preview"'), { what: 'preview mode' });
    assert.equal(await js('return document.querySelector("[data-testid=text-editor]") === null'), true);
    await click('[data-testid=mode-switch] [role=radio]:nth-child(2)');
    await waitFor(() => js('return document.querySelector("[data-testid=split-layout]").dataset.mode === "split"'), { what: 'split mode' });
    await shoot('viewer-markdown');
  });

  test('a PDF of two pages draws its first page and reads "Page 1 / 2"', async () => {
    await open('report.pdf');
    const status = await waitFor(() => js('const s = document.querySelector("[data-testid=status-line]").textContent; return s.startsWith("Page") ? s : null'),
      { what: 'the PDF status', timeoutMs: 20_000 });
    assert.match(status, /^Page 1 \/ 2 · \d+%$/);
    // The engine painted text on the first page: some of its pixels are dark.
    const dark = await waitFor(() => js(`
      const c = document.querySelector('[data-testid=pdf-view] canvas[aria-label="Page 1"]');
      if (!c || !c.width) return null;
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && d[i] < 100) n++;
      return n > 50 ? n : null;`), { what: 'the first page painted', timeoutMs: 20_000 });
    assert.ok(dark > 50);
    await click('button[aria-label="Actual size (100%)"]');
    await waitFor(() => js('return document.querySelector("[data-testid=status-line]").textContent === "Page 1 / 2 · 100%"'), { what: 'actual size' });
    await shoot('viewer-pdf');
  });

  test('a CSV of 600 columns shows 500 with the notice', async () => {
    await open('wide.csv');
    const notice = await waitFor(() => js('const n = document.querySelector("[data-testid=table-notice]"); return n && n.textContent'),
      { what: 'the table notice' });
    assert.equal(notice, 'Only the first 500 columns are shown.');
    assert.equal(await js('return document.querySelectorAll("[data-testid=table-view] [role=columnheader]").length'), 501);
    await shoot('viewer-table');
  });

  test('a Mermaid file is drawn as a diagram and an SVG as an image', async () => {
    await open('flow.mmd');
    await waitFor(() => js('const i = document.querySelector("[data-testid=mermaid-diagram]"); return i && i.complete && i.naturalWidth > 0'),
      { what: 'the diagram', timeoutMs: 20_000 });
    await shoot('viewer-mermaid');
    await open('dot.svg');
    const size = await waitFor(() => js('const i = document.querySelector("[data-testid=svg-preview] img"); return i && i.complete && i.naturalWidth ? [i.naturalWidth, i.naturalHeight] : null'),
      { what: 'the SVG image' });
    assert.deepEqual(size, [40, 30]);
  });
});
