// Board load and save in the real window's engine: the page's board reader and writer on a
// board of 5,000 cards and 5,000 edges, against JSON.parse + JSON.stringify of the same text in
// the same page. Two boards: one as this program writes it (the reader's quick path), and the
// same board as another program might have written it, with numbers spelled `1.0e2`, `-0.0` or
// `320.50`, non-ASCII letters and slashes escaped (`\u00e9`, `\/`), so that the careful reader,
// which keeps those spellings for the next save, is the one timed. Medians of R sets of 20
// rounds; goal: at most 3x on each board.
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';

const argv = process.argv.slice(2);
const RUNS = Number(argv[argv.indexOf('--runs') + 1] || 0) || 5;
const GOAL = 3;

const SCRIPT = `
const [runs, done] = arguments;
const { parse, serialize } = window.__KIVO_BOARDS__.codec;
function board(cards, edges) {
  const nodes = [];
  for (let i = 0; i < cards; i++) {
    const kind = i % 4;
    const base = { id: 'n' + i.toString(16).padStart(12, '0'), x: (i % 100) * 320 - 16000.5, y: Math.floor(i / 100) * 240, width: 260, height: 140 };
    if (kind === 0) nodes.push({ ...base, type: 'text', text: '### Card ' + i + '\\nSome notes about café ' + i + ' and a [link](https://example.com/' + i + ').' });
    else if (kind === 1) nodes.push({ ...base, type: 'file', file: 'docs/file-' + i + '.md', color: '3' });
    else if (kind === 2) nodes.push({ ...base, type: 'link', url: 'https://example.com/page/' + i });
    else nodes.push({ ...base, type: 'group', label: 'Group ' + i, color: '#22c8c2' });
  }
  const list = [];
  for (let i = 0; i < edges; i++) list.push({ id: 'e' + i, fromNode: nodes[i % cards].id, fromSide: 'right', toNode: nodes[(i * 7 + 1) % cards].id, toSide: 'left', label: i % 3 ? undefined : 'edge ' + i });
  return JSON.stringify({ nodes, edges: list }, null, 2) + '\\n';
}
const own = board(5000, 5000);
// The same values in another writer's spellings.
const other = own
  .replace(/"width": 260/g, '"width": 2.6e2')
  .replace(/"height": 140/g, '"height": 140.0')
  .replace(/"y": 0,/g, '"y": -0.0,')
  .replace(/"y": (\\d+),/g, (m, n) => '"y": ' + n + '.00,')
  .replace(/é/g, '\\\\u00e9')
  .replace(/https:\\/\\//g, 'https:\\\\/\\\\/');
const time = (fn, rounds) => {
  for (let i = 0; i < 3; i++) fn();
  const t = performance.now();
  for (let i = 0; i < rounds; i++) fn();
  return (performance.now() - t) / rounds;
};
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const out = {};
for (const [name, text] of [['own', own], ['other', other]]) {
  const kept = serialize(parse(text)) === text;
  const ours = [], json = [];
  for (let r = 0; r < runs; r++) {
    json.push(time(() => void JSON.stringify(JSON.parse(text), null, 2), 20));
    ours.push(time(() => void serialize(parse(text)), 20));
  }
  out[name] = { ours: median(ours), json: median(json), kept, bytes: text.length };
}
done(out);
`;

const app = await startApp();
try {
  await waitFor(() => app.driver.executeScript('return !!(window.__KIVO_BOARDS__ && window.__KIVO_BOARDS__.codec)'), { what: 'the board codec' });
  await app.driver.manage().setTimeouts({ script: 600_000 });
  const r = await app.driver.executeAsyncScript(SCRIPT, RUNS);
  for (const [name, label] of [['own', 'as kivo writes it'], ['other', "in another program's number and escape forms"]]) {
    const x = r[name];
    const ratio = x.ours / x.json;
    console.log(`board load+save in the page, ${label} (${(x.bytes / 1e6).toFixed(1)} MB, spellings kept on save: ${x.kept}): ours ${x.ours.toFixed(1)} ms, JSON.parse+stringify ${x.json.toFixed(1)} ms; ratio ${ratio.toFixed(2)}x (goal <= ${GOAL}x: ${ratio <= GOAL ? 'met' : 'missed'})`);
  }
} finally {
  await app.stop();
}
