// Diagnostic for the files viewers: where the page stalls while a file opens.
// `node probe.mjs exp` runs paint and click experiments, printing the stalls (gaps of a
// timer/message probe over 25 ms) each one causes; `node probe.mjs highlight` opens a 5 MB
// file three times and prints the stalls beside the performance marks of the page.
// Run under xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor, sleep } from '../../tests/e2e/lib/harness.mjs';
const MB = 5;
const project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-probe-')));
const line = (i) => `export const value${i} = compute("text ${i}", ${i} * 42); // a comment about ${i}\n`;
let code = '';
for (let i = 0; code.length < MB * 1e6; i++) code += line(i);
for (let r = 0; r < 3; r++) fs.writeFileSync(path.join(project, `big${r}.js`), `// copy ${r}\n` + code);
const which = process.argv[2] || 'highlight';
fs.writeFileSync(path.join(project, 'small.txt'), 'hello\n');
fs.writeFileSync(path.join(project, 'small.js'), 'const a = 1;\n');
if (which === 'table') {
  const csv = ['id,value'];
  for (let i = 0; i < 1_000_000; i++) csv.push(`${i},${i % 997}`);
  fs.writeFileSync(path.join(project, 'rows.csv'), csv.join('\n') + '\n');
}
const app = await startApp({ env: { KIVO_HEADLESS: '0' } });
const js = (c, ...a) => app.driver.executeScript(c, ...a);
const jsAsync = (c, ...a) => app.driver.executeAsyncScript(c, ...a);
try {
  await waitFor(() => js('return !!window.__KIVO_STORES__ && !!window.__KIVO_STAGE__'), { what: 'the page' });
  await jsAsync(`const [dir, done] = arguments; window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
  await waitFor(async () => {
    await sleep(1000);
    return js(`
      if (!document.querySelector("[data-app-body=files] [role=tree]")) window.__KIVO_STAGE__.getState().addView("files", { root: arguments[0] });
      return !!document.querySelector("[data-app-body=files] [role=tree] [data-path='big0.js']");`, project);
  }, { what: 'the files view' });
  await js('const s = window.__KIVO_STAGE__.getState(); for (const id of Object.keys(s.views)) if (s.views[id].app !== "files") s.closeView(id);');
  const openTimed = (rel, ready) => jsAsync(`const [rel, ready, done] = arguments;
    const row = document.querySelector('[data-app-body=files] [role=tree] [data-path="' + rel + '"]');
    performance.clearMarks();
    const I = window.__KIVO_INTERNALS__;
    if (!window.__wrapped) { window.__wrapped = true; const orig = I.invoke; try { I.invoke = function(cmd, args) { const n = String(cmd).slice(0,40); performance.mark("inv> " + n); return orig.call(this, cmd, args).then(v => { performance.mark("inv< " + n + " " + (typeof v === 'object' && v ? JSON.stringify(v).length : '')); return v; }, e => { performance.mark("inv! " + n); throw e; }); }; } catch (e) { performance.mark("wrapfail " + e); } }
    let last = performance.now(), probing = true; const gaps = [];
    const ch = new MessageChannel();
    ch.port1.onmessage = () => { const now = performance.now(); if (now - last > 25) gaps.push([last, now]); last = now; if (probing) setTimeout(() => ch.port2.postMessage(0), 1); };
    ch.port2.postMessage(0);
    const t0 = performance.now();
    row.click();
    performance.mark("clicked");
    const poll = () => {
      if (document.querySelector(ready)) requestAnimationFrame(() => { probing = false; const t1 = performance.now();
        setTimeout(() => {
        const marks = performance.getEntriesByType("mark").map(m => [m.name, +(m.startTime - t0).toFixed(1)]);
        done({ total: t1 - t0, gaps: gaps.map(([a,b]) => [+(a - t0).toFixed(1), +(b - t0).toFixed(1), +(b-a).toFixed(1)]), marks }); }, 500);
      });
      else requestAnimationFrame(poll);
    };
    poll();`, rel, ready);
  const closeFocus = () => js('const b = document.querySelector("[data-testid=file-target] button[aria-label=Close]"); if (b) b.click();');
  if (which === 'idle') {
    for (const kind of ['channel', 'timeout1', 'timeout0', 'timeout1', 'raf', 'timeout1']) {
      const res = await jsAsync(`const [kind, done] = arguments;
        let last = performance.now(); const t0 = last; const gaps = []; let n = 0;
        const ch = new MessageChannel();
        const tick = () => { const now = performance.now(); if (now - last > 25) gaps.push([+(last-t0).toFixed(0), +(now-last).toFixed(0)]); last = now; n++;
          if (now - t0 > 3000) return done({ n, gaps });
          if (kind === 'timeout1') setTimeout(() => ch.port2.postMessage(0), 1);
          else if (kind === 'timeout0') setTimeout(tick, 0);
          else if (kind === 'channel') ch.port2.postMessage(0);
          else requestAnimationFrame(tick); };
        ch.port1.onmessage = tick; tick();`, kind);
      console.log(kind, JSON.stringify(res));
    }
  }
  if (which === 'exp') {
    const gapsDuring = (body) => jsAsync(`const done = arguments[arguments.length - 1]; const args = arguments; let t;
      let last = performance.now(), probing = true; const gaps = []; const t0 = last;
      const ch = new MessageChannel();
      ch.port1.onmessage = () => { const now = performance.now(); if (now - last > 25) gaps.push([+(last - t0).toFixed(0), +(now - last).toFixed(0)]); last = now; if (probing) setTimeout(() => ch.port2.postMessage(0), 1); };
      ch.port2.postMessage(0);
      Promise.resolve().then(async () => { ${body} }).then((r) => setTimeout(() => { probing = false; done({ total: performance.now() - t0, gaps, r }); }, 300), (e) => done(String(e)));`, project);
    await sleep(3000);
    for (const [name, body] of [
      ['sec info', 'const d = document.querySelector("section.rounded-lg"); const cs = getComputedStyle(d); return [cs.transform, d.className, cs.borderRadius, cs.overflow, d.outerHTML.slice(0, 300)];'],
      ['sec repaint', 'const d = document.querySelector("section.rounded-lg"); d.style.backgroundColor = "#fefefe"; await new Promise(r => setTimeout(r, 1000)); d.style.backgroundColor = ""; await new Promise(r => setTimeout(r, 1000));'],
      ['sec repaint no transform', 'const d = document.querySelector("section.rounded-lg"); d.style.transform = "none"; await new Promise(r => setTimeout(r, 1000)); d.style.backgroundColor = "#fefefe"; await new Promise(r => setTimeout(r, 1000)); d.style.backgroundColor = ""; await new Promise(r => setTimeout(r, 1000)); d.style.transform = "";'],
      ['sec repaint no shadow', 'const d = document.querySelector("section.rounded-lg"); d.style.boxShadow = "none"; await new Promise(r => setTimeout(r, 1000)); d.style.backgroundColor = "#fefefe"; await new Promise(r => setTimeout(r, 1000)); d.style.backgroundColor = ""; await new Promise(r => setTimeout(r, 1000)); d.style.boxShadow = "";'],
      ['sec repaint no radius', 'const d = document.querySelector("section.rounded-lg"); d.style.borderRadius = "0"; await new Promise(r => setTimeout(r, 1000)); d.style.backgroundColor = "#fefefe"; await new Promise(r => setTimeout(r, 1000)); d.style.backgroundColor = ""; await new Promise(r => setTimeout(r, 1000)); d.style.borderRadius = "";'],
      ['costly styles', 'const out = []; for (const el of document.querySelectorAll("*")) { const cs = getComputedStyle(el); const r = el.getBoundingClientRect(); const f = []; if (cs.boxShadow !== "none") f.push("shadow " + cs.boxShadow); if (cs.filter !== "none") f.push("filter " + cs.filter); if ((cs.backdropFilter || cs.webkitBackdropFilter || "none") !== "none") f.push("backdrop"); if (cs.opacity !== "1") f.push("opacity " + cs.opacity); if (cs.backgroundImage !== "none") f.push("bg " + cs.backgroundImage.slice(0, 80)); if (cs.mixBlendMode !== "normal") f.push("blend"); if (cs.willChange !== "auto") f.push("will-change " + cs.willChange); if (cs.transform !== "none") f.push("transform"); if (cs.animationName !== "none") f.push("anim " + cs.animationName); if (f.length) out.push([el.tagName + "." + String(el.className).slice(0, 60), Math.round(r.width) + "x" + Math.round(r.height), f.join(" | ")]); } return out;'],
      ['repaint files right', 'const d = document.querySelector("[data-app-body=files] > div:last-child"); d.style.background = "#fefefe"; await new Promise(r => setTimeout(r, 1000)); d.style.background = ""; await new Promise(r => setTimeout(r, 1000));'],
      ['repaint body', 'document.body.style.background = "#fefefe"; await new Promise(r => setTimeout(r, 1000)); document.body.style.background = ""; await new Promise(r => setTimeout(r, 1000));'],
      ['repaint small', 'const d = document.querySelector("[data-app-body=files] nav"); d.style.background = "#fefefe"; await new Promise(r => setTimeout(r, 1000)); d.style.background = ""; await new Promise(r => setTimeout(r, 1000));'],
      ['append div', 'const d = document.createElement("div"); d.textContent = "hello"; document.body.appendChild(d); await new Promise(r => setTimeout(r, 1000)); d.remove();'],
      ['append region', 'const d = document.createElement("div"); d.setAttribute("role", "region"); d.setAttribute("aria-label", "x"); d.textContent = "hello"; document.body.appendChild(d); await new Promise(r => setTimeout(r, 1000)); d.remove();'],
      ['append button', 'const d = document.createElement("button"); d.textContent = "hello"; document.body.appendChild(d); await new Promise(r => setTimeout(r, 1000)); d.remove();'],
      ['append button in files', 'const d = document.createElement("button"); d.textContent = "hello"; document.querySelector("[data-app-body=files]").appendChild(d); await new Promise(r => setTimeout(r, 1000)); d.remove();'],
      ['text change in files', 'const d = document.querySelector("[data-app-body=files] p, [data-app-body=files] .text-muted"); const old = d.textContent; d.textContent = "changed"; await new Promise(r => setTimeout(r, 1000)); d.textContent = old; return old;'],
      ['body class layout', 't = performance.now(); document.body.classList.toggle("xx"); document.body.offsetHeight; return performance.now() - t;'],
      ['body class style only', 't = performance.now(); document.body.classList.toggle("xx"); getComputedStyle(document.body).color; return performance.now() - t;'],
      ['dom count', 'return [document.getElementsByTagName("*").length, document.styleSheets.length, [...document.styleSheets].reduce((a, s) => a + s.cssRules.length, 0)];'],
      ['setViewState sync', 'const S = window.__KIVO_STAGE__.getState(); const id = Object.keys(S.views)[0]; t = performance.now(); S.setViewState(id, { probe: Math.random() }); const a = performance.now() - t; await Promise.resolve(); const b = performance.now() - t; document.body.offsetHeight; const c = performance.now() - t; await new Promise(r => setTimeout(r, 0)); return [a, b, c, performance.now() - t];'],
      ['idle', 'await new Promise(r => setTimeout(r, 1000));'],
      ['click small.js timed', 't = performance.now(); document.querySelector("[data-app-body=files] [role=tree] [data-path=\'small.js\']").click(); const a = performance.now() - t; await Promise.resolve(); const b = performance.now() - t; await new Promise(r => requestAnimationFrame(r)); const c = performance.now() - t; await new Promise(r => setTimeout(r, 0)); const d = performance.now() - t; await new Promise(r => setTimeout(r, 1500)); return [a, b, c, d];'],
      ['close timed', 't = performance.now(); document.querySelector("[data-testid=file-target] button[aria-label=Close]").click(); const a = performance.now() - t; await Promise.resolve(); const b = performance.now() - t; await new Promise(r => requestAnimationFrame(r)); const c = performance.now() - t; await new Promise(r => setTimeout(r, 0)); const d = performance.now() - t; await new Promise(r => setTimeout(r, 1500)); return [a, b, c, d];'],
      ['title text', 'const sec = document.querySelector("section.rounded-lg"); const sp = sec.querySelector(":scope > div > div > span"); const n = sp.firstChild; const old = n.data; const info = [old, n.parentElement.outerHTML.slice(0, 200), n.parentElement.parentElement.outerHTML.slice(0, 300)]; n.data = "small.txt"; await new Promise(r => setTimeout(r, 1000)); n.data = old; await new Promise(r => setTimeout(r, 1000)); return info;'],
      ['row class', 'const row = document.querySelector("[data-app-body=files] [role=tree] [data-path=\'small.txt\']"); row.classList.add("bg-blue-500/15"); await new Promise(r => setTimeout(r, 1000)); row.classList.remove("bg-blue-500/15"); await new Promise(r => setTimeout(r, 1000));'],
      ['mutations on click', 'const log = []; const desc = (n) => { const out = []; for (let e = n.nodeType === 1 ? n : n.parentElement; e && e !== document.body && out.length < 6; e = e.parentElement) out.push(e.tagName.toLowerCase() + (e.getAttribute("data-testid") ? "[" + e.getAttribute("data-testid") + "]" : "") + (e.getAttribute("data-app-body") ? "{" + e.getAttribute("data-app-body") + "}" : "")); return out.join("<"); }; const mo = new MutationObserver((ms) => { for (const m of ms) log.push([m.type, m.attributeName || "", desc(m.target), m.addedNodes.length, m.removedNodes.length, m.type === "attributes" ? String(m.target.getAttribute(m.attributeName)).slice(0, 80) : ""]); }); mo.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true }); document.querySelector("[data-app-body=files] [role=tree] [data-path=\'small.txt\']").click(); await new Promise(r => setTimeout(r, 1500)); document.querySelector("[data-testid=file-target] button[aria-label=Close]").click(); log.push("----close"); await new Promise(r => setTimeout(r, 1500)); mo.disconnect(); return log;'],
      ['click small.txt', 'document.querySelector("[data-app-body=files] [role=tree] [data-path=\'small.txt\']").click(); await new Promise(r => setTimeout(r, 1500));'],
      ['close', 'document.querySelector("[data-testid=file-target] button[aria-label=Close]").click(); await new Promise(r => setTimeout(r, 1500));'],
      ['click small.js', 'document.querySelector("[data-app-body=files] [role=tree] [data-path=\'small.js\']").click(); await new Promise(r => setTimeout(r, 1500));'],
      ['close', 'document.querySelector("[data-testid=file-target] button[aria-label=Close]").click(); await new Promise(r => setTimeout(r, 1500));'],
      ['click big1', 'document.querySelector("[data-app-body=files] [role=tree] [data-path=\'big1.js\']").click(); await new Promise(r => setTimeout(r, 2500));'],
      ['close', 'document.querySelector("[data-testid=file-target] button[aria-label=Close]").click(); await new Promise(r => setTimeout(r, 1500));'],
    ]) console.log(name, JSON.stringify(await gapsDuring(body)));
  }
  if (which === 'highlight') {
    for (let r = 0; r < 3; r++) {
      const res = await openTimed(`big${r}.js`, '[data-testid=code-view] [data-tokens]');
      console.log(`run ${r}: total ${res.total.toFixed(0)}`);
      console.log(' gaps', JSON.stringify(res.gaps));
      console.log(' marks', JSON.stringify(res.marks));
      await closeFocus();
      await sleep(500);
    }
  }
} finally {
  await app.stop();
  fs.rmSync(project, { recursive: true, force: true });
}
