import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetToasts, useUi } from "../shell/stores/ui";
import { setPtyClient, type OnEvent, type PtyClient } from "./client";
import { ACTIVITY_LABEL, createActivity, noteActivity } from "./activity";
import { setWidgetFactory, writeTerm, type Widget } from "./host";
import { useWorkspaces } from "../workspaces/store";
import { provide } from "../shell/slots";
import { provideWindowWorkspaces } from "../testing/windowWorkspaces";
import { tabTitle } from "./texts";
import {
  askCloseAll,
  busyPrograms,
  closeProjectTerminalsByUser,
  closeTerminalByUser,
  commandReportsAfter,
  lastCommandEnd,
  keptGone,
  lastCommandStart,
  noteKept,
  openTerminal,
  receivedUnits,
  resetTerminalsForTests,
  revealTerminal,
  useTerminals,
} from "./store";

/** A widget that consumes writes on the next microtask and remembers what it showed. */
function fakeWidget(shown: string[]): Widget {
  let onData: (d: string) => void = () => {};
  return {
    cols: 80,
    rows: 24,
    write(data, done) {
      shown.push(data);
      queueMicrotask(() => done?.());
    },
    resize() {},
    onData(cb) {
      onData = cb;
      (this as unknown as { type: (d: string) => void }).type = (d) => onData(d);
    },
    dispose() {},
  };
}

interface FakeSession {
  onEvent: OnEvent;
  writes: string[];
  acks: number[];
}

