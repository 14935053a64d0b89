// Node's side of the URL benchmark: parses and serialises every address of the list and
// prints the time of that loop and the total length of the serialisations.
import { readFileSync } from 'node:fs';

const list = JSON.parse(readFileSync(process.argv[2], 'utf8'));
let total = 0;
const t0 = process.hrtime.bigint();
for (const s of list) {
  try {
    total += new URL(s).href.length;
  } catch { /* refused: counts nothing, as on the other side */ }
}
const t1 = process.hrtime.bigint();
// Lengths in UTF-8 bytes, as the other side counts them.
let bytes = 0;
for (const s of list) {
  try { bytes += Buffer.byteLength(new URL(s).href); } catch { /* refused */ }
}
process.stdout.write(JSON.stringify({ ms: Number(t1 - t0) / 1e6, total: bytes, chars: total }));
