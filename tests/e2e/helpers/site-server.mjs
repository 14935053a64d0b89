// A site to install on 127.0.0.1: a page head naming a manifest and icons, the manifest,
// icons of several kinds (PNG, SVG, BMP, an HTML error page served as PNG, one of 300 KB),
// a chain of nine redirects, a missing page and error pages whose body never ends. Every
// request is recorded.
import http from 'node:http';
import zlib from 'node:zlib';

// A real PNG of w×w pixels in one colour.
export function png(w, rgb = [0x33, 0x66, 0x99]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => { let c = 0xffffffff; for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4); c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(w, 4); ihdr[8] = 8; ihdr[9] = 2;
  const raw = Buffer.alloc((w * 3 + 1) * w);
  for (let y = 0; y < w; y++) for (let x = 0; x < w; x++) raw.set(rgb, y * (w * 3 + 1) + 1 + x * 3);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

export function bmp(w) {
  const row = Math.ceil((w * 3) / 4) * 4;
  const size = 54 + row * w;
  const b = Buffer.alloc(size);
  b.write('BM', 0); b.writeUInt32LE(size, 2); b.writeUInt32LE(54, 10); b.writeUInt32LE(40, 14);
  b.writeInt32LE(w, 18); b.writeInt32LE(w, 22); b.writeUInt16LE(1, 26); b.writeUInt16LE(24, 28);
  b.fill(0x80, 54);
  return b;
}

export const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect width="16" height="16" fill="#c33"/></svg>';

// `icons` lists the manifest's icons in the order given; `links` the page's link tags.
export function startSite({ icons = [], links = '', manifest = true } = {}) {
  const seen = [];
  const site = { icons, endless: new Set(), ended: [] };
  const server = http.createServer((req, res) => {
    seen.push({ url: req.url, cookie: req.headers.cookie ?? null, ua: req.headers['user-agent'] });
    const u = new URL(req.url, 'http://127.0.0.1');
    const send = (status, type, body) => { res.writeHead(status, { 'Content-Type': type }); res.end(body); };
    const redirect = u.pathname.match(/^\/hop\/(\d+)$/);
    if (redirect) {
      const n = Number(redirect[1]);
      if (n > 0) { res.writeHead(302, { Location: `/hop/${n - 1}` }); res.end(); }
      else send(200, 'text/html', '<title>Far | End</title>');
      return;
    }
    // An error page whose head comes at once and whose body never ends; `site.ended` gets
    // its address when the client lets go of it.
    const endless = u.pathname.match(/^\/endless\/(\d{3})$/);
    if (endless) {
      res.writeHead(Number(endless[1]), { 'Content-Type': 'text/html' });
      res.write(`<!doctype html><title>Error ${endless[1]}</title>${' '.repeat(4096)}`);
      site.endless.add(res);
      res.on('close', () => { site.endless.delete(res); site.ended.push(u.pathname); });
      return;
    }
    // A page whose connection goes after its head and the first bytes of a longer body.
    if (u.pathname === '/cut') {
      res.writeHead(200, { 'Content-Type': 'text/html', 'Content-Length': '5000' });
      res.write('<!doctype html><title>C', () => req.socket.destroy());
      return;
    }
    switch (u.pathname) {
      case '/endless-manifest':
        return send(200, 'text/html', '<title>Endless manifest</title><link rel="manifest" href="/endless/500">');
      case '/':
        return send(200, 'text/html; charset=utf-8', `<!doctype html><html><head><title>Inbox (3) | Acme Mail</title>
          <meta name="theme-color" content="#225588">${manifest ? '<link rel="manifest" href="/app.webmanifest">' : ''}
          ${links}</head><body>hello</body></html>`);
      case '/app.webmanifest':
        return send(200, 'application/manifest+json', JSON.stringify({
          name: 'Acme Mail for Teams', short_name: 'Acme Mail', start_url: '/?pwa', scope: '/', theme_color: '#113355',
          background_color: '#FFFFFF', icons: site.icons,
          shortcuts: [{ name: 'Compose', url: '/compose' }],
        }));
      case '/icon.png': return send(200, 'image/png', png(192));
      case '/small.png': return send(200, 'image/png', png(48));
      case '/icon.svg': return send(200, 'image/svg+xml', svg);
      case '/icon.bmp': return send(200, 'Image/BMP; q=1', bmp(64));
      case '/html.png': return send(200, 'image/png', '<!doctype html><html><body>Not found, sorry</body></html>');
      case '/big.png': {
        const head = png(192);
        return send(200, 'image/png', Buffer.concat([head, Buffer.alloc(300_000 - head.length, 1)]));
      }
      default: return send(404, 'text/html', '<title>404 Not Found</title>');
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    resolve({ server, seen, site, port: server.address().port, base: `http://127.0.0.1:${server.address().port}` })));
}
