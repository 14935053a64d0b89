// The files app's viewers in the real view: highlighted code in the editor and in the
// read-only view of a long file, a Markdown preview that runs none of the document's
// markup, a two-page PDF drawn by the PDF engine, a wide CSV, a Mermaid diagram and an SVG.
// Each view is photographed from the real window for a person to look at.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import { openFilesProject, pageClick, repoRoot, startApp, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { Key } from 'selenium-webdriver';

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

// An opaque grey PNG of the given size.
function makePng(width, height) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([Buffer.from(type, 'latin1'), data])));
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 0, 0, 0, 0], 8); // 8-bit greyscale
  const rows = Buffer.concat(Array.from({ length: height }, () => Buffer.concat([Buffer.from([0]), Buffer.alloc(width, 0x80)])));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// A ZIP archive of stored (uncompressed) entries, enough for a Word document.
function makeZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(entries)) {
    const data = Buffer.from(text, 'utf8');
    const nameBuf = Buffer.from(name, 'utf8');
    const crc = zlib.crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18); local.writeUInt32LE(data.length, 22); local.writeUInt16LE(nameBuf.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6); central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20); central.writeUInt32LE(data.length, 24); central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBuf, data);
    centrals.push(central, nameBuf);
    offset += 30 + nameBuf.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(centrals.length / 2, 8); end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(dir.length, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

function makeDocx(paragraphs) {
  const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
  const body = paragraphs.map(([style, text]) =>
    `<w:p>${style ? `<w:pPr><w:pStyle w:val="${style}"/></w:pPr>` : ''}<w:r>${style === 'Title' ? '<w:rPr><w:b/><w:sz w:val="48"/></w:rPr>' : ''}<w:t>${text}</w:t></w:r></w:p>`).join('');
  return makeZip({
    '[Content_Types].xml': '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    '_rels/.rels': '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
    'word/_rels/document.xml.rels': '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"></Relationships>',
    'word/document.xml': `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="${W}"><w:body>${body}<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440"/></w:sectPr></w:body></w:document>`,
  });
}

// A unit cube as glTF: its JSON beside a binary buffer read as a side file.
function makeCube() {
  const p = [[0,0,0],[1,0,0],[1,1,0],[0,1,0],[0,0,1],[1,0,1],[1,1,1],[0,1,1]];
  const idx = [0,2,1, 0,3,2, 4,5,6, 4,6,7, 0,1,5, 0,5,4, 2,3,7, 2,7,6, 1,2,6, 1,6,5, 0,4,7, 0,7,3];
  const bin = Buffer.alloc(p.length * 12 + idx.length * 2);
  p.flat().forEach((v, i) => bin.writeFloatLE(v, i * 4));
  idx.forEach((v, i) => bin.writeUInt16LE(v, p.length * 12 + i * 2));
  const gltf = {
    asset: { version: '2.0' }, scene: 0, scenes: [{ nodes: [0] }], nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1 }] }],
    buffers: [{ uri: 'cube.bin', byteLength: bin.length }],
    bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: p.length * 12 }, { buffer: 0, byteOffset: p.length * 12, byteLength: idx.length * 2 }],
    accessors: [
      { bufferView: 0, componentType: 5126, count: p.length, type: 'VEC3', min: [0, 0, 0], max: [1, 1, 1] },
      { bufferView: 1, componentType: 5123, count: idx.length, type: 'SCALAR' },
    ],
  };
  return { gltf: JSON.stringify(gltf), bin };
}

// The cube as one GLB whose binary chunk also holds the image of its material's texture.
function makeTexturedGlb(image) {
  const { gltf, bin } = makeCube();
  const doc = JSON.parse(gltf);
  const padded = (b) => Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4)]);
  const body = Buffer.concat([padded(bin), padded(image)]);
  doc.buffers = [{ byteLength: body.length }];
  doc.bufferViews.push({ buffer: 0, byteOffset: padded(bin).length, byteLength: image.length });
  doc.images = [{ bufferView: 2, mimeType: 'image/png' }];
  doc.textures = [{ source: 0 }];
  doc.materials = [{ pbrMetallicRoughness: { baseColorTexture: { index: 0 } } }];
  doc.meshes[0].primitives[0].material = 0;
  const json = Buffer.from(JSON.stringify(doc).padEnd(Math.ceil(JSON.stringify(doc).length / 4) * 4, ' '));
  const out = Buffer.alloc(12 + 8 + json.length + 8 + body.length);
  out.write('glTF', 0);
  out.writeUInt32LE(2, 4);
  out.writeUInt32LE(out.length, 8);
  out.writeUInt32LE(json.length, 12);
  out.writeUInt32LE(0x4e4f534a, 16);
  json.copy(out, 20);
  out.writeUInt32LE(body.length, 20 + json.length);
  out.writeUInt32LE(0x004e4942, 24 + json.length);
  body.copy(out, 28 + json.length);
  return out;
}

// A binary STL of one tall column: far deeper in z than high in y.
function makeTallStl() {
  const tris = [[[0,0,0],[1,0,0],[0,0.2,5]], [[1,0,0],[1,0.2,5],[0,0.2,5]]];
  const b = Buffer.alloc(84 + 50 * tris.length);
  b.writeUInt32LE(tris.length, 80);
  tris.forEach((t, i) => t.flat().forEach((v, j) => b.writeFloatLE(v, 84 + i * 50 + 12 + j * 4)));
  return b;
}

function makeDxf() {
  const rows = [
    0, 'SECTION', 2, 'TABLES', 0, 'TABLE', 2, 'LAYER',
    0, 'LAYER', 2, 'WALLS', 62, 1, 70, 0, 0, 'LAYER', 2, 'HOLES', 62, 5, 70, 0,
    0, 'ENDTAB', 0, 'ENDSEC', 0, 'SECTION', 2, 'ENTITIES',
    0, 'LINE', 8, 'WALLS', 10, 0, 20, 0, 30, 0, 11, 100, 21, 0, 31, 0,
    0, 'LINE', 8, 'WALLS', 10, 100, 20, 0, 30, 0, 11, 100, 21, 60, 31, 0,
    0, 'LINE', 8, 'WALLS', 10, 100, 20, 60, 30, 0, 11, 0, 21, 60, 31, 0,
    0, 'LINE', 8, 'WALLS', 10, 0, 20, 60, 30, 0, 11, 0, 21, 0, 31, 0,
    0, 'CIRCLE', 8, 'HOLES', 10, 30, 20, 30, 30, 0, 40, 10,
    0, 'CIRCLE', 8, 'HOLES', 10, 70, 20, 30, 30, 0, 40, 10,
    0, 'TEXT', 8, 'HOLES', 10, 20, 20, 45, 30, 0, 40, 5, 1, '2x %%c20',
    0, 'ENDSEC', 0, 'EOF',
  ];
  return rows.join('\n') + '\n';
}

// One second of a 440 Hz tone as 16-bit mono PCM at 8 kHz.
function makeWav() {
  const rate = 8000;
  const data = Buffer.alloc(rate * 2);
  for (let i = 0; i < rate; i++) data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + data.length, 4); head.write('WAVE', 8);
  head.write('fmt ', 12); head.writeUInt32LE(16, 16); head.writeUInt16LE(1, 20); head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24); head.writeUInt32LE(rate * 2, 28); head.writeUInt16LE(2, 32); head.writeUInt16LE(16, 34);
  head.write('data', 36); head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

const PNG_1PX = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

