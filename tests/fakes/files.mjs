// A fake file server for download tests, on the fake kit (journal, control port, TLS):
//   /file/NAME?size=N        N bytes (byte i is i % 251) as an attachment with a strong ETag,
//                            ranges answered ("Range: bytes=K-", If-Range with the ETag)
//   /cut/NAME?size=N&at=M    the same, but a request without a range gets the head and the
//                            first M bytes, then the connection goes
//   /needs-cookie/NAME       the file only with the cookie "pass=open", else 401
//   /moved/NAME              302 to /file/NAME
//   /slow/NAME               64 KiB every 200 ms of a 25 MiB body, until the client goes
import { runAsChild } from './kit.mjs';

const ETAG = '"files-v1"';
const bytes = (from, to) => {
  const b = Buffer.alloc(to - from);
  for (let i = from; i < to; i++) b[i - from] = i % 251;
  return b;
};

function sendFile(req, res, name, size, cutAt) {
  const head = { 'Content-Type': 'application/octet-stream', 'Content-Disposition': `attachment; filename="${name}"`, ETag: ETAG, 'Accept-Ranges': 'bytes' };
  const range = /^bytes=(\d+)-$/.exec(req.headers.range ?? '');
  const ifRange = req.headers['if-range'];
  if (range && (!ifRange || ifRange === ETAG)) {
    const from = Number(range[1]);
    res.writeHead(206, { ...head, 'Content-Length': String(size - from), 'Content-Range': `bytes ${from}-${size - 1}/${size}` });
    res.end(bytes(from, size));
    return;
  }
  res.writeHead(200, { ...head, 'Content-Length': String(size) });
  if (cutAt === undefined) {
    res.end(bytes(0, size));
    return;
  }
  res.write(bytes(0, cutAt), () => setTimeout(() => req.socket.destroy(), 100));
}

await runAsChild({
  handle: async (req, res, { url }) => {
    const [, kind, name] = url.pathname.split('/');
    const size = Number(url.searchParams.get('size') ?? 1000);
    if (kind === 'file') sendFile(req, res, name, size);
    else if (kind === 'cut') sendFile(req, res, name, size, Number(url.searchParams.get('at') ?? size / 2));
    else if (kind === 'needs-cookie') {
      const cookies = (req.headers.cookie ?? '').split(/;\s*/);
      if (!cookies.includes('pass=open')) {
        res.writeHead(401, { 'Content-Type': 'text/plain' });
        res.end('sign in first');
      } else sendFile(req, res, name, size);
    } else if (kind === 'moved') {
      res.writeHead(302, { Location: `/file/${name}` });
      res.end();
    } else if (kind === 'slow') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Disposition': `attachment; filename="${name}"`, 'Content-Length': String(25 << 20) });
      const chunk = Buffer.alloc(64 * 1024, 7);
      res.write(chunk);
      const timer = setInterval(() => res.write(chunk), 200);
      res.on('close', () => clearInterval(timer));
    } else return false;
    return true;
  },
});