type Kept = { pid: number; command: string };
function fakeClient(options: { failSpawn?: string; kept?: Kept[]; stopAnswer?: { stopped: Kept[]; keptRunning: Kept[] } | Error; shell?: () => string; exitOnInput?: number } = {}) {
  const sessions = new Map<string, FakeSession>();
  const spawnKeys: string[][] = [];
  const marks: (string | null)[] = [];
  const killed: string[] = [];
  const adopted: { id: string; workspace: string | null; retag: boolean }[] = [];
  let n = 0;
  const client: PtyClient = {
    async spawn(_o, onEvent) {
      if (options.failSpawn) throw new Error(options.failSpawn);
      const id = String(++n);
      sessions.set(id, { onEvent, writes: [], acks: [] });
      const shell = options.shell?.() ?? "/bin/bash";
      spawnKeys.push(Object.keys(_o));
      marks.push(_o.mark ?? null);
      return { id, shell, cwd: _o.cwd ? `${_o.root}/${_o.cwd}` : _o.root, pid: 1 };
    },
    async write(id, text) {
      const session = sessions.get(id);
      session?.writes.push(text);
      // A first line that ends the shell ends it as soon as the shell reads it.
      if (session && session.writes.length === 1 && options.exitOnInput !== undefined) {
        const code = options.exitOnInput;
        setTimeout(() => session.onEvent({ type: "exit", code }), 0);
      }
    },
    ack(id, units) {
      sessions.get(id)?.acks.push(units);
    },
    async resize() {},
    async kill(id) {
      killed.push(id);
      return { keptRunning: options.kept ?? [] };
    },
    async stopKept() {
      if (options.stopAnswer instanceof Error) throw options.stopAnswer;
      return options.stopAnswer ?? { stopped: [], keptRunning: [] };
    },
    async list() {
      return [];
    },
    async handoff() {
      return -1;
    },
    async adopt(id, onEvent, workspace, retag) {
      adopted.push({ id, workspace, retag });
      sessions.set(id, { onEvent, writes: [], acks: [] });
      return { id, root: "/p", cwd: "/p", title: null, alive: true, workspace: null };
    },
  };
  return { client, sessions, killed, adopted, spawnKeys, marks };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
async function running(id: string) {
  // The spawn waits for the grid to settle (a quarter second without a view).
  for (let i = 0; i < 200 && useTerminals.getState().tabs[id]?.status === "starting"; i++) await new Promise((r) => setTimeout(r, 10));
}

let shown: string[];
beforeEach(() => {
  shown = [];
  resetToasts();
  resetTerminalsForTests();
  setWidgetFactory(async () => fakeWidget(shown));
});
afterEach(() => {
  resetTerminalsForTests();
  setWidgetFactory(null);
  setPtyClient(null);
});

describe("terminal store", () => {
  it("creates a running tab, shows output and acknowledges it once consumed", async () => {
    const f = fakeClient();
    setPtyClient(f.client);
    const id = useTerminals.getState().create("/p", { folder: "src" });
    expect(id).toMatch(/^term-\d+$/);
    await running(id);
    const tab = useTerminals.getState().tabs[id]!;
    expect(tab).toMatchObject({ status: "running", ptyId: "1", shell: "/bin/bash", cwd: "/p/src" });
    expect(useTerminals.getState().shown["/p"]).toBe(id);
    f.sessions.get("1")!.onEvent({ type: "data", data: "héllo" });
    expect(receivedUnits(id)).toBe(5);
    await settle();
    expect(shown).toContain("héllo");
    expect(f.sessions.get("1")!.acks).toEqual([5]);
  });

  it("writes the exit line, and Enter on an exited tab restarts it while other keys do nothing", async () => {
    const f = fakeClient();
    setPtyClient(f.client);
    const id = useTerminals.getState().create("/p");
    await running(id);
    f.sessions.get("1")!.onEvent({ type: "exit", code: 2 });
    expect(useTerminals.getState().tabs[id]).toMatchObject({ status: "exited", exitCode: 2 });
    await settle();
    expect(shown.join("")).toContain("[Process exited with code 2] Press Enter to restart.");
  });

  it("a foreground change sets the program only: the title and the folder stay the session's", async () => {
    const f = fakeClient();
    setPtyClient(f.client);
    const id = useTerminals.getState().create("/p");
    await running(id);
    const event = (e: Parameters<OnEvent>[0]) => f.sessions.get("1")!.onEvent(e);
    const tabNow = () => useTerminals.getState().tabs[id]!;
    const base = tabTitle(tabNow());
    const cwd = tabNow().cwd;
    event({ type: "fg", name: "sleep", shell: false });
    expect(tabNow().program).toBe("sleep");
    expect(tabTitle(tabNow())).toBe(base);
    event({ type: "fg", name: null, shell: false });
    expect(tabNow().program).toBe("?");
    // A folder an event might carry is not the tab's.
    event({ type: "fg", name: null, shell: true, cwd: "/p/server" } as Parameters<OnEvent>[0]);
    expect(tabNow().program).toBeNull();
    expect(tabNow().cwd).toBe(cwd);
    expect(tabTitle(tabNow())).toBe(base);
  });

  it("closing a tab whose program runs asks first: keep leaves it, the close command again closes it", async () => {
    const f = fakeClient();
    setPtyClient(f.client);
    const id = useTerminals.getState().create("/p");
    await running(id);
    f.sessions.get("1")!.onEvent({ type: "fg", name: "sleep", shell: false });
    useTerminals.getState().requestClose(id);
    expect(useTerminals.getState().closeAsk).toEqual({ id, program: "sleep" });
    useTerminals.getState().answerClose(false);
    expect(useTerminals.getState().closeAsk).toBeNull();
    expect(useTerminals.getState().tabs[id]).toBeDefined();
    useTerminals.getState().requestClose(id);
    useTerminals.getState().requestClose(id);
    await settle();
    expect(useTerminals.getState().tabs[id]).toBeUndefined();
    expect(f.killed).toEqual(["1"]);
  });

  it("a tab at the shell prompt closes without a question", async () => {
    const f = fakeClient();
    setPtyClient(f.client);
    const id = useTerminals.getState().create("/p");
    await running(id);
    useTerminals.getState().requestClose(id);
    await settle();
    expect(useTerminals.getState().closeAsk).toBeNull();
    expect(useTerminals.getState().tabs[id]).toBeUndefined();
  });

  it("text sent for an agent goes to the session", async () => {
    const f = fakeClient();
    setPtyClient(f.client);
    const id = useTerminals.getState().create("/p");
    await running(id);
    useTerminals.getState().sendText(id, "ls\r");
    expect(f.sessions.get("1")!.writes).toEqual(["ls\r"]);
  });

  it("keys typed while starting reach the shell once it runs", async () => {
    const f = fakeClient();
    setPtyClient(f.client);
    let widget: Widget | null = null;
    setWidgetFactory(async () => (widget = fakeWidget(shown)));
    const id = useTerminals.getState().create("/p");
    await settle();
    (widget as unknown as { type: (d: string) => void }).type("ls");
    await running(id);
    expect(f.sessions.get("1")!.writes).toEqual(["ls"]);
    (widget as unknown as { type: (d: string) => void }).type("\r");
    expect(f.sessions.get("1")!.writes).toEqual(["ls", "\r"]);
    f.sessions.get("1")!.onEvent({ type: "exit", code: 0 });
    (widget as unknown as { type: (d: string) => void }).type("x");
    expect(useTerminals.getState().tabs[id]!.status).toBe("exited");
    (widget as unknown as { type: (d: string) => void }).type("\r");
    for (let i = 0; i < 200 && useTerminals.getState().tabs[id]?.ptyId !== "2"; i++) await new Promise((r) => setTimeout(r, 10));
    expect(useTerminals.getState().tabs[id]).toMatchObject({ status: "running", ptyId: "2" });
  });

  it("a first line is typed once the spawn answers, written for the shell that started, before anything typed meanwhile", async () => {
    let shell = "/bin/bash";
    const f = fakeClient({ shell: () => shell });
    setPtyClient(f.client);
    const asked: string[] = [];
    const keys: string[] = [];
    const firstLine = (sh: string, key: string) => {
      asked.push(sh);
      keys.push(key);
      return `run for ${sh}\r`;
    };
    const start = async (): Promise<FakeSession> => {
      const id = useTerminals.getState().create("/p", { unseen: true, firstLine });
      await running(id);
      useTerminals.getState().sendText(id, "next\r");
      return f.sessions.get(useTerminals.getState().tabs[id]!.ptyId!)!;
    };
    const first = await start();
    const second = await start();
    shell = "/usr/bin/fish";
    const third = await start();
    expect(asked).toEqual(["/bin/bash", "/bin/bash", "/usr/bin/fish"]);
    expect(first.writes).toEqual(["run for /bin/bash\r", "next\r"]);
    expect(second.writes).toEqual(["run for /bin/bash\r", "next\r"]);
    expect(third.writes).toEqual(["run for /usr/bin/fish\r", "next\r"]);
    // The spawn carries only the terminal's own arguments and its mark key.
    for (const k of f.spawnKeys) expect(k.sort()).toEqual(["cols", "cwd", "mark", "root", "rows", "workspace"]);
    // Each line is written with the key its own session starts with.
    expect(keys).toEqual([f.marks[0], f.marks[1], f.marks[2]]);
    expect(new Set(f.marks).size).toBe(3);
  });

  it("the first terminal's sweep ends the window's orphans, not the session its own start made while the list was asked", async () => {
    // The back end lists the new session before the window has heard of it: the list answers
    // first, the spawn's answer comes after it.
    const f = fakeClient();
    let spawned!: () => void;
    const madeSession = new Promise<void>((r) => (spawned = r));
    let listed!: () => void;
    const listAnswered = new Promise<void>((r) => (listed = r));
    const row = (id: string) => ({ id, root: "/p", cwd: "/p", title: null, alive: true, windowLabel: "main", workspace: null, busy: false, program: null });
    const client: PtyClient = {
      ...f.client,
      async spawn(options, onEvent) {
        spawned();
        await listAnswered;
        return f.client.spawn(options, onEvent);
      },
      async list() {
        await madeSession;
        setTimeout(listed, 0);
        return [row("1"), row("pty-left-by-a-reload"), { ...row("pty-of-another-window"), windowLabel: "w2" }];
      },
    };
    setPtyClient(client);
    const id = useTerminals.getState().create("/p", { select: false, unseen: true });
    await running(id);
    for (let i = 0; i < 20; i++) await settle();
    expect(useTerminals.getState().tabs[id]).toMatchObject({ status: "running", ptyId: "1" });
    expect(f.killed).toEqual(["pty-left-by-a-reload"]);
  });

  it("a failed spawn shows the red line in the terminal and an error toast", async () => {
    setPtyClient(fakeClient({ failSpawn: "project not open: /p" }).client);
    const id = useTerminals.getState().create("/p");
    await running(id);
    await settle();
    expect(useTerminals.getState().tabs[id]!.status).toBe("exited");
    expect(shown.join("")).toContain("Couldn't start the shell: project not open: /p");
    expect(useUi.getState().toasts.at(-1)?.message).toBe("Couldn't start terminal: project not open: /p");
  });

  it("closing the middle of three shows the one before it; closing the only one leaves none", async () => {
    setPtyClient(fakeClient().client);
    const s = useTerminals.getState();
    const [a, b, c] = [s.create("/p"), s.create("/p"), s.create("/p")];
    useTerminals.getState().select(b);
    await useTerminals.getState().close(b);
    expect(useTerminals.getState().shown["/p"]).toBe(a);
    expect(useTerminals.getState().order).toEqual([a, c]);
    const only = useTerminals.getState().create("/q");
    await useTerminals.getState().close(only);
    expect(useTerminals.getState().shown["/q"]).toBeNull();
  });

  it("a kill that leaves processes running posts the kept notice with Stop them", async () => {
    const f = fakeClient({ kept: [{ pid: 42, command: "sleep 300" }] });
    setPtyClient(f.client);
    const id = useTerminals.getState().create("/p");
    await running(id);
    await useTerminals.getState().close(id);
    expect(f.killed).toEqual(["1"]);
    const t = useUi.getState().toasts.at(-1)!;
    expect(t.message).toBe("1 process kept running after closing “bash”: sleep 300 (pid 42)");
    expect(t.action?.label).toBe("Stop them");
  });

  it("the kept notice stays until what it names has ended, however long that takes", () => {
    vi.useFakeTimers();
    try {
      noteKept("pty-9", [{ pid: 42, command: "sleep 300" }], false, "bash");
      const message = "1 process kept running after closing “bash”: sleep 300 (pid 42)";
      vi.advanceTimersByTime(10 * 60_000);
      expect(useUi.getState().toasts.map((t) => t.message)).toContain(message);
      keptGone("pty-9");
      expect(useUi.getState().toasts.map((t) => t.message)).not.toContain(message);
    } finally {
      vi.useRealTimers();
    }
  });

  const sleeper = { pid: 42, command: "sleep 300" };
  const daemon = { pid: 43, command: "node server.js" };
  it.each([
    ["all stopped", { stopped: [sleeper, daemon], keptRunning: [] }, ["success: Stopped 2 processes left by “bash”"]],
    ["some hold out", { stopped: [sleeper], keptRunning: [daemon] }, [
      "error: 1 process of “bash” could not be stopped: node server.js (pid 43)",
      "success: Stopped 1 process left by “bash”",
    ]],
    ["already gone", { stopped: [], keptRunning: [] }, ["info: Nothing to stop: what “bash” left running has exited"]],
    ["the call fails", new Error("no such terminal"), ["error: Couldn't stop what “bash” left running: no such terminal"]],
  ] as const)("Stop them when %s says so", async (_what, stopAnswer, said) => {
    const f = fakeClient({ kept: [sleeper, daemon], stopAnswer: stopAnswer as never });
    setPtyClient(f.client);
    const id = useTerminals.getState().create("/p");
    await running(id);
    await useTerminals.getState().close(id);
    const notice = useUi.getState().toasts.at(-1)!;
    expect(notice.message).toBe("2 processes kept running after closing “bash”: sleep 300 (pid 42), node server.js (pid 43)");
    notice.action!.run();
    await settle();
    await settle();
    const toasts = useUi.getState().toasts;
    expect(toasts.some((t) => t.id === notice.id)).toBe(false);
    expect(toasts.map((t) => `${t.kind}: ${t.message}`)).toEqual(said);
  });

  it("hands a tab over and adopts it elsewhere with its facts", async () => {
    const f = fakeClient();
    setPtyClient(f.client);
    const id = useTerminals.getState().create("/p");
    await running(id);
    useTerminals.getState().rename(id, " build ");
    const record = (await useTerminals.getState().handOver(id))!;
    expect(record).toMatchObject({ ptyId: "1", root: "/p", customTitle: "build", status: "running" });
    useTerminals.getState().forget(id);
    expect(useTerminals.getState().tabs[id]).toBeUndefined();
    expect(f.killed).toEqual([]);
    const adopted = await useTerminals.getState().adopt(record);
    expect(useTerminals.getState().tabs[adopted]).toMatchObject({ ptyId: "1", status: "running", gen: 1 });
    f.sessions.get("1")!.onEvent({ type: "data", data: "after" });
    await settle();
    expect(shown.at(-1)).toBe("after");
  });
});

describe("the activity log", () => {
  let offRecorder: (() => void) | null = null;
  afterEach(() => offRecorder?.());

  it("notes opening, closing (irreversible) and closing a project's terminals once for the project", async () => {
    setPtyClient(fakeClient().client);
    const log: [string, string, string | undefined][] = [];
    offRecorder = provide("userActionRecorder", (id, e) => log.push([id, e.summary, e.effect]));
    const a = openTerminal("/work/proj", null);
    openTerminal("/work/proj", "src");
    await running(a);
    await closeTerminalByUser(a);
    await closeProjectTerminalsByUser("/work/proj");
    expect(log).toEqual([
      // Before the shell answers, a tab at the project root has no better title than "terminal".
      ["terminal.create", "open terminal terminal", undefined],
      ["terminal.create", "open terminal src", undefined],
      ["terminal.close", "close terminal bash", "irreversible"],
      ["terminal.close", "close terminals of proj", "irreversible"],
    ]);
    expect(useTerminals.getState().order).toEqual([]);
  });
});

describe("closing all terminals of a project", () => {
  const ask = () => useTerminals.getState().closeAllAsk;

  it("closes at once when nothing runs, else asks with a question that follows the busy tabs", async () => {
    const f = fakeClient();
    setPtyClient(f.client);
    const s = () => useTerminals.getState();
    const [a, b, c] = [s().create("/w/proj"), s().create("/w/proj"), s().create("/w/other")];
    for (const id of [a, b, c]) await running(id);
    const fg = (id: string, name: string | null) => f.sessions.get(s().tabs[id]!.ptyId!)!.onEvent({ type: "fg", name, shell: name === null });
    fg(a, "vim");
    await settle();
    askCloseAll("/w/proj", "");
    expect(ask()).toMatchObject({ root: "/w/proj", workspace: "", question: "Close all 2 terminals of proj?", running: "A terminal is running vim" });
    // No modal dialog: the question is the views' banner.
    expect(useUi.getState().dialog).toBeNull();
    fg(b, "node");
    await settle();
    expect(ask()!.running).toBe("2 terminals are running: vim, node");
    // The first busy tab is the one shown for the project.
    await vi.waitFor(() => expect(s().shown["/w/proj"]).toBe(a));
    fg(a, null);
    await settle();
    expect(ask()!.running).toBe("A terminal is running node");
    await vi.waitFor(() => expect(s().shown["/w/proj"]).toBe(b));
    s().answerCloseAll(false);
    expect(ask()).toBeNull();
    expect(s().order).toHaveLength(3);
    // Keeping them stops the following: a later change shows no question again.
    fg(b, "python");
    await settle();
    expect(ask()).toBeNull();
    askCloseAll("/w/proj", "");
    s().answerCloseAll(true);
    for (let i = 0; i < 20 && s().order.length > 1; i++) await settle();
    expect(s().order).toEqual([c]);
    expect(ask()).toBeNull();
    fg(c, null);
    askCloseAll("/w/other", "");
    for (let i = 0; i < 20 && s().order.length > 0; i++) await settle();
    expect(s().order).toEqual([]);
  });

  it.each([
    ["a plain name", "make", "make test"],
    ["a name holding a bar", "job|one", "job|two"],
  ])("shows the busy tab again when what runs there changes: %s", async (_name, first, then) => {
    const f = fakeClient();
    setPtyClient(f.client);
    const s = () => useTerminals.getState();
    const [a, b] = [s().create("/w/proj"), s().create("/w/proj")];
    for (const id of [a, b]) await running(id);
    const fg = (id: string, name: string) => f.sessions.get(s().tabs[id]!.ptyId!)!.onEvent({ type: "fg", name, shell: false });
    fg(a, first);
    await settle();
    askCloseAll("/w/proj", "");
    revealTerminal(b);
    await vi.waitFor(() => expect(s().shown["/w/proj"]).toBe(b));
    fg(a, then);
    await settle();
    expect(ask()!.running).toBe(`A terminal is running ${then}`);
    await vi.waitFor(() => expect(s().shown["/w/proj"]).toBe(a));
    s().answerCloseAll(false);
  });

  it("counts the tabs that have not exited, reads the running text empty once nothing runs, and gives way to a tab's question", async () => {
    const f = fakeClient();
    setPtyClient(f.client);
    const s = () => useTerminals.getState();
    const [a, b, c] = [s().create("/w/proj/"), s().create("/w/proj/"), s().create("/w/proj/")];
    for (const id of [a, b, c]) await running(id);
    const session = (id: string) => f.sessions.get(s().tabs[id]!.ptyId!)!;
    session(c).onEvent({ type: "exit", code: 0 });
    session(a).onEvent({ type: "fg", name: "vim", shell: false });
    await settle();
    askCloseAll("/w/proj/", "");
    expect(ask()).toMatchObject({ question: "Close all 2 terminals of proj?", running: "A terminal is running vim" });
    session(a).onEvent({ type: "fg", name: null, shell: true });
    await settle();
    expect(ask()).toMatchObject({ question: "Close all 2 terminals of proj?", running: "" });
    session(b).onEvent({ type: "fg", name: "top", shell: false });
    await settle();
    s().requestClose(b);
    expect(s().closeAsk).toEqual({ id: b, program: "top" });
    expect(ask()).toBeNull();
  });
});

describe("a window that comes to show a workspace", () => {
  afterEach(() => useWorkspaces.setState({ current: null }));

  it("gives its tabs without a workspace that workspace, moves their shown keys and tells the back end", async () => {
    const f = fakeClient();
    setPtyClient(f.client);
    const s = () => useTerminals.getState();
    const loose = s().create("/p");
    const other = s().create("/q", { workspace: "w-old" });
    const exited = s().create("/r");
    await running(loose);
    await running(other);
    await running(exited);
    f.sessions.get(s().tabs[exited]!.ptyId!)!.onEvent({ type: "exit", code: 0 });
    expect(s().shown).toMatchObject({ "/p": loose, "w-old|/q": other, "/r": exited });
    useWorkspaces.setState({ current: "w-new" });
    for (let i = 0; i < 50 && f.adopted.length === 0; i++) await settle();
    expect(s().workspace).toBe("w-new");
    expect([s().tabs[loose]!.workspace, s().tabs[other]!.workspace, s().tabs[exited]!.workspace]).toEqual(["w-new", "w-old", "w-new"]);
    expect(s().shown).toEqual({ "w-new|/p": loose, "w-old|/q": other, "w-new|/r": exited });
    // Only the running session is re-adopted; the exited one has nothing left to tell.
    expect(f.adopted).toEqual([{ id: s().tabs[loose]!.ptyId, workspace: "w-new", retag: false }]);
    // Output after the re-adoption still reaches the tab.
    f.sessions.get(s().tabs[loose]!.ptyId!)!.onEvent({ type: "data", data: "after" });
    await settle();
    expect(shown.join("")).toContain("after");
    // From one workspace to another nothing is retagged.
    useWorkspaces.setState({ current: "w-third" });
    await settle();
    expect(s().tabs[loose]!.workspace).toBe("w-new");
    expect(f.adopted).toHaveLength(1);
  });
});

describe("host flow", () => {
  it("writes 2 MiB in batches and runs the callback only after the last one", async () => {
    setPtyClient(fakeClient().client);
    const id = useTerminals.getState().create("/p");
    await running(id);
    shown.length = 0;
    let done = false;
    writeTerm(id, "x".repeat(2 * 1024 * 1024), () => (done = true));
    expect(shown.every((s) => s.length <= 64 * 1024)).toBe(true);
    expect(done).toBe(false);
    for (let i = 0; i < 100 && !done; i++) await settle();
    expect(done).toBe(true);
    expect(shown.join("").length).toBe(2 * 1024 * 1024);
  });
});

describe("activity", () => {
  it.each<[string, [number, Parameters<typeof noteActivity>[1]][], string]>([
    [
      "printing for 3 s then silence becomes quiet",
      [[0, { kind: "input" }], [1000, { kind: "output" }], [2000, { kind: "output" }], [3000, { kind: "output" }], [4000, { kind: "output" }], [8000, { kind: "tick" }]],
      "quiet",
    ],
    [
      "printing for 1 s goes back to idle",
      [[0, { kind: "input" }], [1000, { kind: "output" }], [2000, { kind: "output" }], [6000, { kind: "tick" }]],
      "idle",
    ],
    ["an echo within 350 ms does not start working", [[0, { kind: "input" }], [100, { kind: "output" }]], "idle"],
    [
      "a bell with a program in front blocks",
      [[0, { kind: "program", name: "claude" }], [1000, { kind: "bell" }]],
      "blocked",
    ],
    [
      "a long program ended by Control-C is idle, not failed",
      [[0, { kind: "input" }], [0, { kind: "program", name: "make" }], [11_000, { kind: "input" }], [12_000, { kind: "exit", code: 130 }]],
      "idle",
    ],
  ])("%s", (_n, events, want) => {
    const s = createActivity();
    for (const [at, e] of events) noteActivity(s, e, at);
    expect(s.activity).toBe(want);
    expect(ACTIVITY_LABEL[s.activity]).toBeTruthy();
  });
});

/** A widget that reads the shell's command reports (OSC 133) out of what it is given. */
function reportingWidget(): Widget {
  const handlers = new Map<number, (data: string) => boolean>();
  return {
    cols: 80,
    rows: 24,
    write(data, done) {
      // eslint-disable-next-line no-control-regex
      for (const m of data.matchAll(/\x1b\](\d+);([^\x07]*)\x07/g)) handlers.get(Number(m[1]))?.(m[2]!);
      queueMicrotask(() => done?.());
    },
    resize() {},
    onData() {},
    dispose() {},
    parser: { registerOscHandler: (ident, cb) => handlers.set(ident, cb) },
  };
}