function makeNotebook() {
  return JSON.stringify({
    nbformat: 4, nbformat_minor: 5,
    metadata: { kernelspec: { display_name: 'Python 3', language: 'python', name: 'python3' }, language_info: { name: 'python' } },
    cells: [
      { cell_type: 'markdown', metadata: {}, source: ['# Analysis\n', 'Loading the **numbers**.'] },
      { cell_type: 'code', execution_count: 1, metadata: {}, source: ['total = sum(range(10))\n', 'print(total)'],
        outputs: [{ output_type: 'stream', name: 'stdout', text: ['45\n'] }, { output_type: 'stream', name: 'stdout', text: '\u001b[32mdone\u001b[0m\n' }] },
      { cell_type: 'code', execution_count: 2, metadata: {}, source: 'df.head()',
        outputs: [{ output_type: 'execute_result', execution_count: 2, metadata: {},
          data: { 'text/html': '<table><tr><th>a</th></tr><tr><td>1</td></tr></table>', 'text/plain': 'df' } }] },
      { cell_type: 'code', execution_count: 3, metadata: {}, source: 'plot()',
        outputs: [{ output_type: 'display_data', metadata: {}, data: { 'image/png': PNG_1PX, 'text/plain': '<Figure>' } },
          { output_type: 'display_data', metadata: {}, data: { 'text/html': '<b>widget</b><img src=x onerror="top.__pwned=9"><script>top.__pwned=8</script>' } }] },
      { cell_type: 'code', execution_count: null, metadata: {}, source: '1/0',
        outputs: [{ output_type: 'error', ename: 'ZeroDivisionError', evalue: 'division by zero', traceback: ['\u001b[31mZeroDivisionError\u001b[0m: division by zero'] }] },
    ],
  }, null, 1);
}

// A real TrueType font from the interface's own dependencies (the formula renderer's fonts).
const FONT_FIXTURE = path.join(repoRoot, 'ui', 'node_modules', 'katex', 'dist', 'fonts', 'KaTeX_Size2-Regular.ttf');

