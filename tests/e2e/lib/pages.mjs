// A page server for browser tabs: the same pages on 127.0.0.1 and 127.0.0.2 at one port (two
// origins for cross-origin frames), with a log of every request as "host path".
//
// `pages` maps a path (without its query) to the page: an HTML text, or a function of the
// request that answers a text, an answer `{ status, headers, body }`, or nothing for a 404;
// the key '*' answers every other path the same way. A function may also answer the request
// itself (writing to `res`, its second argument) and return `true`.
import http from 'node:http';

function answerWith(res, answer) {
  if (answer === undefined || answer === null) {
    res.writeHead(404, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end('');
    return;
  }
  const { status = 200, headers = {}, body = '' } = typeof answer === 'string' ? { body: answer } : answer;
  res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store', ...headers });
  res.end(body);
}

export async function startPageServer(pages) {
  const log = [];
  const handler = (req, res) => {
    log.push(`${req.headers.host} ${req.url}`);
    const route = req.url.split('?')[0];
    const page = Object.hasOwn(pages, route) ? pages[route] : pages['*'];
    const answer = typeof page === 'function' ? page(req, res) : page;
    if (answer === true) return;
    answerWith(res, answer);
  };
  const first = http.createServer(handler);
  await new Promise((resolve) => first.listen(0, '127.0.0.1', resolve));
  const port = first.address().port;
  const second = http.createServer(handler);
  await new Promise((resolve, reject) => { second.once('error', reject); second.listen(port, '127.0.0.2', resolve); });
  return {
    port,
    log,
    // The paths asked for, in order, whatever the host.
    paths: () => log.map((l) => l.slice(l.indexOf(' ') + 1)),
    url: (path, host = '127.0.0.1') => `http://${host}:${port}${path}`,
    close: () => { first.close(); second.close(); },
  };
}