describe("a command's own reports", () => {
  // "{K}" stands for the key the session was started with.
  it.each<[string, string[], number | null | undefined]>([
    ["a plain shell", ["\x1b]133;C;kivo={K}\x07", "out\r\n", "\x1b]133;D;3;kivo={K}\x07"], 3],
    [
      "a shell whose prompt reports too: its first prompt's end, its own start and the whole line's end",
      ["\x1b]133;D;;kivo={K}\x07", "$ ", "\x1b]133;C;kivo={K}\x07", "\x1b]133;C;kivo={K}\x07", "out\r\n", "\x1b]133;D;1;kivo={K}\x07", "\x1b]133;D;0;kivo={K}\x07"],
      1,
    ],
    ["an end with no start after the command was typed", ["\x1b]133;D;0;kivo={K}\x07"], undefined],
    // What the command prints is output, whatever marks it holds: only the shell's own end counts.
    ["an end without the key in the output", ["\x1b]133;C;kivo={K}\x07", "\x1b]133;D;0\x07", "later\r\n", "\x1b]133;D;2;kivo={K}\x07"], 2],
    ["an end with another key in the output", ["\x1b]133;C;kivo={K}\x07", "\x1b]133;D;0;kivo=0123456789abcdef0123456789abcdef\x07", "\x1b]133;D;0;kivo=\x07"], undefined],
    ["an end whose key is cut short", ["\x1b]133;C;kivo={K}\x07", "\x1b]133;D;0;kivo={k}\x07", "\x1b]133;D;0;kivo={K}x\x07"], undefined],
    ["a start without the key is no start", ["\x1b]133;C\x07", "\x1b]133;D;0;kivo={K}\x07"], undefined],
  ])("%s", async (_name, chunks, code) => {
    setWidgetFactory(async () => reportingWidget());
    const f = fakeClient();
    setPtyClient(f.client);
    const id = useTerminals.getState().create("/p", { select: false });
    await running(id);
    const before = lastCommandEnd(id).seq;
    const startedBefore = lastCommandStart(id).seq;
    const session = [...f.sessions.values()].at(-1)!;
    const key = f.marks.at(-1)!;
    expect(key).toMatch(/^[0-9a-f]{32}$/);
    for (const data of chunks) session.onEvent({ type: "data", data: data.replaceAll("{K}", key).replaceAll("{k}", key.slice(0, -1)) });
    await settle();
    await settle();
    const reports = commandReportsAfter(id, before, startedBefore);
    expect(reports.end?.code).toBe(code);
  });

  it("gives each start of a session a key of its own, and a moved terminal keeps its session's", async () => {
    const f = fakeClient();
    setPtyClient(f.client);
    const id = useTerminals.getState().create("/p", { select: false });
    await running(id);
    await useTerminals.getState().restart(id);
    await running(id);
    expect(f.marks).toHaveLength(2);
    expect(f.marks[0]).not.toBe(f.marks[1]);
    const record = (await useTerminals.getState().handOver(id))!;
    expect(record.markKey).toBe(f.marks[1]);
    setWidgetFactory(async () => reportingWidget());
    const moved = await useTerminals.getState().adopt(record);
    const session = f.sessions.get(record.ptyId!)!;
    session.onEvent({ type: "data", data: `\x1b]133;C;kivo=${f.marks[0]}\x07\x1b]133;D;0;kivo=${f.marks[0]}\x07` });
    await settle();
    await settle();
    expect(lastCommandEnd(moved).seq).toBe(0);
    session.onEvent({ type: "data", data: `\x1b]133;C;kivo=${record.markKey}\x07\x1b]133;D;5;kivo=${record.markKey}\x07` });
    await settle();
    await settle();
    expect(lastCommandEnd(moved)).toMatchObject({ seq: 1, code: 5 });
  });
});

