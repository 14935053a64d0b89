// The dictation fake: a model host with ranges and faults, and a speech-to-text service.
//   GET /m/{mode}/{size}/{file}: a model file of `size` bytes, byte i being (i * 31 + 7) & 255.
//     range  honours "Range: bytes=N-" with 206 (416 past the end)
//     full   ignores the range and sends the whole file with 200
//     stall  sends the first half, then nothing (the connection stays open)
//     short  sends the first half without a length and ends the answer there
//     slow   sends 1 KiB every 10 ms, honouring the range
//     gone   answers 404
//     mute   takes the request and never answers (the connection stays open)
//     codeN  answers with the status N and no body (code451, say)
//   POST .../audio/transcriptions: the scripted routes answer; the journal keeps the body as
//     Base64 ("bodyBase64") because it is binary.
import { runAsChild } from './kit.mjs';

function fileBytes(size, from = 0) {
  const b = Buffer.alloc(Math.max(0, size - from));
  for (let i = from; i < size; i += 1) b[i - from] = (i * 31 + 7) & 255;
  return b;
}

function rangeStart(req) {
  const m = /^bytes=(\d+)-$/.exec(req.headers.range ?? '');
  return m ? Number(m[1]) : null;
}

async function handle(req, res, { url, body, host }) {
  if (req.method === 'POST' && url.pathname.endsWith('/audio/transcriptions')) {
    const entry = host.journal[host.journal.length - 1];
    if (entry) {
      entry.bodyBase64 = body.toString('base64');
      delete entry.body;
    }
    return false;
  }
  const m = /^\/m\/(\w+)\/(\d+)\/[^/]+$/.exec(url.pathname);
  if (!m) return false;
  const [, mode, sizeText] = m;
  const size = Number(sizeText);
  const start = rangeStart(req);
  if (mode === 'mute') return true;
  if (/^code\d{3}$/.test(mode)) {
    res.writeHead(Number(mode.slice(4)));
    res.end();
    return true;
  }
  if (mode === 'gone') {
    res.writeHead(404);
    res.end();
    return true;
  }
  if (mode === 'range' || mode === 'slow') {
    if (start !== null && start >= size) {
      res.writeHead(416, { 'content-range': `bytes */${size}` });
      res.end();
      return true;
    }
    const from = start ?? 0;
    const data = fileBytes(size, from);
    const head = { 'content-length': data.length };
    if (start !== null) head['content-range'] = `bytes ${from}-${size - 1}/${size}`;
    res.writeHead(start !== null ? 206 : 200, head);
    if (mode === 'range') {
      res.end(data);
      return true;
    }
    let at = 0;
    const timer = setInterval(() => {
      if (res.destroyed) return clearInterval(timer);
      const piece = data.subarray(at, at + 1024);
      at += piece.length;
      if (at >= data.length) {
        clearInterval(timer);
        res.end(piece);
      } else res.write(piece);
    }, 10);
    req.socket.on('close', () => clearInterval(timer));
    return true;
  }
  const data = fileBytes(size);
  if (mode === 'full') {
    res.writeHead(200, { 'content-length': data.length });
    res.end(data);
  } else if (mode === 'stall') {
    res.writeHead(200, { 'content-length': data.length });
    res.write(data.subarray(0, Math.floor(size / 2)));
  } else if (mode === 'short') {
    res.writeHead(200, { 'transfer-encoding': 'chunked' });
    res.end(data.subarray(0, Math.floor(size / 2)));
  } else return false;
  return true;
}

await runAsChild({ handle });
