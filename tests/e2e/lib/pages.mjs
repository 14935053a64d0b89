// A page server for browser tabs: the same pages on 127.0.0.1 and 127.0.0.2 at one port (two
// origins for cross-origin frames), with a log of every request as "host path".
import http from 'node:http';

export async function startPageServer(pages) {
  const log = [];
  const handler = (req, res) => {
    log.push(`${req.headers.host} ${req.url}`);
    const page = pages[req.url.split('?')[0]];
    const body = typeof page === 'function' ? page(req) : page;
    res.writeHead(body !== undefined ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(body ?? '');
  };
  const first = http.createServer(handler);
  await new Promise((resolve) => first.listen(0, '127.0.0.1', resolve));
  const port = first.address().port;
  const second = http.createServer(handler);
  await new Promise((resolve, reject) => { second.once('error', reject); second.listen(port, '127.0.0.2', resolve); });
  return {
    port,
    log,
    url: (path, host = '127.0.0.1') => `http://${host}:${port}${path}`,
    close: () => { first.close(); second.close(); },
  };
}