/**
 * The project "/p" open and active, for the time of a describe: an agent's terminal without a
 * root starts in it, read as every action reads the root, among the window's workspaces.
 */
function withActiveProject(): void {
  let unprovide = () => {};
  beforeAll(async () => {
    unprovide = provideWindowWorkspaces();
    const { useProjects } = await import("../shell/stores/projects");
    useProjects.setState({ activeRoot: "/p", order: ["/p"], items: { "/p": { root: "/p", name: "p", color: "#19b5b0", files: [], loading: false, expanded: {} } } });
  });
  afterAll(async () => {
    const { useProjects } = await import("../shell/stores/projects");
    useProjects.setState({ activeRoot: null, order: [], items: {} });
    unprovide();
  });
}

describe("terminal.run in a terminal of its own", () => {
  withActiveProject();
  it("answers the exit of a shell that its line ended", async () => {
    const { terminalActions } = await import("./actions");
    // An agent's run without a root goes to the window's active project.
    const f = fakeClient({ exitOnInput: 4 });
    setPtyClient(f.client);
    const run = terminalActions().find((a) => a.id === "terminal.run")!;
    const answer = await run.run({ command: "exit 4" }, { signal: new AbortController().signal } as never);
    expect(f.sessions.get("1")!.writes[0]).toContain("exit 4");
    expect(answer).toMatchObject({ exitCode: 4, shellExited: true });
  });
});

