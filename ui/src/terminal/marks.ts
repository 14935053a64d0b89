/**
 * The shell's reports of a command's output start and end (OSC 133 C and D), and the key that
 * tells them from output.
 *
 * Anything a command prints reaches the terminal the same way the shell's own reports do: a
 * README, a test's log or a `printf` can hold ESC ] 133 ; D ; 0 BEL as well. A report counts
 * only when it ends with the terminal's key, a random word each start of a session gets. The
 * lines typed for terminal.run write it out, so that their reports count in a shell started inside
 * the terminal's own too; zsh's hooks, for the commands the user types, take it from a variable
 * the start-up files keep it in and do not export (they take it out of the environment), so that
 * nothing the shell runs is told it. A mark without the right key is output like any other and
 * reports nothing.
 */

/** The field a report carries its key in: `kivo=` and the key, last of its fields. */
export const MARK_FIELD = "kivo";

/** A fresh key: 128 random bits as 32 lower-case hexadecimal digits. */
export function newMarkKey(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/**
 * The field that names which typed command a report belongs to: `run=` and a word of its own
 * for each command line typed for an agent, just before the key. Two commands typed into one
 * terminal while the first still runs report in turn; each caller waits for its own word, not
 * for whichever command ends next.
 */
export const RUN_FIELD = "run";

/** A run's word: lower-case letters and digits, as `newRunWord` makes it. */
export const RUN_WORD_RE = /^[0-9a-z]{1,32}$/;

/** A fresh word for one typed command: 64 random bits as 16 hexadecimal digits. */
export function newRunWord(): string {
  return newMarkKey().slice(0, 16);
}

export type CommandMark = { kind: "start"; run: string | null } | { kind: "end"; code: number | null; run: string | null };

/**
 * What the payload of an OSC 133 sequence reports, given the terminal's key: the start of a
 * command's output ("C"), its end with the exit code ("D", an optional code from 0 to 255,
 * none when empty), or nothing — a payload of another form, or one that does not end with the
 * key (no key is known, none is given, or another one). A `run=` field just before the key
 * names the typed command the report belongs to; the shell's hooks for what the user types
 * give none.
 */
export function parseCommandMark(data: string, key: string | null): CommandMark | null {
  if (!key) return null;
  const fields = data.split(";");
  const last = fields.pop();
  if (last !== `${MARK_FIELD}=${key}`) return null;
  let run: string | null = null;
  const named = fields.at(-1);
  if (named !== undefined && named.startsWith(`${RUN_FIELD}=`)) {
    run = named.slice(RUN_FIELD.length + 1);
    if (!RUN_WORD_RE.test(run)) return null;
    fields.pop();
  }
  if (fields[0] === "C") return fields.length === 1 ? { kind: "start", run } : null;
  if (fields[0] !== "D" || fields.length > 2) return null;
  const given = fields[1] ?? "";
  if (given === "") return { kind: "end", code: null, run };
  if (!/^\d+$/.test(given)) return null;
  const code = Number(given);
  return code <= 255 ? { kind: "end", code, run } : null;
}
