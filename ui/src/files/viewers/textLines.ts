/**
 * The lines of a long text without cutting it up: one pass records where each line starts,
 * and a line becomes a string only when it is drawn or tokenised. Splitting a text of
 * several megabytes would make tens of thousands of strings at once, on the page's thread.
 */
export class TextLines {
  /** The number of lines: the text split at "\n", a last empty line dropped. */
  readonly count: number;
  private readonly starts: Uint32Array;
  private readonly stored: number;

  constructor(readonly text: string) {
    let starts = new Uint32Array(Math.max(64, text.length >>> 5));
    let n = 1;
    for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) {
      if (n === starts.length) {
        const grown = new Uint32Array(starts.length * 2);
        grown.set(starts);
        starts = grown;
      }
      starts[n++] = i + 1;
    }
    this.starts = starts;
    this.stored = n;
    this.count = n > 1 && starts[n - 1] === text.length ? n - 1 : n;
  }

  /** Line `i` (from 0) without its "\n". */
  at(i: number): string {
    if (i < 0 || i >= this.count) return "";
    const end = i + 1 < this.stored ? this.starts[i + 1]! - 1 : this.text.length;
    return this.text.slice(this.starts[i]!, end);
  }

  /** Lines [from, to). */
  slice(from: number, to: number): string[] {
    const out: string[] = [];
    for (let i = Math.max(0, from); i < Math.min(to, this.count); i++) out.push(this.at(i));
    return out;
  }
}
