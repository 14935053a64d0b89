// The memory of a process and everything it started, read from /proc (Linux only).
import fs from 'node:fs';

import { descendants } from '../../tests/e2e/lib/harness.mjs';

// `root` and every process below it.
export function processTree(root) {
  return [root, ...descendants(root)];
}

// The proportional set size of the processes, in kB (a process that ended counts nothing).
export function pssKb(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch { /* ended meanwhile */ }
  }
  return total;
}
