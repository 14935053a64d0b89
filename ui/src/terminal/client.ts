/**
 * The terminal client: the one object through which the interface reaches the
 * back end's terminal sessions. The native client coalesces writes and batches
 * acknowledgements; outside the desktop shell a mock with a tiny fake shell
 * takes its place so the preview still shows a working terminal.
 */
import { backend, inDesktopShell, invokeCommand, loadShellCore, loadShellEvents, loadedShellCore, type CommandName } from "../native";

/** Acknowledgements are sent at once when this many UTF-16 units are outstanding. */
export const ACK_BATCH = 64 * 1024;
/** Otherwise they wait this long for more output to join them. */
export const ACK_DELAY = 25;

export type PtyEvent =
  | { type: "data"; data: string }
  | { type: "exit"; code: number | null }
  | { type: "fg"; name: string | null; shell: boolean };

export interface SpawnOptions {
  root: string;
  cwd?: string | null;
  cols: number;
  rows: number;
  workspace?: string | null;
  /**
   * The key the shell's command reports carry: the shell starts with it, and keeps it out of
   * what it runs (see marks.ts).
   */
  mark?: string | null;
}

export interface SpawnResult {
  id: string;
  shell: string;
  cwd: string;
  pid: number | null;
}

export interface KeptProcess {
  pid: number;
  command: string;
}

export interface SessionRow {
  id: string;
  root: string;
  cwd: string;
  title: string | null;
  alive: boolean;
  windowLabel: string;
  workspace: string | null;
  busy: boolean;
  program: string | null;
}

export interface AdoptResult {
  id: string;
  root: string;
  cwd: string;
  title: string | null;
  alive: boolean;
  workspace: string | null;
}

export type OnEvent = (event: PtyEvent) => void;

export interface PtyClient {
  spawn(options: SpawnOptions, onEvent: OnEvent): Promise<SpawnResult>;
  write(id: string, text: string): Promise<void>;
  ack(id: string, units: number): void;
  resize(id: string, cols: number, rows: number): Promise<void>;
  kill(id: string): Promise<{ keptRunning: KeptProcess[] }>;
  stopKept(id: string): Promise<{ stopped: KeptProcess[]; keptRunning: KeptProcess[] }>;
  list(): Promise<SessionRow[]>;
  handoff(id: string): Promise<number>;
  adopt(id: string, onEvent: OnEvent, workspace: string | null, retag: boolean): Promise<AdoptResult>;
}