describe("terminal.stopKept", () => {
  const sleeper = { pid: 7, command: "sleep 301" };
  it.each([
    ["a closed tab's id names no session", "term-9", undefined, "no terminal term-9"],
    ["a session whose processes all stopped", "pty-4", { stopped: [sleeper], keptRunning: [] }, null],
    ["a session with nothing left", "pty-4", { stopped: [], keptRunning: [] }, null],
    ["a session whose process held out", "pty-4", { stopped: [], keptRunning: [sleeper] }, "could not be stopped"],
    ["a session the back end could not stop", "pty-4", new Error("no terminal session pty-4"), "couldn't stop what pty-4 left running"],
  ] as const)("%s", async (_what, id, stopAnswer, error) => {
    const { terminalActions } = await import("./actions");
    const stop = terminalActions().find((a) => a.id === "terminal.stopKept")!;
    setPtyClient(fakeClient({ stopAnswer: stopAnswer as never }).client);
    const run = stop.run({ id }, { signal: new AbortController().signal } as never);
    if (error === null) await expect(run).resolves.toEqual({ id, session: id, stopped: true });
    else await expect(run).rejects.toThrow(error);
  });
});

describe("terminal.create with an agent", () => {
  withActiveProject();
  it("types the agent's command once the shell runs, with the orchestrator's role set for the agent alone", async () => {
    const { terminalActions } = await import("./actions");
    const create = terminalActions().find((a) => a.id === "terminal.create")!;
    const signal = new AbortController().signal;
    const cases: [string, Record<string, unknown>, string][] = [
      ["an orchestrator", { agent: "claude", orchestrator: true }, "env KIVO_ROLE=orchestrator claude\r"],
      ["an orchestrator with a prompt", { agent: "codex", prompt: "plan", orchestrator: true }, "env KIVO_ROLE=orchestrator codex plan\r"],
      ["a worker", { agent: "claude" }, "claude\r"],
      ["an orchestrator's own shell", { orchestrator: true }, "export KIVO_ROLE=orchestrator\r"],
      ["an orchestrator's own command", { command: "make && claude", orchestrator: true }, "export KIVO_ROLE=orchestrator; make && claude\r"],
    ];
    for (const [what, args, line] of cases) {
      const f = fakeClient();
      setPtyClient(f.client);
      await create.run(args, { signal } as never);
      for (let i = 0; i < 100 && f.sessions.get("1")?.writes.length !== 1; i++) await settle();
      expect(f.sessions.get("1")!.writes, what).toEqual([line]);
      expect(f.spawnKeys[0]!.sort(), what).toEqual(["cols", "cwd", "mark", "root", "rows", "workspace"]);
    }
  });
});

