// The page of the fetch-load measure: ten rounds of 50 fetches at once, each answer read as
// text. Its title at the end: "done <ms> <first>", the time of the last answer and the time
// at which the page's first script ran, both from navigation start.
export const FETCHES = '<!doctype html><title>fetches</title><body><script>'
  + 'const first = performance.now(); console.log("start");'
  + '(async () => { for (let b = 0; b < 10; b++) await Promise.all(Array.from({ length: 50 }, (_, i) => fetch("/api/" + b + "/" + i + "?q=" + Math.random()).then((r) => r.text())));'
  + 'console.log("done"); document.title = "done " + performance.now().toFixed(1) + " " + first.toFixed(1); })();</script></body>';

// The server's answer to a request of that page: a small JSON body for /api/…, else the page.
export function answer(req, res, page = FETCHES) {
  if (req.url.startsWith('/api/')) {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    res.end('{"ok":true}');
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(page);
}