describe('the viewers in the real window', { timeout: 240_000 }, () => {
  let app;
  let project;
  let localServer;
  const asked = [];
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
    // As long, with a comment opened in the first chunk of 400 lines and closed in the second.
    const code = Array.from({ length: 395 }, (_, i) => `const v${i} = ${i};`);
    const comment = ['/* a comment', ...Array.from({ length: 24 }, (_, i) => `   comment text ${i}`), '*/'];
    fs.writeFileSync(path.join(project, 'src', 'span.js'), [...code, ...comment, ''].join('\n') + line.repeat(Math.ceil(1_100_000 / line.length)));
    fs.writeFileSync(path.join(project, 'README.md'), [
      '# Atlas notes', '', 'Some **bold** text and a [link](https://example.com/).', '',
      '<script>window.__pwned = 1</script>', '<img src="x" onerror="window.__pwned = 2">',
      '<iframe src="https://example.com/"></iframe>', '[bad](javascript:window.__pwned=3)', '',
      '| a | b |', '|---|---|', '| 1 | 2 |', '', '```ts', 'const x = 1;', '```', '',
    ].join('\n'));
    fs.writeFileSync(path.join(project, 'report.pdf'), makePdf(2));
    const wide = Array.from({ length: 600 }, (_, i) => `c${i}`).join(',');
    fs.writeFileSync(path.join(project, 'wide.csv'), `${wide}\n${Array.from({ length: 600 }, (_, i) => i).join(',')}\n`);
    // A header shorter than its widest row.
    fs.writeFileSync(path.join(project, 'short.csv'), 'a,b,c\n1,2,3\n4,5,6,7,8\n');
    fs.writeFileSync(path.join(project, 'flow.mmd'), 'graph TD\n  A[Start] --> B{Choice}\n  B --> C[Done]\n');
    fs.writeFileSync(path.join(project, 'analysis.ipynb'), makeNotebook());
    fs.writeFileSync(path.join(project, 'plan.docx'), makeDocx([['Title', 'Quarterly plan'], ['', 'Ship the viewers.'], ['', 'Then rest.']]));
    fs.mkdirSync(path.join(project, 'models'), { recursive: true });
    const cube = makeCube();
    fs.writeFileSync(path.join(project, 'models', 'cube.gltf'), cube.gltf);
    fs.writeFileSync(path.join(project, 'models', 'cube.bin'), cube.bin);
    fs.writeFileSync(path.join(project, 'models', 'column.stl'), makeTallStl());
    const pixel = Buffer.from(PNG_1PX, 'base64');
    fs.writeFileSync(path.join(project, 'models', 'painted.glb'), makeTexturedGlb(pixel));
    // The same picture claiming to be 9000 pixels wide: past what a texture may be.
    const huge = Buffer.from(pixel);
    huge.writeUInt32BE(9000, 16);
    fs.writeFileSync(path.join(project, 'models', 'mural.glb'), makeTexturedGlb(huge));
    // Documents that are no glTF of the right shape, and one that only the loader finds broken
    // (an accessor naming a buffer view that is not there).
    fs.writeFileSync(path.join(project, 'models', 'empty.gltf'), 'null');
    fs.writeFileSync(path.join(project, 'models', 'holes.gltf'), JSON.stringify({ asset: { version: '2.0' }, buffers: [null] }));
    const broken = JSON.parse(cube.gltf);
    broken.accessors[0].bufferView = 7;
    fs.writeFileSync(path.join(project, 'models', 'broken.gltf'), JSON.stringify(broken));
    fs.writeFileSync(path.join(project, 'floor.dxf'), makeDxf());
    fs.mkdirSync(path.join(project, 'site'), { recursive: true });
    fs.writeFileSync(path.join(project, 'site', 'style.css'), 'body { background: rgb(10, 120, 200); color: white; font: 32px sans-serif; }\n');
    // The page reports the background its linked style sheet gave it, so the test can see
    // into the sandboxed frame without any access to it.
    fs.writeFileSync(path.join(project, 'site', 'index.html'), [
      '<!doctype html><html><head><title>Proto</title><link rel="stylesheet" href="style.css"></head>',
      '<body><h1 id="hello">Hello prototype</h1><p>Styled from a linked sheet.</p>',
      '<script>try { top.__pwned = 5; } catch (e) {}',
      'top.postMessage({ type: "e2e-proto", bg: getComputedStyle(document.body).backgroundColor, origin: String(location.origin) }, "*");</script>',
      '</body></html>',
    ].join('\n'));
    // Two pages that report the scheme they were shown in: one follows it through CSS only,
    // the other shows no sign of following a scheme at all.
    const report = (kind) => `<script>addEventListener("load", () => top.postMessage({ type: "e2e-theme", kind: "${kind}", bg: getComputedStyle(document.body).backgroundColor, theme: document.documentElement.getAttribute("data-theme"), script: !!document.querySelector("script[data-kivo-theme]"), meta: !!document.querySelector("meta[name=color-scheme]") }, "*"));</script>`;
    fs.writeFileSync(path.join(project, 'site', 'themed.html'), [
      '<!doctype html><html><head><title>Themed</title><style>body { background: rgb(250, 250, 250); }',
      '@media (prefers-color-scheme: dark) { body { background: rgb(20, 20, 20); } }</style></head>',
      `<body><p>Follows the scheme through CSS.</p>${report('themed')}</body></html>`,
    ].join('\n'));
    fs.writeFileSync(path.join(project, 'site', 'plain.html'),
      `<!doctype html><html><head><title>Plain</title></head><body><p>No scheme of its own.</p>${report('plain')}</body></html>`);
    // A page whose error differs on every build, so a list kept across rebuilds would show two.
    fs.writeFileSync(path.join(project, 'site', 'oops.html'),
      '<!doctype html><html><head><title>Oops</title></head><body><p>Fails.</p><script>console.error("oops " + Math.random().toString(36).slice(2));</script></body></html>');
    // Over 1 MiB, so shown read-only; it reports how it was shown.
    fs.writeFileSync(path.join(project, 'site', 'big.html'), [
      '<!doctype html><html><head><title>Big</title></head><body><p>A big page shown as it stands.</p>',
      '<script>addEventListener("load", () => top.postMessage({ type: "e2e-bare", dark: matchMedia("(prefers-color-scheme: dark)").matches, runtime: !!document.querySelector("script[data-kivo-runtime]") }, "*"));</script>',
      `<!-- ${'padding '.repeat(140_000)} -->`,
      '</body></html>',
    ].join('\n'));
    fs.writeFileSync(path.join(project, 'pixel.png'), Buffer.from(PNG_1PX, 'base64'));
    // A PNG cut after its header: the sniff sees an image, the web view cannot decode it.
    fs.writeFileSync(path.join(project, 'cut.png'), Buffer.from(PNG_1PX, 'base64').subarray(0, 40));
    fs.writeFileSync(path.join(project, 'tone.wav'), makeWav());
    if (fs.existsSync(FONT_FIXTURE)) {
      fs.copyFileSync(FONT_FIXTURE, path.join(project, 'size2.ttf'));
      // The same face as WOFF (zlib tables, read here) and WOFF2 (only its format is read).
      for (const ext of ['woff', 'woff2']) fs.copyFileSync(FONT_FIXTURE.replace(/\.ttf$/, `.${ext}`), path.join(project, `size2.${ext}`));
    }
    fs.writeFileSync(path.join(project, 'plan.canvas'), JSON.stringify({
      nodes: [
        { id: 'g', type: 'group', label: 'Launch', x: -40, y: -60, width: 760, height: 340, color: '5' },
        { id: 't', type: 'text', text: '# Goals\nShip it', x: 0, y: 0, width: 260, height: 120, color: '1' },
        { id: 'f', type: 'file', file: 'README.md', x: 400, y: 0, width: 260, height: 120 },
        { id: 'l', type: 'link', url: 'https://example.com/docs', x: 200, y: 340, width: 260, height: 100, color: '4' },
      ],
      edges: [{ id: 'e1', fromNode: 't', toNode: 'f', fromSide: 'right', toSide: 'left' }, { id: 'e2', fromNode: 'f', toNode: 'l', fromSide: 'bottom', toSide: 'top' }],
    }, null, 2));
    fs.writeFileSync(path.join(project, 'dot.svg'),
      '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><circle cx="20" cy="15" r="10" fill="red"/></svg>\n');

    // A real local server, answering anyone (the sandboxed page has no origin of its own),
    // and a prototype that asks it.
    localServer = http.createServer((req, res) => {
      asked.push(req.url);
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*' });
      res.end('pong');
    });
    await new Promise((resolve) => localServer.listen({ port: 0, host: '::', ipv6Only: false }, resolve));
    fs.writeFileSync(path.join(project, 'site', 'local.html'), [
      '<!doctype html><html><head><title>Local</title></head><body><p>Asks a local server.</p><script>',
      `fetch("http://localhost:${localServer.address().port}/ping").then((r) => r.text()).then((t) => "ok:" + t, (e) => "blocked")`,
      '  .then((result) => top.postMessage({ type: "e2e-local", result }, "*"));',
      // A frame the page makes of a data address asks too: it is held to the page's policy.
      'const inner = "<script>fetch(\\"http://localhost:PORT/nested\\").then(() => \\"ok\\", () => \\"blocked\\").then((result) => top.postMessage({ type: \\"e2e-local-nested\\", result }, \\"*\\"))<\\/script>";',
      'const f = document.createElement("iframe"); f.src = "data:text/html," + encodeURIComponent(inner); document.body.append(f);',
      '</script></body></html>',
    ].join('\n').replace('PORT', String(localServer.address().port)));

    await openFilesProject(app, project, 'README.md');
  });

  after(async () => {
    await app?.stop();
    if (localServer) await new Promise((resolve) => localServer.close(resolve));
  });

  const click = (css) => pageClick(app.driver, css);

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
    await painted(app.driver);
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

  test('a long file is read on from where each chunk ended: a comment open across a chunk\'s end stays a comment', async () => {
    await open('src/span.js');
    // The view of this file, not the one it replaces, is scrolled down to the chunks' seam.
    await waitFor(() => js(`const v = document.querySelector("[data-testid=code-view]");
      const s = v && v.querySelector("[data-testid=code-scroll]");
      if (!s || v.dataset.tier !== "big" || !v.textContent.includes("const v0 = 0;")) return null;
      s.scrollTop = 385 * 20;
      return true;`), { what: 'the long file drawn' });
    for (const line of [395, 397, 410]) {
      await waitFor(() => js('return !!document.querySelector("[data-testid=code-view] [data-line=\'" + arguments[0] + "\'] [data-tokens]")', line),
        { what: `line ${line} coloured`, timeoutMs: 20_000 });
    }
    const colour = (n) => js(`return getComputedStyle(document.querySelector("[data-testid=code-view] [data-line='" + arguments[0] + "'] [data-tokens] span")).color`, n);
    // Lines 397 and 410 are both inside the comment, 397 in the first chunk and 410 in the second.
    assert.equal(await colour(410), await colour(397));
    assert.notEqual(await colour(410), await colour(395));
  });

  test('a long file draws its screen at once and colours its rows as soon as their chunk is tokenised', async () => {
    await js('const b = document.querySelector("[data-testid=file-target] button[aria-label=Close]"); if (b) b.click();');
    await waitFor(() => js('return !document.querySelector("[data-testid=code-view]")'), { what: 'the focus view closed' });
    // Counted every frame from the click: the coloured rows and the rows drawn.
    const counts = await app.driver.executeAsyncScript(`const done = arguments[0];
      const counts = [];
      const t0 = performance.now();
      document.querySelector('[data-app-body=files] [role=tree] [data-path="src/big.js"]').click();
      const tick = () => {
        const coloured = document.querySelectorAll("[data-testid=code-view] [data-tokens]").length;
        const drawn = document.querySelectorAll("[data-testid=code-view] [data-line]").length;
        counts.push([coloured, drawn]);
        if ((drawn > 0 && coloured === drawn) || performance.now() - t0 > 20000) done(counts);
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);`);
    const [coloured, drawn] = counts.at(-1);
    // A screenful is over 30 rows, and 20 rows of overscan come below it.
    assert.ok(counts.find(([, d]) => d > 0)[1] > 30, `the first rows drawn fill the screen: ${JSON.stringify(counts)}`);
    assert.equal(coloured, drawn, 'every drawn row coloured in the end');
    // Every row drawn lies in the first chunk of 400 lines: once it is tokenised, no row stays plain.
    assert.deepEqual(counts.filter(([c, d]) => c > 0 && c !== d), [], 'no frame shows part of the chunk still plain');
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
    // Fenced code is the interface's code block, coloured by the highlighter off the page's thread.
    assert.equal(await waitFor(() => js('const b = document.querySelector("[data-testid=markdown-preview] [data-testid=code-block]"); return b && b.querySelector("[data-testid=code-highlighted] .shiki") ? b.dataset.lang : null'),
      { what: 'the highlighted code block', timeoutMs: 20_000 }), 'typescript');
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

  test('a wide table draws only the columns in view and reaches its last one', async () => {
    await open('wide.csv');
    await waitFor(() => js('return !!document.querySelector("[data-testid=table-view] [data-row=\'1\'] [role=cell]")'), { what: 'the first row' });
    const drawn = () => js('return [...document.querySelectorAll("[data-testid=table-view] [data-row=\'1\'] [role=cell]")].map((c) => c.textContent)');
    const first = await drawn();
    assert.equal(first[0], '0');
    assert.ok(first.length < 40, `${first.length} cells drawn of 500`);
    // Scrolled to its right end, the row draws the last columns, each under its own header.
    await js('const sc = document.querySelector("[data-testid=table-view] .overflow-auto"); sc.scrollLeft = sc.scrollWidth;');
    await waitFor(async () => (await drawn()).includes('499'), { what: 'the last column drawn' });
    const last = await drawn();
    assert.ok(last.length < 40 && !last.includes('0'), `cells drawn at the right end: ${last.length}`);
    const [cellLeft, headLeft] = await js(`
      const cell = [...document.querySelectorAll("[data-testid=table-view] [data-row='1'] [role=cell]")].find((c) => c.textContent === "499");
      const head = [...document.querySelectorAll("[data-testid=table-view] [role=columnheader]")].find((c) => c.textContent === "c499");
      return [cell.getBoundingClientRect().left, head.getBoundingClientRect().left];`);
    assert.ok(Math.abs(cellLeft - headLeft) < 1, `cell at ${cellLeft}, header at ${headLeft}`);
    await shoot('viewer-table-right');
  });

  test('a row wider than the header draws all its cells, each under a header cell of its own', async () => {
    await open('short.csv');
    const row = () => js('return [...document.querySelectorAll("[data-testid=table-view] [data-row=\'2\'] [role=cell]")].map((c) => c.textContent)');
    await waitFor(async () => (await row()).length > 0, { what: 'the second row' });
    assert.deepEqual(await row(), ['4', '5', '6', '7', '8']);
    assert.deepEqual(await js('return [...document.querySelectorAll("[data-testid=table-view] [role=columnheader]")].map((c) => c.textContent)'), ['#', 'a', 'b', 'c', '', '']);
    const places = await js(`
      const heads = [...document.querySelectorAll("[data-testid=table-view] [role=columnheader][data-column]")];
      const cells = [...document.querySelectorAll("[data-testid=table-view] [data-row='2'] [role=cell]")];
      return cells.map((c, i) => Math.abs(c.getBoundingClientRect().left - heads[i].getBoundingClientRect().left));`);
    assert.ok(places.every((d) => d < 1), `cells off their header cells by ${places}`);
    await shoot('viewer-table-short-header');
  });

  test('a read-only page is shown in the bare prototype frame, its text as it stands, in the light scheme', async () => {
    await js('window.__e2eBare = []; window.addEventListener("message", (e) => { if (e.data && e.data.type === "e2e-bare") window.__e2eBare.push(e.data); });');
    await open('site/big.html');
    assert.equal(await waitFor(() => js('return document.querySelector("[data-testid=status-line]").textContent || null'), { what: 'the status line' }), 'UTF-8 · large file · read-only');
    const report = await waitFor(() => js('return window.__e2eBare[0] || null'), { what: 'the page loaded in the frame', timeoutMs: 20_000 });
    assert.deepEqual(report, { type: 'e2e-bare', dark: false, runtime: false });
    assert.equal(await js('return document.querySelector("[data-testid=prototype-frame]").title'), 'site/big.html');
    assert.equal(await js('return document.querySelector("[role=toolbar][aria-label=\'Prototype tools\']") === null'), true);
    await shoot('viewer-html-read-only');
  });

  test('the More menu opens under its button, also from the keyboard', async () => {
    await open('src/main.ts');
    await waitFor(() => js('return !!document.querySelector("[data-file-toolbar] button[aria-label=More]")'), { what: 'the More button' });
    await js('document.querySelector("[data-file-toolbar] button[aria-label=More]").focus()');
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    // Its place once its opening movement has ended.
    let seen = null;
    const placed = await waitFor(async () => {
      seen = await js(`
        const m = document.querySelector("[role=menu]");
        if (!m) return null;
        const b = document.querySelector("[data-file-toolbar] button[aria-label=More]").getBoundingClientRect();
        const r = m.getBoundingClientRect();
        return [[r.left, r.top], [b.left, b.bottom]];`);
      return seen && Math.abs(seen[0][0] - seen[1][0]) < 1 && Math.abs(seen[0][1] - seen[1][1]) < 1;
    }, { what: 'the More menu under its button', timeoutMs: 3_000 }).catch(() => false);
    await shoot('viewer-more-menu');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    assert.ok(placed, `menu at ${seen?.[0]}, button's bottom-left at ${seen?.[1]}`);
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

  test('a notebook shows its cells and saved outputs, and runs none of them', async () => {
    await open('analysis.ipynb');
    await waitFor(() => js('return !!document.querySelector("[data-testid=notebook-view] [data-cell=code]")'), { what: 'the notebook', timeoutMs: 20_000 });
    const prompts = await js('return [...document.querySelectorAll("[data-testid=notebook-prompt]")].map((p) => p.textContent)');
    assert.deepEqual(prompts, ['In [1]', 'In [2]', 'In [3]', 'In [ ]']);
    const streams = await js('return [...document.querySelectorAll("[data-testid=notebook-stream]")].map((p) => p.textContent)');
    assert.deepEqual(streams, ['45\ndone\n']);
    assert.match(await js('return document.querySelector("[data-testid=notebook-error]").textContent'), /^ZeroDivisionError: division by zero$/);
    assert.equal(await waitFor(() => js('return document.querySelector("[data-testid=notebook-view] [data-cell=markdown] [data-testid=rich-markdown] h1")?.textContent')), 'Analysis');
    // The HTML output sits in a frame that runs no scripts; its table is there, its handler is not.
    const frames = await waitFor(() => js(`
      const fs = [...document.querySelectorAll("[data-testid=notebook-html-output]")];
      if (fs.length !== 2 || fs.some((f) => !f.contentDocument || !f.contentDocument.body || !f.contentDocument.body.firstChild)) return null;
      return fs.map((f) => [f.getAttribute("sandbox"), f.contentDocument.querySelectorAll("td").length,
        f.contentDocument.querySelectorAll("[onerror],script").length, f.contentDocument.body.textContent]);`),
    { what: 'the HTML output frames' });
    assert.deepEqual(frames, [['allow-same-origin', 1, 0, 'a1'], ['allow-same-origin', 0, 0, 'widget']]);
    assert.match(await js('return document.querySelector("[data-testid=notebook-view]").textContent'), /Interactive output — scripts are not run, it may look empty\./);
    assert.equal(await js('return document.querySelector("[data-testid=notebook-view] img[alt=\'image/png\']").naturalWidth'), 1);
    // Every picture in the frames has loaded or failed, so any handler it could have run has run.
    await waitFor(() => js(`return [...document.querySelectorAll("[data-testid=notebook-view] iframe")]
      .every((f) => [...f.contentDocument.images].every((i) => i.complete))`), { what: 'the output pictures settled' });
    assert.equal(await js('return window.__pwned === undefined'), true);
    await shoot('viewer-notebook');
  });

  test('a Word document is drawn in a frame without scripts', async () => {
    await open('plan.docx');
    const text = await waitFor(() => js(`
      const f = document.querySelector("[data-testid=docx-view]");
      const d = f && f.contentDocument;
      return d && d.body && d.body.textContent.includes("Ship") ? d.body.textContent : null;`), { what: 'the document', timeoutMs: 20_000 });
    assert.match(text, /Quarterly plan/);
    assert.equal(await js('return document.querySelector("[data-testid=docx-view]").getAttribute("sandbox")'), 'allow-same-origin');
    assert.equal(await js('return document.querySelector("[data-testid=status-line]").textContent'), 'Preview — layout is approximate');
    await shoot('viewer-docx');
  });

  test('a glTF cube loads its side buffer and reports its triangles', async () => {
    await open('models/cube.gltf');
    const state = await waitFor(() => js(`
      const v = document.querySelector("[data-testid=mesh-view]");
      if (v && v.dataset.state === "ready") return "ready";
      const f = document.querySelector("[data-testid=view-fallback]");
      return f ? f.textContent : null;`), { what: 'the model view', timeoutMs: 30_000 });
    assert.equal(state, 'ready');
    assert.match(await js('return document.querySelector("[data-testid=status-line]").textContent'), /^GLTF · 12 triangles · \d+ bytes$/);
    // The scene painted something other than its background.
    await shoot('viewer-mesh');
    await open('models/column.stl');
    await waitFor(() => js('const v = document.querySelector("[data-testid=mesh-view]"); return v && v.dataset.state === "ready"'), { what: 'the STL view', timeoutMs: 30_000 });
    assert.equal(await js('return document.querySelector("button[title=\'Treat Z as up\']").getAttribute("aria-pressed")'), 'true');
    assert.match(await js('return document.querySelector("[data-testid=status-line]").textContent'), /^STL · 2 triangles · /);
  });

  test('a GLB with its texture in the binary chunk is drawn; one whose texture is too large is refused', async () => {
    const viewState = () => waitFor(() => js(`
      const v = document.querySelector("[data-testid=mesh-view]");
      if (v && v.dataset.state === "ready") return "ready";
      const f = document.querySelector("[data-testid=view-fallback]");
      return f ? f.textContent : null;`), { what: 'the model view', timeoutMs: 30_000 });
    await open('models/painted.glb');
    assert.equal(await viewState(), 'ready');
    assert.match(await js('return document.querySelector("[data-testid=status-line]").textContent'), /^GLB · 12 triangles · /);
    assert.equal(await js('return document.querySelector("[data-testid=mesh-view]").textContent.includes("not loaded")'), false);
    await open('models/mural.glb');
    assert.match(await viewState(), /An embedded texture is too large or unreadable/);
    // The reason stands on a status line with a warning symbol above the file's own preview,
    // which says that this system has none and offers the way out.
    assert.match(await js('return document.querySelector("[data-testid=view-fallback] [role=status]").textContent'), /^⚠.*An embedded texture is too large or unreadable$/);
    assert.equal(await waitFor(() => js('return document.querySelector("[data-testid=view-fallback] [data-testid=quicklook-view] [data-testid=quicklook-status]")?.textContent || null'), { what: 'the still preview under the reason' }),
      'Preview: Not available on this OS yet. Open it in its default app.');
    assert.deepEqual(await js('return [...document.querySelectorAll("[data-testid=view-fallback] [data-testid=quicklook-view] button")].map((b) => b.textContent)'), ['Open in default app', 'Show in file manager']);
    await shoot('viewer-mesh-refused');
  });

  test('a glTF document of the wrong shape is refused with its own reason, and a loader failure as the model not being read', async () => {
    const reasonOf = () => waitFor(() => js(`
      const v = document.querySelector("[data-testid=mesh-view]");
      if (v && v.dataset.state === "ready") return "ready";
      const f = document.querySelector("[data-testid=view-fallback] [role=status]");
      return f ? f.textContent : null;`), { what: 'the model view', timeoutMs: 30_000 });
    await open('models/empty.gltf');
    assert.match(await reasonOf(), /^⚠\s*This model could not be read: Not a glTF document$/);
    await open('models/holes.gltf');
    assert.match(await reasonOf(), /^⚠\s*This model could not be read: The glTF buffers is not valid$/);
    await open('models/broken.gltf');
    assert.match(await reasonOf(), /^⚠\s*This model could not be read$/);
  });

  test('a model whose WebGL context is taken away pauses over its still preview', async () => {
    await open('models/cube.gltf');
    await waitFor(() => js('const v = document.querySelector("[data-testid=mesh-view]"); return v && v.dataset.state === "ready"'), { what: 'the model view', timeoutMs: 30_000 });
    assert.equal(await js(`const c = document.querySelector("[data-testid=mesh-view] canvas");
      const gl = c.getContext("webgl2") || c.getContext("webgl");
      const ext = gl && gl.getExtension("WEBGL_lose_context");
      if (!ext) return false;
      ext.loseContext();
      return true;`), true);
    await waitFor(() => js('return document.querySelector("[data-testid=mesh-view]")?.dataset.state === "paused"'), { what: 'the paused view' });
    assert.equal(await js('return [...document.querySelectorAll("[data-testid=mesh-view] button")].some((b) => b.textContent === "Paused — click to resume")'), true);
    assert.equal(await waitFor(() => js('return document.querySelector("[data-testid=mesh-view] [data-testid=quicklook-view] [data-testid=quicklook-status]")?.textContent || null'), { what: 'the still preview under the button' }),
      'Preview: Not available on this OS yet. Open it in its default app.');
    await shoot('viewer-mesh-context-lost');
  });

  test('a fourth live 3D or drawing view pauses the model touched longest ago, which shows its still', async () => {
    const first = await js('return Object.values(window.__KIVO_STAGE__.getState().views).find((v) => v.app === "files").id');
    const inView = (id, css) => `[data-app-body="${id}"] ${css}`;
    const state = (id, kind) => js('return document.querySelector(arguments[0])?.dataset.state ?? null', inView(id, `[data-testid=${kind}-view]`));
    await open('models/column.stl');
    await waitFor(async () => (await state(first, 'mesh')) === 'ready', { what: 'the first model', timeoutMs: 30_000 });
    const others = [];
    for (const [file, kind] of [['models/cube.gltf', 'mesh'], ['models/painted.glb', 'mesh'], ['floor.dxf', 'dxf']]) {
      const id = await js(`const [root, path] = arguments;
        return window.__KIVO_STAGE__.getState().addView("files", { root, state: { byRoot: { [root]: { kind: "file", root, path, canvas: null } } } });`, project, file);
      others.push(id);
      await waitFor(async () => (await state(id, kind)) === 'ready', { what: `${file} drawn`, timeoutMs: 30_000 });
    }
    await waitFor(async () => (await state(first, 'mesh')) === 'paused', { what: 'the first model paused', timeoutMs: 10_000 });
    // Its own freeing takes the context away a moment later: the still stays.
    await new Promise((r) => setTimeout(r, 500));
    const still = await js('const i = document.querySelector(arguments[0]); return i ? { src: i.src.slice(0, 22), w: i.naturalWidth } : null', inView(first, 'img[alt="Paused 3D view"]'));
    assert.equal(still?.src, 'data:image/png;base64,');
    assert.ok(still.w > 0, 'the still is a drawn picture');
    assert.equal(await js('return !!document.querySelector(arguments[0])', inView(first, '[data-testid=quicklook-view]')), false, 'no fallback preview under a kept still');
    // The still stands under the resume button.
    const gap = await js(`const [img, box] = arguments; const i = document.querySelector(img).getBoundingClientRect();
      const b = [...document.querySelectorAll(box)].find((x) => x.textContent === "Paused — click to resume").getBoundingClientRect();
      return i.top - b.bottom;`, inView(first, 'img[alt="Paused 3D view"]'), inView(first, '[data-testid=mesh-view] button'));
    assert.ok(gap >= 0, `the still begins ${gap} px below the button's bottom`);
    await shoot('viewer-mesh-paused-still');
    for (const id of others) await js('window.__KIVO_STAGE__.getState().closeView(arguments[0])', id);
  });

  test('a board file in the files view is drawn, and "Open board" shows it in the board pane', async () => {
    // A board file reaches the focus view as a target of the view (a row click would open the board pane).
    await js(`const s = window.__KIVO_STAGE__.getState();
      const id = Object.keys(s.views).find((v) => s.views[v].app === "files");
      s.setViewState(id, { byRoot: { [arguments[0]]: { kind: "file", root: arguments[0], path: "plan.canvas", canvas: null } }, untitled: null });`, project);
    await waitFor(() => js('return !!document.querySelector("[data-testid=canvas-drawing]")'), { what: 'the board drawing' });
    assert.equal(await js('return document.querySelector("[data-testid=file-target]").dataset.viewer'), 'canvas');
    assert.equal(await js('return document.querySelector("[data-testid=canvas-drawing]").getAttribute("aria-label")'), 'Board with 4 cards');
    const labels = await js('return [...document.querySelectorAll("[data-testid=canvas-drawing] text")].map((t) => t.textContent)');
    assert.deepEqual(labels.sort(), ['Goals', 'Launch', 'README.md', 'example.com']);
    assert.equal(await js('return document.querySelectorAll("[data-testid=canvas-drawing] line").length'), 2);
    const box = await js('const r = document.querySelector("[data-testid=canvas-drawing]").getBoundingClientRect(); return [r.width, r.height]');
    assert.ok(box[0] > 300 && box[1] > 200, `drawn at ${box}`);
    await waitFor(() => js('return document.querySelector("[data-testid=open-board]").disabled === false'), { what: 'the Open board button' });
    await shoot('viewer-board-preview');
    await click('[data-testid=open-board]');
    await waitFor(() => js(`const s = window.__KIVO_STAGE__.getState(); return Object.values(s.views).some((v) => v.app === "boards")`), { what: 'a board view' });
    await waitFor(() => js('return !document.querySelector("[data-testid=canvas-drawing]")'), { what: 'the focus closed' });
    // The files view alone again for the views that follow.
    await js('const s = window.__KIVO_STAGE__.getState(); for (const id of Object.keys(s.views)) if (s.views[id].app !== "files") s.closeView(id);');
  });

  test('a DXF drawing is drawn by the drawing engine, by layer', async () => {
    await open('floor.dxf');
    await waitFor(() => js('return document.querySelector("[data-testid=dxf-view]")?.dataset.state === "ready"'), { what: 'the drawing', timeoutMs: 30_000 });
    assert.equal(await js('return !!document.querySelector("[data-testid=dxf-canvas-host] canvas")'), true);
    assert.match(await js('return document.querySelector("[data-testid=status-line]").textContent'), /^DXF · 2 layers · \d+ bytes$/);
    await shoot('viewer-dxf');
    await click('[data-testid=dxf-view] [aria-expanded]');
    await js(`const box = [...document.querySelectorAll('[aria-label=Layers] label')].find((l) => l.textContent.includes("HOLES")).querySelector("input"); box.click();`);
    await waitFor(() => js(`return [...document.querySelectorAll('[aria-label=Layers] label')].find((l) => l.textContent.includes("HOLES")).querySelector("input").checked === false`), { what: 'the hidden layer' });
  });

  test('an image reports its size in the status line', async () => {
    await open('pixel.png');
    await waitFor(() => js('return document.querySelector("[data-testid=image-view] img")?.naturalWidth === 1'), { what: 'the image' });
    assert.equal(await waitFor(() => js('return document.querySelector("[data-testid=status-line]").textContent || null')), '1 × 1');
    await shoot('image-fitted');
    // The web view loads the file itself from the asset scheme; a change on disk loads it again.
    assert.match(await js('return document.querySelector("[data-testid=image-view] img").src'), /^kivoasset:\/\/localhost\/.*pixel\.png\?v=\d+-0$/);
    fs.writeFileSync(path.join(project, 'pixel.png'), makePng(3, 2));
    assert.equal(await waitFor(async () => {
      const s = await js('return document.querySelector("[data-testid=status-line]").textContent || null');
      return s === '3 × 2' ? s : null;
    }, { what: 'the image reloaded from disk', timeoutMs: 20_000 }), '3 × 2');
  });

  test('an image the web view cannot decode shows the placeholder that says so, and no size', async () => {
    await open('cut.png');
    assert.equal(await waitFor(() => js('return document.querySelector("[data-testid=file-placeholder]")?.textContent || null'), { what: 'the placeholder' }),
      "cut.pngThis image type can't be shown hereOpen in editor");
    await shoot('image-undecodable');
    assert.equal(await js('return document.querySelector("[data-testid=status-line]")?.textContent ?? ""'), '');
    // The image viewer keeps its zoom action.
    assert.equal(await js('return [...document.querySelectorAll("[data-file-toolbar] button")].some((b) => b.textContent === "Actual size (100%)")'), true);
  });

  test('a sound shows its player and its length in the status line', async () => {
    await open('tone.wav');
    await waitFor(() => js('return document.querySelector("[data-testid=media-view] audio") !== null'), { what: 'the player' });
    assert.equal(await js('return document.querySelector("[data-testid=media-view]").getAttribute("aria-label")'), 'Audio: tone.wav');
    assert.equal(await waitFor(() => js('return document.querySelector("[data-testid=status-line]").textContent || null'), { what: 'the duration', timeoutMs: 15_000 }), '0:01');
  });

  test('a font is loaded by the engine and described from its own tables', { skip: !fs.existsSync(FONT_FIXTURE) && 'the font fixture is not installed' }, async () => {
    await open('size2.ttf');
    const details = await waitFor(() => js('return document.querySelector("[data-testid=font-details]")?.textContent ?? null'), { what: 'the font view', timeoutMs: 20_000 });
    assert.match(details, /TTF/);
    assert.match(details, /\d+ glyphs/);
    assert.match(await js('return document.querySelector("[data-testid=glyphs-caption]").textContent'), /^\d+ characters$/);
    assert.equal(await js('return [...document.fonts].some((f) => f.family.startsWith("kivo-font-") && f.status === "loaded")'), true);
    assert.match(await js('return document.querySelector("[data-testid=status-line]").textContent'), /^KaTeX_Size2 Regular$/);
    assert.ok(await js('return document.querySelectorAll("[data-testid=font-view] [data-codepoint]").length > 12'), 'the glyph grid shows characters');
    await shoot('viewer-font');

    // Each packaging of the face is registered with the engine; what is read of it differs.
    for (const { file, format, caption, status } of [
      { file: 'size2.woff', format: /WOFF/, caption: /^\d+ characters$/, status: 'KaTeX_Size2 Regular' },
      { file: 'size2.woff2', format: /WOFF2/, caption: /^Common characters \(the character map of this format is not read\)$/, status: '' },
    ]) {
      await open(file);
      // The view of the file before may still be up: wait for this one's format.
      const d = await waitFor(async () => {
        const t = await js('return document.querySelector("[data-testid=font-details]")?.textContent ?? null');
        return t && format.test(t) && (file.endsWith('woff2') || !/WOFF2/.test(t)) ? t : null;
      }, { what: `the font view of ${file}`, timeoutMs: 20_000 });
      assert.match(d, format, file);
      assert.match(await waitFor(() => js('return document.querySelector("[data-testid=glyphs-caption]")?.textContent ?? null')), caption, file);
      assert.equal(await waitFor(async () => {
        const n = await js('return [...document.fonts].filter((f) => f.family.startsWith("kivo-font-") && f.status === "loaded").length');
        return n > 0 ? n : null;
      }, { what: `${file} loaded by the engine` }) > 0, true);
      assert.equal(await js('return document.querySelector("[data-testid=status-line]")?.textContent ?? ""'), status, file);
      await shoot(`viewer-font-${file.slice(file.lastIndexOf('.') + 1)}`);
    }
  });

  test('a prototype runs sandboxed with its linked style sheet inlined, and reloads when the sheet changes on disk', async () => {
    await js('window.__e2eProto = []; window.addEventListener("message", (e) => { if (e.data && e.data.type === "e2e-proto") window.__e2eProto.push(e.data); });');
    await open('site/index.html');
    const first = await waitFor(() => js('return window.__e2eProto.length ? window.__e2eProto[window.__e2eProto.length - 1] : null'),
      { what: 'the prototype page', timeoutMs: 20_000 });
    assert.equal(first.bg, 'rgb(10, 120, 200)');
    assert.equal(first.origin, 'null');
    assert.equal(await js('return document.querySelector("[data-testid=prototype-frame]").getAttribute("sandbox")'), 'allow-scripts allow-forms allow-modals');
    assert.equal(await js('return window.__pwned === undefined'), true);
    await shoot('viewer-prototype');
    fs.writeFileSync(path.join(project, 'site', 'style.css'), 'body { background: rgb(200, 40, 40); color: white; font: 32px sans-serif; }\n');
    const second = await waitFor(() => js('const l = window.__e2eProto[window.__e2eProto.length - 1]; return l && l.bg !== "rgb(10, 120, 200)" ? l : null'),
      { what: 'the page reloaded with the new sheet', timeoutMs: 20_000 });
    assert.equal(second.bg, 'rgb(200, 40, 40)');
    await shoot('viewer-prototype-edited');
  });

  test('an HTML prototype in split mode has its tools in the header, whose theme switch moves with the arrow keys', async () => {
    await open('site/index.html');
    const tools = '[data-testid=file-target] header [data-testid=viewer-tools] [role=toolbar][aria-label="Prototype tools"]';
    await waitFor(() => js('return !!document.querySelector(arguments[0])', tools), { what: 'the prototype tools in the header', timeoutMs: 20_000 });
    assert.equal(await js('return document.querySelectorAll("[data-testid=html-preview] [role=toolbar]").length'), 0);
    // Header order: the mode switch, the viewer's tools, then the status line.
    assert.equal(await js(`const h = document.querySelector("[data-testid=file-target] header");
      const at = (css) => [...h.querySelectorAll("*")].indexOf(h.querySelector(css));
      return at("[data-testid=mode-switch]") < at("[data-testid=viewer-tools]") && at("[data-testid=viewer-tools]") < at("[data-testid=status-line]")`), true);
    const checked = () => js('return document.querySelector(arguments[0] + " [role=radiogroup][aria-label=\'Preview theme\'] [aria-checked=true]").textContent', tools);
    assert.equal(await checked(), 'Auto');
    await js('document.querySelector(arguments[0] + " [role=radiogroup] [aria-checked=true]").focus()', tools);
    await app.driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    assert.equal(await waitFor(async () => ((await checked()) === 'Light' ? 'Light' : null), { what: 'the next theme' }), 'Light');
    await app.driver.actions().sendKeys(Key.END).perform();
    assert.equal(await waitFor(async () => ((await checked()) === 'Dark' ? 'Dark' : null), { what: 'the last theme' }), 'Dark');
    await app.driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    assert.equal(await waitFor(async () => ((await checked()) === 'Auto' ? 'Auto' : null), { what: 'wrapped to the first' }), 'Auto');
    assert.equal(await js('return document.activeElement.textContent'), 'Auto');
    await shoot('viewer-prototype-header-tools');
    // In source mode the preview and its tools are gone.
    await click('[data-testid=mode-switch] [role=radio]:last-child');
    await waitFor(() => js('return !document.querySelector(arguments[0])', tools), { what: 'the tools gone in source mode' });
    await click('[data-testid=mode-switch] [role=radio]:first-child');
  });

  test('the preview shows a themed prototype in the chosen scheme and a page without theme support unchanged', async () => {
    await js('window.__e2eTheme = []; window.addEventListener("message", (e) => { if (e.data && e.data.type === "e2e-theme") window.__e2eTheme.push(e.data); });');
    const choose = async (label) => {
      const group = "[data-testid=file-target] [role=radiogroup][aria-label='Preview theme']";
      const at = await waitFor(async () => {
        const i = await js('const g = document.querySelector(arguments[0]); return g ? [...g.children].findIndex((b) => b.textContent === arguments[1]) : -1', group, label);
        return i >= 0 ? i + 1 : null;
      }, { what: `the ${label} choice` });
      await click(`${group} > :nth-child(${at})`);
    };
    const shown = (kind, theme) => waitFor(() => js('const l = window.__e2eTheme.filter((m) => m.kind === arguments[0]).pop(); return l && l.theme === arguments[1] ? l : null', kind, theme),
      { what: `the ${kind} page in ${theme}`, timeoutMs: 20_000 });
    await open('site/themed.html');
    for (const [label, theme, bg] of [['Dark', 'dark', 'rgb(20, 20, 20)'], ['Light', 'light', 'rgb(250, 250, 250)'], ['Dark', 'dark', 'rgb(20, 20, 20)']]) {
      await choose(label);
      const m = await shown('themed', theme);
      assert.equal(m.bg, bg, `${label}: the page's own media rule follows the chosen scheme`);
      assert.equal(m.script, true);
    }
    await shoot('viewer-prototype-dark');
    await choose('Auto');
    await open('site/plain.html');
    await shown('plain', null);
    // The page reads the same in either scheme, yet a new scheme rebuilds it.
    const plainReports = () => js('return window.__e2eTheme.filter((m) => m.kind === "plain").length');
    const first = await plainReports();
    await choose('Dark');
    await waitFor(async () => (await plainReports()) > first ? true : null, { what: 'the plain page rebuilt for the dark scheme', timeoutMs: 20_000 });
    // "Reload preview" rebuilds it as well, in the dark scheme.
    const before = await plainReports();
    await click('[data-testid=file-target] header [role=toolbar][aria-label="Prototype tools"] button[aria-label="Reload preview"]');
    const plain = await waitFor(() => js('const l = window.__e2eTheme.filter((m) => m.kind === "plain"); return l.length > arguments[0] ? l[l.length - 1] : null', before),
      { what: 'the plain page rebuilt in dark', timeoutMs: 20_000 });
    assert.equal(plain.script, false, 'no theme script in a page without theme support');
    assert.equal(plain.theme, null, 'the page is not marked with a theme');
    assert.equal(plain.meta, false, 'no colour-scheme meta tag is added');
    assert.equal(plain.bg, 'rgba(0, 0, 0, 0)', 'the page keeps its own (unset) background');
    await shoot('viewer-prototype-plain-dark');
    await choose('Auto');
  });

  test('"Reload preview" starts the problem list afresh', async () => {
    await open('site/oops.html');
    const bar = () => js('return document.querySelector("[data-testid=file-target] [data-testid=proto-problems] button")?.textContent || null');
    const firstBar = await waitFor(async () => ((await bar()) || '').includes('oops') ? bar() : null, { what: 'the page error in the problem bar', timeoutMs: 20_000 });
    assert.match(firstBar, /^1 problem · .*oops/);
    await click('[data-testid=file-target] header [role=toolbar][aria-label="Prototype tools"] button[aria-label="Reload preview"]');
    const again = await waitFor(async () => { const t = await bar(); return t && t !== firstBar && t.includes('oops') ? t : null; },
      { what: 'the rebuilt page\'s own error', timeoutMs: 20_000 });
    assert.match(again, /^1 problem · .*oops/, 'only the rebuilt page\'s error is listed');
  });

  test('a file deleted on disk while shown read-only shows the missing-file placeholder', async () => {
    fs.writeFileSync(path.join(project, 'doomed.dat'), Buffer.from([0, 1, 2, 3, 4, 5, 6, 7]));
    await open('doomed.dat');
    assert.equal(await waitFor(() => js('return document.querySelector("[data-testid=status-line]")?.textContent || null'), { what: 'the file info' }), '8 bytes');
    fs.rmSync(path.join(project, 'doomed.dat'));
    assert.equal(await waitFor(() => js('return document.querySelector("[data-testid=file-placeholder][data-missing] [data-testid=file-placeholder-text]")?.textContent || null'),
      { what: 'the placeholder', timeoutMs: 20_000 }), 'File not found');
    assert.equal(await js('return [...document.querySelectorAll("[data-testid=file-placeholder] button")].map((b) => b.textContent).join()'), 'Open in editor');
    await shoot('viewer-missing-file');
  });

  test('a prototype reaches a server on localhost only once the project allows it', async () => {
    {
      await js('window.__e2eLocal = []; window.__e2eNested = []; window.addEventListener("message", (e) => { if (e.data && e.data.type === "e2e-local") window.__e2eLocal.push(e.data.result); if (e.data && e.data.type === "e2e-local-nested") window.__e2eNested.push(e.data.result); });');
      await open('site/local.html');
      const last = () => js('return window.__e2eLocal.length ? window.__e2eLocal[window.__e2eLocal.length - 1] : null');
      assert.equal(await waitFor(last, { what: 'the page\'s first answer', timeoutMs: 20_000 }), 'blocked');
      assert.equal(await waitFor(() => js('return window.__e2eNested[0] ?? null'), { what: 'the nested frame\'s answer', timeoutMs: 20_000 }), 'blocked');
      assert.deepEqual(asked, []);
      const toggle = '[data-testid=file-target] header [role=toolbar][aria-label="Prototype tools"] button[aria-pressed][title*="localhost"]';
      assert.equal(await js('return document.querySelector(arguments[0]).getAttribute("aria-pressed")', toggle), 'false');
      await click(toggle);
      assert.equal(await waitFor(async () => ((await last()) === 'ok:pong' ? 'ok:pong' : null), { what: 'the answer once allowed', timeoutMs: 20_000 }), 'ok:pong');
      // Allowed, the page and the frame it made both reach the server.
      await waitFor(() => asked.length >= 2 || null, { what: 'both requests at the server' });
      assert.deepEqual([...asked].sort(), ['/nested', '/ping']);
      assert.equal(await js('return localStorage.getItem("kivo.protoLocalNetwork:" + arguments[0])', project), '1');
      await shoot('viewer-prototype-localhost');
      // Turned off again, the rebuilt page is refused once more.
      await js('window.__e2eLocal = []; window.__e2eNested = []');
      await click(toggle);
      // The refusals are the page's and the frame's answers to their own requests, so nothing
      // of them reached the server.
      assert.equal(await waitFor(last, { what: 'the answer once refused again', timeoutMs: 20_000 }), 'blocked');
      assert.equal(await waitFor(() => js('return window.__e2eNested[0] ?? null'), { what: 'the nested frame refused again', timeoutMs: 20_000 }), 'blocked');
      assert.deepEqual([...asked].sort(), ['/nested', '/ping']);
    }
  });

  test('a file made the app-wide focus with no files view shown opens over the board pane', async () => {
    // Only a board on the stage: the focus has no files view to go to.
    await js(`const s = window.__KIVO_STAGE__.getState();
      s.addView("boards", { root: arguments[0] });
      for (const id of Object.keys(window.__KIVO_STAGE__.getState().views)) if (window.__KIVO_STAGE__.getState().views[id].app === "files") window.__KIVO_STAGE__.getState().closeView(id);`, project);
    await waitFor(() => js('return !!document.querySelector("[data-app-body=boards] [data-board-pane]") && !document.querySelector("[data-app-body=files]")'), { what: 'the boards view alone' });
    await js('window.__KIVO_STORES__.useUi.getState().setFocus({ kind: "file", root: arguments[0], path: "README.md", canvas: null })', project);
    await waitFor(() => js('return !!document.querySelector("[data-board-pane] [data-testid=focus-overlay] [data-testid=markdown-preview] h1")'),
      { what: 'the focus over the board pane', timeoutMs: 20_000 });
    assert.equal(await js('return document.querySelector("[data-testid=focus-overlay] [data-testid=file-title]").textContent'), 'README.md');
    assert.equal(await js('return document.querySelector("[data-testid=back-to-board]").getAttribute("title")'), 'Back to board (Esc)');
    // The board's own bars are hidden under the focus.
    assert.equal(await js('return document.querySelector("[data-board-pane] [aria-label=\'Board tools\']")'), null);
    await shoot('viewer-focus-overlay');
    await js('document.activeElement && document.activeElement.blur(); window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))');
    await waitFor(() => js('return !document.querySelector("[data-testid=focus-overlay]") && window.__KIVO_STORES__.useUi.getState().focus === null'), { what: 'the focus closed' });
  });

  test('a text card in focus mode is edited as Markdown and the board on disk follows', async () => {
    await waitFor(() => js('return !!document.querySelector("[data-board-pane] [data-node-id], [data-board-pane] canvas")'), { what: 'the board in the pane' });
    await js('window.__KIVO_STORES__.useUi.getState().setFocus({ kind: "node", board: arguments[0] + "//plan.canvas", nodeId: "t" })', project);
    await waitFor(() => js('return !!document.querySelector("[data-testid=card-focus][data-card=text] [data-testid=text-editor]")'), { what: 'the card editor', timeoutMs: 20_000 });
    assert.equal(await js('return document.querySelector("[data-testid=text-editor]").value'), '# Goals\nShip it');
    const area = await app.driver.findElement({ css: '[data-testid=card-focus] [data-testid=text-editor]' });
    await js('const a = document.querySelector("[data-testid=card-focus] [data-testid=text-editor]"); a.focus(); a.setSelectionRange(a.value.length, a.value.length);');
    await area.sendKeys(Key.ENTER, '- by Friday');
    try {
      await waitFor(() => js('const h = document.querySelector("[data-testid=card-focus] [data-testid=markdown-preview] li"); return h && h.textContent === "by Friday"'), { what: 'the preview of the edit' });
    } catch (e) {
      await shoot('failed-card-focus');
      throw new Error(`${e.message}: ${await js('const a = document.querySelector("[data-testid=text-editor]"); return JSON.stringify([a && a.value, document.querySelector("[data-testid=card-focus]")?.innerHTML.slice(0, 3000)])')}`);
    }
    const onDisk = await waitFor(() => {
      const doc = JSON.parse(fs.readFileSync(path.join(project, 'plan.canvas'), 'utf8'));
      const t = doc.nodes.find((n) => n.id === 't');
      return t.text.endsWith('by Friday') ? t.text : null;
    }, { what: 'the card text on disk', timeoutMs: 10_000 });
    assert.equal(onDisk, '# Goals\nShip it\n- by Friday');
    // The text is on disk a moment before the write's answer turns the status to saved.
    assert.equal(await waitFor(async () => {
      const status = await js('return document.querySelector("[data-testid=card-focus] [data-testid=save-status]").textContent');
      return status === 'Saved' ? status : null;
    }, { what: 'the board saved', timeoutMs: 10_000 }), 'Saved');
    await shoot('viewer-card-focus');
    // Escape first leaves the text, then closes the focus.
    await js('window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))');
    assert.equal(await js('return !!document.querySelector("[data-testid=card-focus]")'), true);
    // The board under the focus takes no keys: Delete with the card selected leaves it.
    await js(`window.__KIVO_STORES__.useUi.getState().setSelection({ nodes: ["t"], edges: [] });
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true }));`);
    await painted(app.driver, { what: 'the board after Delete' });
    assert.equal(await js('return !!document.querySelector("[data-testid=card-focus] [data-testid=text-editor]")'), true);
    await js('window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))');
    await waitFor(() => js('return !document.querySelector("[data-testid=card-focus]")'), { what: 'the card focus closed' });
  });
});
