// A small installable site on 127.0.0.1 for the web-app tests: an app page that sets its
// badge, sends notifications with and without tags, has a theme colour and opens windows; its
// manifest and icon; a sign-in page that asks for a passkey; and a page outside the app's
// scope. Also where the web-app list lies under a test's home, and a visible window to try
// the site in.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';

import { findFile, startApp, startWindowManager, waitFor } from './harness.mjs';

export { findFile };

// A solid-colour PNG of `size` pixels.
export function png(size, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const x of buf) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: size }, () => [r, g, b]).flat())]);
  const raw = Buffer.concat(Array.from({ length: size }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

const APP_PAGE = `<!doctype html><html><head><title>Fixture Mail</title>
<meta name="theme-color" content="#3366FF">
<link rel="manifest" href="/manifest.json"><link rel="icon" href="/icon.png">
</head><body><h1>Fixture inbox</h1><nav><a href="/app/inbox">Inbox</a> <button id="compose">Compose</button></nav>
<p id="out"><a href="/out">A page elsewhere</a></p>
<script>
  const q = new URLSearchParams(location.search);
  navigator.setAppBadge(5);
  navigator.setAppBadge(5);
  if (q.has('burst')) {
    // One tag used over and over: each replacement is shown again, so each counts.
    for (let i = 0; i < 300; i++) new Notification('Chat ' + i, { body: '<b>body</b> ' + i, tag: 'chat' });
    for (let i = 0; i < 21; i++) new Notification('Message ' + i, { body: '<b>body</b> ' + i });
    new Notification('Thread', { body: 'a new tag in a full minute', tag: 'thread-1' });
    new Notification('Last', { body: 'after the rest' });
    window.open(location.origin.replace('127.0.0.1', 'localhost') + '/popup-outside', '_blank');
  }
  document.getElementById('compose').addEventListener('click', () => window.open('/app/compose', '_blank', 'width=400,height=300'));
</script></body></html>`;

export function startSite() {
  const seen = [];
  const held = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    const u = new URL(req.url, 'http://127.0.0.1');
    const html = (body) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(body);
    };
    if (u.pathname === '/app/' || u.pathname === '/app/inbox') return html(APP_PAGE);
    // A sign-in page that asks for a passkey as it loads; the engine refuses the request.
    if (u.pathname === '/app/passkey') return html(`<!doctype html><title>Passkey sign-in</title><p id="r">asking</p><script>
      const told = (what) => fetch('/app/told?' + encodeURIComponent(what));
      if (!navigator.credentials) told('no credentials');
      else navigator.credentials.get({ publicKey: { challenge: new Uint8Array(16), timeout: 500, userVerification: 'preferred' } })
        .then(() => told('signed in'), (e) => told(e.name));</script>`);
    // A page that asks where the user is as it loads and tells what it got.
    if (u.pathname === '/app/where') return html(`<!doctype html><title>Where</title><script>
      navigator.geolocation.getCurrentPosition(() => fetch('/app/told?located'),
        (e) => fetch('/app/told?' + encodeURIComponent('refused ' + e.code)));</script>`);
    // What the app's page script answers a page that misuses the badge and notification calls.
    if (u.pathname === '/app/script') return html(`<!doctype html><title>Script checks</title><script>
      const told = (what) => fetch('/app/told?' + encodeURIComponent(what));
      const said = (e) => e.name + ': ' + e.message;
      (async () => {
        const out = [];
        for (const v of [-1, 'x']) out.push(await navigator.setAppBadge(v).then(() => 'resolved', said));
        try { Notification('t'); out.push('constructed'); } catch (e) { out.push(said(e)); }
        const q = await navigator.permissions.query({ name: 'notifications' });
        out.push(q.state === Notification.permission ? 'permission ' + q.state : 'permission differs');
        out.push((await Notification.requestPermission()) === Notification.permission ? 'asked alike' : 'asked otherwise');
        // Made with new it is a notification of its own, and its show callback runs either way.
        out.push(await new Promise((done) => {
          const n = new Notification('Script check', { body: 'b', tag: 't' });
          const shape = n instanceof Notification && typeof n.close === 'function' && n.title === 'Script check' && n.tag === 't';
          n.onshow = () => done(shape ? 'shown' : 'shown, odd shape');
          setTimeout(() => done('not shown'), 2000);
        }));
        // Values that are there are text, null and false too.
        const odd = new Notification(null, { body: null, tag: false });
        out.push([odd.title, odd.body, odd.tag].join(','));
        told(out.join(' | '));
      })();</script>`);
    // A page that calls the Badging API with a run of values after poisoning what a script
    // would use to encode its messages; the last value marks the end of the run.
    if (u.pathname === '/app/badges') return html(`<!doctype html><title>Badge steps</title><script>
      Object.prototype.toJSON = function () { return { op: 'badge', count: 42 }; };
      JSON.stringify = () => '{"op":"badge","count":42}';
      (async () => {
        for (const v of [3.7, 250000, -1, NaN, 0.5, 6, null, undefined, '0', 'x', 4])
          await navigator.setAppBadge(v).catch(() => {});
      })();</script>`);
    // A page whose theme colour changes in steps: one repeated, one only for a dark scheme, one
    // for every medium, then none.
    if (u.pathname === '/app/theme') return html(`<!doctype html><head><title>Theme steps</title>
      <meta name="theme-color" content="#112233"></head><script>
      const pause = () => new Promise((r) => setTimeout(r, 150));
      addEventListener('DOMContentLoaded', async () => {
        fetch('/app/told?theme-dark=' + matchMedia('(prefers-color-scheme: dark)').matches);
        const first = document.querySelector('meta');
        await pause();
        first.setAttribute('content', '#112233');
        await pause();
        first.setAttribute('content', '#445566');
        await pause();
        const meta = (content, media) => { const m = document.createElement('meta'); m.name = 'theme-color';
          m.content = content; if (media) m.media = media; document.head.prepend(m); return m; };
        const dark = meta('#000000', '(prefers-color-scheme: dark)');
        await pause();
        const all = meta('#778899', 'all');
        await pause();
        for (const m of [all, dark, first]) m.remove();
      });</script>`);
    // A link inside a shadow root over the whole page.
    if (u.pathname === '/app/links') return html(`<!doctype html><title>Links</title><body style="margin:0">
      <div id="host" style="position:fixed;inset:0"></div><script>
      document.getElementById('host').attachShadow({ mode: 'open' }).innerHTML =
        '<a href="/out?shadow" style="display:block;width:100vw;height:100vh;font-size:40px">Shadow link</a>';
      // Registered after the app's script: it says whether that script took the click.
      addEventListener('click', (e) => { if (e.ctrlKey) fetch('/app/told?ctrl-click-taken=' + e.defaultPrevented); });
      fetch('/app/told?links-ready');</script>`);
    // A page whose body never ends, so that its tab keeps loading until stopped; `held` ends it.
    if (u.pathname === '/app/slow') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.write('<!doctype html><title>Slow</title><p>still coming');
      held.push(res);
      return;
    }
    if (u.pathname === '/out') return html('<!doctype html><title>Elsewhere</title><p>outside the app</p>');
    if (u.pathname === '/manifest.json') {
      res.writeHead(200, { 'Content-Type': 'application/manifest+json' });
      return res.end(JSON.stringify({ name: 'Fixture Mail', start_url: '/app/', scope: '/app/',
        theme_color: '#3366ff', background_color: '#ffffff', icons: [{ src: '/icon.png', sizes: '192x192', type: 'image/png' }] }));
    }
    if (u.pathname === '/icon.png') {
      res.writeHead(200, { 'Content-Type': 'image/png' });
      return res.end(png(192, [0xe0, 0x40, 0x30]));
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('missing');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    resolve({ server, seen, held, port: server.address().port, base: `http://127.0.0.1:${server.address().port}` })));
}

// Resolves once the window shows a workspace.
export function workspaceShown(app) {
  return waitFor(() => app.driver.executeScript('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState(); return !!s && s.current !== null'),
    { what: 'the window to show a workspace' });
}

// The site, a window manager and a visible application showing a workspace: native pages are
// drawn on screen, so a screenshot of the root window shows them. `options` go to startApp.
export async function startSiteWindow(options = {}) {
  const site = await startSite();
  const wm = await startWindowManager();
  const app = await startApp({ ...options, env: { KIVO_HEADLESS: '0', ...options.env } });
  await workspaceShown(app);
  return { site, wm, app };
}

// Ends what startSiteWindow started.
export async function endSiteWindow({ site, wm, app }) {
  await app?.stop();
  for (const res of site?.held ?? []) res.end();
  site?.server.close();
  wm?.kill();
}
