// The pages agents act in, served on 127.0.0.1 by a small Node server that records what
// forms post and what files reach it: a covered button, a sortable list (HTML5 drag and
// drop), a virtual list, a React controlled field, a filtering combobox, a sign-up form, a
// login form and a file input that uploads what it is given.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

// React's production build as one script: its CommonJS files behind a small require.
function reactBundle(modules) {
  const files = {
    react: 'react/cjs/react.production.js',
    scheduler: 'scheduler/cjs/scheduler.production.js',
    'react-dom': 'react-dom/cjs/react-dom.production.js',
    'react-dom/client': 'react-dom/cjs/react-dom-client.production.js',
  };
  let out = 'var process = { env: { NODE_ENV: "production" } }; var __mods = {}, __cache = {};\n';
  out += 'function require(n) { if (__cache[n]) return __cache[n].exports; var m = { exports: {} }; __cache[n] = m; __mods[n](m, m.exports); return m.exports; }\n';
  for (const [name, file] of Object.entries(files))
    out += `__mods[${JSON.stringify(name)}] = function (module, exports) {\n${fs.readFileSync(path.join(modules, file), 'utf8')}\n};\n`;
  return out;
}

const REACT_APP = `
var React = require('react'), client = require('react-dom/client');
function App() {
  var s = React.useState(''), v = s[0], set = s[1];
  return React.createElement('div', null,
    React.createElement('input', { id: 'name', 'aria-label': 'Name', value: v, onChange: function (e) { set(e.target.value); } }),
    React.createElement('p', { id: 'echo' }, v));
}
client.createRoot(document.getElementById('root')).render(React.createElement(App));
`;

