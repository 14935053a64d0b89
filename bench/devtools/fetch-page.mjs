// The page of the fetch-load measure: ten rounds of 50 fetches at once, each answer read as
// text. Its title at the end: "done <ms> <first> <run>", the time of the last answer and the
// time at which the page's first script ran, both from navigation start, and the number in its
// query (which tells one load's title from the one before). Once its title is set it
// tells the server it is done (`/done` with the page's own query), outside the timed part, so
// a side that cannot watch the title itself learns at once that the load has ended.
export const FETCHES = '<!doctype html><title>fetches</title><body><script>'
  + 'const first = performance.now(); console.log("start");'
  + '(async () => { for (let b = 0; b < 10; b++) await Promise.all(Array.from({ length: 50 }, (_, i) => fetch("/api/" + b + "/" + i + "?q=" + Math.random()).then((r) => r.text())));'
  + 'console.log("done"); document.title = "done " + performance.now().toFixed(1) + " " + first.toFixed(1) + " " + (location.search.match(/\\d+/) || ["0"])[0];'
  + 'fetch("/done" + location.search).catch(() => {}); })();</script></body>';

// The server's answer to a request of that page: a small JSON body for /api/…, nothing for
// /done (`onDone` hears its query), else the page.
export function answer(req, res, page = FETCHES, onDone = null) {
  if (req.url.startsWith('/done')) {
    res.writeHead(204, { 'Cache-Control': 'no-store' });
    res.end();
    onDone?.(req.url.slice('/done'.length));
    return;
  }
  if (req.url.startsWith('/api/')) {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    res.end('{"ok":true}');
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(page);
}