/** What the native client needs of the shell; tests give small fakes. */
export interface NativeTransport {
  invoke<T>(name: CommandName, args?: Record<string, unknown>): Promise<T>;
  channel(onMessage: (message: unknown) => void): Promise<unknown>;
  /** The channel made at once, when what makes it is loaded already; null otherwise. */
  channelNow?(onMessage: (message: unknown) => void): unknown;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const defaultTransport: NativeTransport = {
  invoke: (name, args) => invokeCommand(name, args),
  channel: async (onMessage) => new (await loadShellCore()).Channel(onMessage),
  channelNow: (onMessage) => {
    const core = loadedShellCore();
    return core ? new core.Channel(onMessage) : null;
  },
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const dim = (n: number) => Math.max(1, Math.floor(Number.isFinite(n) ? n : 1));

export function createNativePtyClient(transport: NativeTransport = defaultTransport): PtyClient {
  const writes = new Map<string, { pending: string; busy: boolean }>();
  const acks = new Map<string, { units: number; timer: unknown }>();

  const sendAck = (id: string) => {
    const entry = acks.get(id);
    if (!entry) return;
    if (entry.timer !== null) transport.clearTimeout(entry.timer);
    acks.delete(id);
    transport.invoke("pty_ack", { id, bytes: entry.units }).catch(() => {});
  };
  const forget = (id: string) => {
    writes.delete(id);
    const entry = acks.get(id);
    if (entry && entry.timer !== null) transport.clearTimeout(entry.timer);
    acks.delete(id);
  };
  const channelFor = (onEvent: OnEvent) => transport.channel((message) => onEvent(message as PtyEvent));

  return {
    async spawn(options, onEvent) {
      // The spawn leaves in the caller's turn when the channel can be made at once: waiting a
      // turn for it would let the new tab's drawing go first while the back end idles.
      const ready = transport.channelNow?.((message) => onEvent(message as PtyEvent)) ?? null;
      const answer = await transport.invoke<SpawnResult>("pty_spawn", {
        root: options.root,
        cwd: options.cwd ?? null,
        cols: dim(options.cols),
        rows: dim(options.rows),
        workspace: options.workspace ?? null,
        ...(options.mark ? { mark: options.mark } : {}),
        onData: ready ?? (await channelFor(onEvent)),
      });
      writes.set(answer.id, { pending: "", busy: false });
      return answer;
    },
    async write(id, text) {
      let queue = writes.get(id);
      if (!queue) {
        queue = { pending: "", busy: false };
        writes.set(id, queue);
      }
      queue.pending += text;
      if (queue.busy) return;
      queue.busy = true;
      try {
        // Text typed while a call is in flight goes out as one call afterwards, in order.
        while (queue.pending !== "") {
          const data = queue.pending;
          queue.pending = "";
          await transport.invoke("pty_write", { id, data });
        }
      } finally {
        queue.busy = false;
      }
    },
    ack(id, units) {
      if (!(units > 0)) return;
      let entry = acks.get(id);
      if (!entry) {
        entry = { units: 0, timer: null };
        acks.set(id, entry);
      }
      entry.units += units;
      if (entry.units >= ACK_BATCH) sendAck(id);
      else if (entry.timer === null) entry.timer = transport.setTimeout(() => sendAck(id), ACK_DELAY);
    },
    async resize(id, cols, rows) {
      await transport.invoke("pty_resize", { id, cols: dim(cols), rows: dim(rows) });
    },
    async kill(id) {
      forget(id);
      const answer = await transport.invoke<{ keptRunning?: KeptProcess[] } | null>("pty_kill", { id });
      return { keptRunning: answer?.keptRunning ?? [] };
    },
    async stopKept(id) {
      const answer = await transport.invoke<{ stopped?: KeptProcess[]; keptRunning?: KeptProcess[] } | null>(
        "pty_stop_kept",
        { id },
      );
      return { stopped: answer?.stopped ?? [], keptRunning: answer?.keptRunning ?? [] };
    },
    list: () => transport.invoke<SessionRow[]>("pty_list"),
    handoff: async (id) => Number(await transport.invoke<number>("pty_handoff", { id })),
    async adopt(id, onEvent, workspace, retag) {
      const answer = await transport.invoke<AdoptResult>("pty_adopt", {
        id,
        workspace: workspace ?? null,
        retag: Boolean(retag),
        onData: await channelFor(onEvent),
      });
      writes.set(id, { pending: "", busy: false });
      return answer;
    },
  };
}

// ---------------------------------------------------------------------------
// The mock shell of the browser preview.

const ESC = "\x1b";
const bold = (s: string) => `${ESC}[1m${s}${ESC}[0m`;
const dimText = (s: string) => `${ESC}[2m${s}${ESC}[0m`;
const colour = (code: number, s: string) => `${ESC}[${code}m${s}${ESC}[0m`;

/** How often the preview agent prints a step, and how long it works when not told. */
const MOCK_AGENT_STEP_MS = 500;
const MOCK_AGENT_DEFAULT_SECS = 6;
/** Longer runs are cut, so a typo cannot keep a preview tab busy for hours. */
const MOCK_AGENT_MAX_SECS = 120;
/** Each of the two phases of "agent wait". */
const MOCK_AGENT_WAIT_MS = 1500;

interface MockSession {
  id: string;
  root: string;
  cwd: string;
  line: string;
  onEvent: OnEvent | null;
  held: PtyEvent[] | null;
  workspace: string | null;
  alive: boolean;
}

export function createMockPtyClient(listing?: (root: string, path: string) => Promise<{ name: string; isDir: boolean }[]>): PtyClient {
  const sessions = new Map<string, MockSession>();
  let counter = 0;

  const emit = (s: MockSession, event: PtyEvent) => {
    if (s.held) s.held.push(event);
    else s.onEvent?.(event);
  };
  const out = (s: MockSession, data: string) => emit(s, { type: "data", data });
  const prompt = (s: MockSession) => `${colour(36, s.cwd.split("/").filter(Boolean).at(-1) ?? "/")} ${colour(35, "❯")} `;

  // The preview's stand-in for a coding agent speaks the status-report protocol, so the tab
  // marks and notifications can be tried without a real shell.
  const report = (s: MockSession, state: string, extra = "") => out(s, `${ESC}]7501;state=${state}${extra}\x07`);
  const withMessage = (text: string) => `:msg=${btoa(String.fromCharCode(...new TextEncoder().encode(text)))}`;
  const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

  const agent = async (s: MockSession, mode: string | undefined) => {
    const say = (text: string) => out(s, text.replace(/\n/g, "\r\n"));
    report(s, "working", ":app=agent");
    if (mode === "ask") {
      say("  thinking… step 1\n");
      await pause(MOCK_AGENT_STEP_MS);
      report(s, "blocked", `:kind=question${withMessage("Apply the suggested change?")}`);
      say("Apply the suggested change? (y/n)\n");
      return;
    }
    if (mode === "fail") {
      say("  thinking… step 1\n");
      await pause(MOCK_AGENT_STEP_MS);
      report(s, "error", withMessage("The preview agent failed on purpose"));
      say(`${colour(31, "agent: failed")}\n`);
      return;
    }
    if (mode === "wait") {
      report(s, "working", withMessage("Build still running"));
      say("  waiting for the build…\n");
      await pause(MOCK_AGENT_WAIT_MS);
      report(s, "working");
      say("  build finished, checking…\n");
      await pause(MOCK_AGENT_WAIT_MS);
      report(s, "done", withMessage("The preview agent is done"));
      say("agent: done\n");
      return;
    }
    const asked = mode === undefined ? MOCK_AGENT_DEFAULT_SECS : Number.parseInt(mode, 10);
    const secs = Number.isFinite(asked) ? Math.min(MOCK_AGENT_MAX_SECS, Math.max(1, asked)) : MOCK_AGENT_DEFAULT_SECS;
    const steps = Math.round((secs * 1000) / MOCK_AGENT_STEP_MS);
    for (let n = 1; n <= steps; n++) {
      if (!s.alive) return;
      say(`  thinking… step ${n}\n`);
      await pause(MOCK_AGENT_STEP_MS);
    }
    report(s, "done", withMessage(`The preview agent worked for ${secs} s`));
    say("agent: done\n");
  };

  const run = async (s: MockSession, line: string) => {
    const trimmed = line.trim();
    const [word = "", ...rest] = trimmed.split(/\s+/);
    const say = (text: string) => out(s, text.replace(/\n/g, "\r\n"));
    switch (word) {
      case "":
        break;
      case "help":
        say(
          `${bold("kivo browser preview shell")}\n  help    this list\n  pwd     print the folder\n  echo    print its arguments\n  clear   clear the screen\n  ls      list the folder\n  agent   pretend to be a coding agent: agent [secs] | ask | fail | wait\n  exit    end the session\n${dimText("Run the desktop app for a real shell.")}\n`,
        );
        break;
      case "pwd":
        say(`${s.cwd}\n`);
        break;
      case "echo":
        say(`${rest.join(" ")}\n`);
        break;
      case "clear":
        out(s, `${ESC}[2J${ESC}[H`);
        break;
      case "ls": {
        // "(no files)" when the project's listing cannot be had at all, "(empty)" for an empty folder.
        let entries: { name: string; isDir: boolean }[] | null = null;
        const below = s.cwd.startsWith(`${s.root}/`) ? s.cwd.slice(s.root.length + 1) : "";
        try {
          entries = listing ? await listing(s.root, below) : null;
        } catch {
          entries = null;
        }
        if (entries === null) say(`${dimText("(no files)")}\n`);
        else if (entries.length === 0) say(`${dimText("(empty)")}\n`);
        else
          say(
            `${[...entries]
              .sort((a, b) => a.name.localeCompare(b.name))
              .map((e) => (e.isDir ? colour(94, bold(`${e.name}/`)) : e.name))
              .join("  ")}\n`,
          );
        break;
      }
      case "agent":
        await agent(s, rest[0]);
        if (!s.alive) return;
        break;
      case "exit":
        s.alive = false;
        emit(s, { type: "exit", code: 0 });
        return;
      default:
        say(`${colour(31, "kivo-preview")}: command not found: ${word}\n`);
    }
    out(s, prompt(s));
  };

  const input = (s: MockSession, text: string) => {
    if (!s.alive || text.startsWith(ESC)) return;
    for (const ch of text) {
      if (ch === "\r" || ch === "\n") {
        const line = s.line;
        s.line = "";
        out(s, "\r\n");
        void run(s, line);
      } else if (ch === "\x7f" || ch === "\b") {
        if (s.line !== "") {
          s.line = [...s.line].slice(0, -1).join("");
          out(s, "\b \b");
        }
      } else if (ch === "\x03") {
        s.line = "";
        out(s, `^C\r\n${prompt(s)}`);
      } else if (ch === "\x0c") {
        out(s, `${ESC}[2J${ESC}[H${prompt(s)}${s.line}`);
      } else if (ch === "\x04") {
        if (s.line === "") {
          s.alive = false;
          emit(s, { type: "exit", code: 0 });
          return;
        }
      } else if (ch >= " ") {
        s.line += ch;
        out(s, ch);
      }
    }
  };

  return {
    async spawn(options, onEvent) {
      const id = `mock-${++counter}`;
      const root = options.root.replace(/\/$/, "") || "/";
      const cwd = options.cwd ? (options.cwd.startsWith("/") ? options.cwd : `${root}/${options.cwd}`) : root;
      const s: MockSession = { id, root, cwd, line: "", onEvent, held: null, workspace: options.workspace ?? null, alive: true };
      sessions.set(id, s);
      queueMicrotask(() =>
        out(
          s,
          `${bold("kivo terminal")}${dimText(" · browser preview — not a real shell")}\r\n${dimText("Type `help` for commands.")}\r\n\r\n${prompt(s)}`,
        ),
      );
      return { id, shell: "kivo-preview", cwd, pid: null };
    },
    async write(id, text) {
      const s = sessions.get(id);
      if (s) input(s, text);
    },
    ack() {},
    async resize() {},
    async kill(id) {
      const s = sessions.get(id);
      if (s) s.alive = false;
      sessions.delete(id);
      return { keptRunning: [] };
    },
    async stopKept() {
      return { stopped: [], keptRunning: [] };
    },
    async list() {
      return [...sessions.values()].map((s) => ({
        id: s.id,
        root: s.root,
        cwd: s.cwd,
        title: null,
        alive: s.alive,
        windowLabel: "preview",
        workspace: s.workspace,
        busy: false,
        program: null,
      }));
    },
    async handoff(id) {
      const s = sessions.get(id);
      if (s && !s.held) s.held = [];
      return -1;
    },
    async adopt(id, onEvent, workspace, retag) {
      const s = sessions.get(id);
      if (!s) throw new Error(`no terminal session ${id}`);
      if (!s.workspace || (retag && workspace)) s.workspace = workspace || s.workspace;
      const held = s.held ?? [];
      s.held = null;
      s.onEvent = onEvent;
      for (const event of held) onEvent(event);
      return { id, root: s.root, cwd: s.cwd, title: null, alive: s.alive, workspace: s.workspace };
    },
  };
}

let client: PtyClient | null = null;

/** The client in use: chosen once, replaceable for tests and previews. */
export function getPtyClient(): PtyClient {
  client ??= inDesktopShell ? createNativePtyClient() : createMockPtyClient((root, path) => backend.listDir(root, path));
  return client;
}

export function setPtyClient(next: PtyClient | null): void {
  client = next;
}

/** Calls back with the session id of every "pty:kept-gone" event; nothing outside the desktop shell. */
export async function onKeptGone(cb: (id: string) => void): Promise<() => void> {
  if (!inDesktopShell) return () => {};
  const events = await loadShellEvents();
  return events.listen<{ id?: string }>("pty:kept-gone", (e) => {
    if (typeof e.payload?.id === "string") cb(e.payload.id);
  });
}