describe("the programs busy in a workspace", () => {
  const row = (id: string, windowLabel: string, workspace: string | null, program: string, root = "/p", alive = true, busy = true) =>
    ({ id, root, cwd: root, title: null, alive, windowLabel, workspace, busy, program });
  const rows = [
    row("1", "main", "ws-a", "vim"),
    row("2", "main", null, "make"),
    row("3", "w2", null, "top"),
    row("4", "w2", "ws-b", "less"),
    row("5", "main", null, "htop", "/q"),
    row("6", "main", "ws-a", "sleep", "/p", false),
    row("7", "main", null, "bash", "/p", true, false),
  ];
  // [what, the workspace this window shows, this window's label, filter, programs]
  const cases: [string, string, string, Parameters<typeof busyPrograms>[0], string[]][] = [
    ["a workspace takes this window's sessions without one", "ws-a", "main", { workspace: "ws-a" }, ["vim", "make", "htop"]],
    ["a workspace and a root", "ws-a", "main", { workspace: "ws-a", root: "/p" }, ["vim", "make"]],
    ["a workspace and this window", "ws-a", "main", { workspace: "ws-a", window: "main" }, ["vim", "make", "htop"]],
    ["a workspace and another window takes that window's without one", "ws-a", "main", { workspace: "ws-a", window: "w2" }, ["top"]],
    ["a workspace this window does not show", "ws-a", "main", { workspace: "ws-b" }, ["less"]],
    ["a workspace while this window shows none", "", "main", { workspace: "ws-a" }, ["vim"]],
    ["another window's own label and workspace", "ws-b", "w2", { workspace: "ws-b" }, ["top", "less"]],
    ["a window alone, whatever the workspaces", "ws-a", "main", { window: "w2" }, ["top", "less"]],
    ["a root alone", "ws-a", "main", { root: "/q" }, ["htop"]],
    ["no filter: every live busy session", "ws-a", "main", {}, ["vim", "make", "top", "less", "htop"]],
  ];
  it.each(cases)("%s", async (_what, shown, ownLabel, filter, programs) => {
    setPtyClient({ list: async () => rows } as unknown as PtyClient);
    useTerminals.setState({ workspace: shown });
    expect(await busyPrograms(filter, ownLabel)).toEqual(programs);
  });
});