export function pageSet(react) {
  return {
    '/covered.html': `<title>Pay</title><body><button id="pay" onclick="window.paid = (window.paid || 0) + 1">Pay</button>
<div style="position:fixed;inset:0;background:#eee">We use cookies</div></body>`,
    // A folded section: its button keeps a box in the engine, over the button below it.
    '/folded.html': `<title>Folded</title><body><details><summary>More</summary><button id="inside" onclick="window.pressed = (window.pressed || 0) + 1">Inside</button></details>
<button id="below">Below</button></body>`,
    '/sort.html': `<title>Sort</title><body><ul id="list"><li draggable="true">Alpha</li><li draggable="true">Bravo</li><li draggable="true">Charlie</li></ul>
<script>let dragged = null;
for (const li of document.querySelectorAll('li')) {
  li.addEventListener('dragstart', (e) => { dragged = li; e.dataTransfer.setData('text/plain', li.textContent); });
  li.addEventListener('dragover', (e) => e.preventDefault());
  li.addEventListener('drop', (e) => { e.preventDefault(); if (dragged && dragged !== li) li.before(dragged); });
}</script></body>`,
    '/virtual.html': `<title>List</title><body><div id="v" style="height:300px;overflow:auto"><div id="pad" style="position:relative"></div></div>
<script>const v = document.getElementById('v'), pad = document.getElementById('pad');
pad.style.height = (300 * 24) + 'px';
function draw() { const first = Math.floor(v.scrollTop / 24); pad.innerHTML = '';
  for (let i = first; i < Math.min(300, first + 14); i++) { const d = document.createElement('div');
    d.style.cssText = 'position:absolute;top:' + (i * 24) + 'px;height:24px'; d.textContent = 'Item ' + i; pad.appendChild(d); } }
v.addEventListener('scroll', draw); draw();</script></body>`,
    '/react.js': { type: 'text/javascript', body: react + REACT_APP },
    '/react.html': '<title>React</title><body><div id="root"></div><script src="/react.js"></script></body>',
    '/combo.html': `<title>Combo</title><body><input id="country" role="combobox" aria-label="Country" aria-expanded="false"
 aria-controls="lb" aria-autocomplete="list" autocomplete="off"><ul id="lb" role="listbox" hidden></ul>
<script>const names = ['Denmark', 'Finland', 'Iceland', 'Norway', 'Sweden'];
const c = document.getElementById('country'), lb = document.getElementById('lb');
// The list renders a moment after it is asked for, filtered by what the field holds.
function show() { setTimeout(() => { lb.innerHTML = '';
  for (const n of names.filter((n) => n.toLowerCase().startsWith(c.value.toLowerCase()))) {
    const li = document.createElement('li'); li.setAttribute('role', 'option'); li.textContent = n;
    li.addEventListener('click', () => { c.value = n; lb.hidden = true; c.setAttribute('aria-expanded', 'false'); });
    lb.appendChild(li); }
  lb.hidden = false; c.setAttribute('aria-expanded', 'true'); }, 60); }
c.addEventListener('click', show); c.addEventListener('input', show);</script></body>`,
    '/listbox.html': `<title>Toppings</title><body><ul id="top" role="listbox" aria-label="Toppings" aria-multiselectable="true">
<li role="option" aria-selected="true">Cheese</li><li role="option" aria-selected="false">Olives</li>
<li role="option" aria-selected="false">Basil</li></ul><script>
for (const o of document.querySelectorAll('[role=option]'))
  o.addEventListener('click', () => o.setAttribute('aria-selected', String(o.getAttribute('aria-selected') !== 'true')));</script></body>`,
    '/signup.html': `<title>Sign up</title><body><label>First name <input id="first"></label>
<label>Plan <select id="plan"><option value="solo">Solo</option><option value="team">Team</option></select></label>
<label>Photo <input id="photo" type="file"></label><label>Day <input id="day" type="date"></label></body>`,
    '/login.html': `<title>Login</title><body><form method="post" action="/login"><label>User <input id="user" name="user"></label>
<label>Password <input id="pass" name="pass" type="password"></label><label><input type="checkbox" id="remember" name="remember"> Remember me</label>
<button>Sign in</button></form></body>`,
    '/login': '<title>Welcome</title><body>Welcome</body>',
    '/check.html': `<title>Options</title><body><div class="opt"><input type="checkbox" id="news" style="display:none">
<label for="news" id="news-label">Newsletter</label></div>
<div role="switch" id="wifi" aria-label="Wifi" aria-checked="false" tabindex="0"
 onclick="this.setAttribute('aria-checked', String(this.getAttribute('aria-checked') !== 'true'))">Wifi</div>
<label><input type="checkbox" id="terms" disabled> Terms</label></body>`,
    '/bench.html': `<title>Bench</title><body><button id="count" onclick="window.n = (window.n || 0) + 1">Count</button>
<label>Note <input id="note"></label><label>Size <select id="size"><option>Small</option><option>Large</option></select></label>
<label>First <input id="first"></label><label>Last <input id="last"></label></body>`,
    '/late.html': `<title>Late</title><body><p>Loading</p><script>setTimeout(() => { const b = document.createElement('button');
b.id = 'late'; b.textContent = 'Ready'; b.onclick = () => { window.done = true; }; document.body.appendChild(b); }, 800);</script></body>`,
    '/links.html': '<title>Links</title><body><a href="/report.html" target="_blank">Open report</a></body>',
    '/report.html': '<title>Report</title><body>Report</body>',
    '/upload.html': `<title>Upload</title><body><input type="file" id="file"><input type="file" id="many" multiple>
<div id="zone" style="height:60px">Drop here</div><script>
document.getElementById('file').addEventListener('change', (e) => { const f = e.target.files[0];
  fetch('/upload?name=' + encodeURIComponent(f.name), { method: 'POST', body: f }); });
const z = document.getElementById('zone');
z.addEventListener('dragover', (e) => e.preventDefault());
z.addEventListener('drop', (e) => { e.preventDefault(); window.droppedText = e.dataTransfer.getData('text/plain'); });</script></body>`,
  };
}

// Starts the server; `posts` and `uploads` fill as requests arrive.
export function inputPages(nodeModules) {
  const pages = pageSet(reactBundle(nodeModules));
  const posts = [];
  const uploads = [];
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      if (req.method === 'POST' && u.pathname === '/upload') {
        uploads.push({ name: u.searchParams.get('name'), bytes: body });
        res.writeHead(204);
        res.end();
        return;
      }
      if (req.method === 'POST') posts.push({ path: u.pathname, body: body.toString('utf8') });
      const page = pages[u.pathname];
      if (page === undefined) {
        res.writeHead(404);
        res.end();
        return;
      }
      const spec = typeof page === 'string' ? { body: page } : page;
      res.writeHead(200, { 'Content-Type': spec.type ?? 'text/html; charset=utf-8' });
      res.end(spec.body);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port, posts, uploads })));
}
