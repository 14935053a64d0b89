// What the browser benchmarks share: the small local page they load, and the median.
import http from 'node:http';

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};

// A local server answering every address with the same small page, never cached.
export function pageServer() {
  const page = '<!doctype html><title>bench</title><body><h1>A page</h1><p>Some text on a local page.</p></body>';
  const server = http.createServer((_, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(page);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}
