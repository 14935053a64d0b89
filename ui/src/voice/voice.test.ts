import { describe, expect, it, vi } from "vitest";
import { clock, preview } from "./Indicator";
import { configOf, modelInUse, spaced, vocabularyTerms, voicePrefsOf } from "./settings";

describe("dictation text", () => {
  it.each([
    ["hello", "world", " world"],
    ["call(", "world", "world"],
    ["", "world", "world"],
    ["end ", "world", "world"],
    ["word", ", then", ", then"],
    ["path/", "x", "x"],
    ["word", "", ""],
  ])("after %j, %j becomes %j", (before, text, want) => {
    expect(spaced(before, text)).toBe(want);
  });

  it("shows the clock and a long preview's end", () => {
    expect(clock(65.9)).toBe("1:05");
    expect(clock(-3)).toBe("0:00");
    const long = "x".repeat(80) + "y".repeat(220);
    expect(preview(long)).toBe(`…${"y".repeat(220)}`);
    expect(preview("short")).toBe("short");
  });
});

describe("dictation settings", () => {
  it("normalises the stored object and builds the back end's record", () => {
    const prefs = voicePrefsOf({ engine: "cloud", cloudProvider: "custom", cloudBaseUrl: "http://127.0.0.1:9", vocabulary: "# terms\nKubernetes, gRPC\n" });
    expect(prefs.engine).toBe("cloud");
    expect(vocabularyTerms(prefs.vocabulary)).toEqual(["Kubernetes", "gRPC"]);
    const c = configOf(prefs, "");
    expect(c.cloudBaseUrl).toBe("http://127.0.0.1:9");
    expect(c.device).toBeNull();
    expect(configOf({ ...prefs, cloudProvider: "openai" }, "").cloudBaseUrl).toBeNull();
    expect(voicePrefsOf(undefined).engine).toBe("local");
  });

  it("reads unknown words, bad codes and long text as the defaults and limits say", () => {
    const p = voicePrefsOf({ engine: "remote", mode: "sometimes", languages: ["en", "EN", "en", "deu", 7, "english"], language: "English" });
    expect([p.engine, p.mode, p.language, p.languages]).toEqual(["local", "auto", "auto", ["en", "deu"]]);
    expect(voicePrefsOf({ language: "pt" }).language).toBe("pt");
    expect(voicePrefsOf({}).cloudProvider).toBe("groq");
    expect(voicePrefsOf({ cloudProvider: "openai" }).cloudProvider).toBe("openai");
    expect(voicePrefsOf({ vocabulary: "k".repeat(20_005) }).vocabulary).toHaveLength(20_000);
    expect(voicePrefsOf({ vocabulary: "😀".repeat(20_001) }).vocabulary).toBe("😀".repeat(20_000));
    expect(voicePrefsOf([]).version).toBe(2);
  });

  it.each([
    ["the old default in an old file moves to the new one", { hotkey: "Ctrl+Shift+Space" }, ""],
    ["the old default chosen in a current file stays", { hotkey: "Ctrl+Shift+Space", version: 2 }, "Ctrl+Shift+Space"],
    ["the default is stored as no choice", { hotkey: "Alt+KeyZ", version: 2 }, ""],
    ["text that is not a shortcut is no choice", { hotkey: "KeyA" }, ""],
  ])("%s", (_name, voice, hotkey) => {
    expect(voicePrefsOf(voice).hotkey).toBe(hotkey);
  });

  it("keeps the first spelling of a term given again in another case", () => {
    expect(vocabularyTerms("Kafka, kafka\n# not a term\ngRPC,, ,\r\nKAFKA")).toEqual(["Kafka", "gRPC"]);
  });
});

describe("the model in use", () => {
  const catalog = (installed: string[]) => ({
    recommended: "large",
    models: ["large", "small", "base"].map((id) => ({ id, installed: installed.includes(id) })) as never[],
  });
  it.each([
    ["the chosen model when installed", ["large", "base"], "base", "base"],
    ["the recommended one when the chosen one is not installed", ["large", "base"], "small", "large"],
    ["the first installed when neither is", ["small", "base"], "", "small"],
    ["the first installed when the chosen one was deleted", ["base"], "small", "base"],
    ["the chosen id when nothing is installed", [], "small", "small"],
    ["the recommended id when nothing is installed or chosen", [], "", "large"],
  ])("is %s", (_what, installed, chosen, want) => {
    expect(modelInUse(catalog(installed), chosen)).toBe(want);
  });
});

describe("dictation in pages and the dock menu", async () => {
  const { feedPageKey, pageShortcut } = await import("./dictation");
  const { dockMicMenu } = await import("./DictateButton");

  it.each([
    [{}, "idle", { kind: "key", code: "KeyZ", ctrl: false, alt: true, shift: false, meta: false, esc: false }],
    [{}, "recording", { kind: "key", code: "KeyZ", ctrl: false, alt: true, shift: false, meta: false, esc: true }],
    [{ enabled: false }, "idle", null],
    [{ hotkey: "AltRight" }, "idle", { kind: "lone", code: "AltRight", ctrl: false, alt: true, shift: false, meta: false, esc: false }],
    [{ hotkey: "Ctrl+Alt" }, "starting", { kind: "chord", code: "", ctrl: true, alt: true, shift: false, meta: false, esc: true }],
  ])("settings %j in phase %s give pages %j", (voice, phase, want) => {
    expect(pageShortcut(voice, phase)).toEqual(want);
  });

  it("a page's report is a press, a release or the window losing focus", () => {
    const seen: string[] = [];
    const machine = {
      down: (e: { code: string; altKey: boolean; letter?: boolean }) => (seen.push(`down ${e.code} ${e.altKey} ${e.letter}`), true),
      up: (e: { code: string }) => void seen.push(`up ${e.code}`),
      blur: () => void seen.push("blur"),
      dispose: () => {},
    };
    const key = { e: "down", code: "KeyZ", key: "", letter: false, ctrl: false, alt: true, shift: false, meta: false, repeat: false };
    feedPageKey(machine, "bt1", key);
    feedPageKey(machine, "bt1", { ...key, e: "up", code: "AltLeft", key: "Alt" });
    feedPageKey(machine, "bt1", { ...key, key: "Escape", code: "Escape", alt: false });
    feedPageKey(machine, "bt1", { ...key, code: "", letter: true });
    feedPageKey(machine, "bt1", { ...key, e: "blur", code: "" });
    expect(seen).toEqual(["down KeyZ true false", "up AltLeft", "down Escape false false", "down KeyZ true true", "blur"]);
  });

  it("a page's press that types a letter leaves the key to typing and tells the user once", async () => {
    const { hotkeyMachine } = await import("../shell/commands/hotkey");
    const log: string[] = [];
    const notices: string[] = [];
    const machine = hotkeyMachine({
      settings: () => undefined,
      phase: () => "idle",
      start: () => void log.push("start"),
      stop: () => void log.push("stop"),
      cancel: () => void log.push("cancel"),
      notice: (text) => void notices.push(text),
      typesLetter: (e) => (e as { letter?: boolean }).letter,
    });
    // As the page reports it: neither the key nor the letter it typed.
    const letter = { e: "down", code: "", key: "", letter: true, ctrl: false, alt: true, shift: false, meta: false, repeat: false };
    feedPageKey(machine, "bt1", letter);
    feedPageKey(machine, "bt1", letter);
    expect(log).toEqual([]);
    expect(notices).toEqual([
      "On your keyboard layout Alt+Z types a letter, so kivo leaves it to typing. Record another dictation shortcut in Settings › Dictation.",
    ]);
    machine.dispose();
  });

  it.each([
    ["idle", ["Start dictation", "Turn dictation off", "Dictation settings…"]],
    ["recording", ["Stop and insert", "Cancel dictation", "Turn dictation off", "Dictation settings…"]],
    ["transcribing", ["Cancel dictation", "Turn dictation off", "Dictation settings…"]],
  ])("the dock button's menu while %s", (phase, labels) => {
    const items = dockMicMenu(phase, "Alt+Z", () => {});
    expect(items.map((i) => i.label)).toEqual(labels);
    expect(items.find((i) => i.label === "Turn dictation off")?.hint).toBe("Hides this button and the hotkey");
    // One plain run of items: no separator splits the menu.
    expect(items.filter((i) => i.separatorBefore || i.header)).toEqual([]);
    const keys: Record<string, string> = { "Start dictation": "Alt+Z", "Stop and insert": "Alt+Z", "Cancel dictation": "Esc" };
    for (const i of items) expect([i.label, i.shortcut]).toEqual([i.label, keys[i.label]]);
  });
});

describe("the browser preview's voice client", async () => {
  const { previewVoice } = await import("./client");
  const config = { engine: "local" as const, model: "", language: "auto", languages: [], vocabulary: [], dropFillers: false, partials: true, device: null, cloudProvider: "openai", cloudModel: null, cloudBaseUrl: null };

  it("downloads in ten steps, then dictates with levels, a partial and a fixed transcript", async () => {
    vi.useFakeTimers();
    try {
      const v = previewVoice();
      expect((await v.catalog()).models.filter((m) => m.installed)).toEqual([]);
      await expect(v.start(config, () => {})).rejects.toBe("Whisper large-v3 turbo (q5) is not downloaded yet — download it in Settings › Dictation");
      const states: string[] = [];
      await v.onDownload((p) => states.push(p.state));
      const done = v.download("large-v3-turbo-q5_0");
      await vi.advanceTimersByTimeAsync(600);
      await done;
      expect(states).toEqual([...Array(9).fill("downloading"), "done"]);
      const heard: string[] = [];
      const { id, device } = await v.start(config, (m) => heard.push(m.type));
      expect(device).toBe("Built-in Microphone (preview)");
      await vi.advanceTimersByTimeAsync(1300);
      expect(heard).toContain("level");
      expect(heard).toContain("partial");
      await expect(v.stop(999)).rejects.toBe("this dictation already ended");
      const stopping = v.stop(id);
      await vi.advanceTimersByTimeAsync(350);
      expect(await stopping).toEqual({ text: "Simulated dictation from the browser preview.", language: "en", audioMs: 3000, latencyMs: 350, engine: "preview" });
      expect((await v.devices()).map((d) => d.name)).toEqual(["Built-in Microphone (preview)", "USB Microphone (preview)"]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("starting a dictation", async () => {
  const { voice } = await import("./client");
  const { cancelDictation, startDictation, useDictation } = await import("./controller");
  const { useSettings } = await import("../shell/stores/settings");

  it("records with the installed model when the chosen and the recommended ones are missing", async () => {
    vi.useFakeTimers();
    try {
      const done = voice.download("base-q5_1");
      await vi.advanceTimersByTimeAsync(600);
      await done;
      useSettings.setState((s) => ({ settings: { ...s.settings, voice: { model: "small-q5_1" } } }));
      const started = startDictation("button");
      await vi.advanceTimersByTimeAsync(10);
      await started;
      expect(useDictation.getState().phase).toBe("recording");
      cancelDictation();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("what the user is told after a dictation", async () => {
  const { voice } = await import("./client");
  const { startDictation, stopDictation, useDictation } = await import("./controller");
  const { useUi } = await import("../shell/stores/ui");
  const { useSettings } = await import("../shell/stores/settings");
  const { resetFocusMemory } = await import("../shell/stage/focusModel");
  const shown = () => useUi.getState().toasts.map((t) => [t.message, t.kind, t.action?.label ?? null]);
  const transcript = (text: string, reason?: string) => ({ text, language: "en", audioMs: 900, latencyMs: 5, engine: "cloud", reason });

  // Each case starts a dictation with no field focused, stops it, and reads the messages.
  const cases: { name: string; stop: () => Promise<unknown>; want: (string | null)[][] }[] = [
    { name: "silence", stop: async () => transcript("", "silence"), want: [["No speech detected.", "info", null]] },
    { name: "nothing kept", stop: () => Promise.reject("nothing to retry"), want: [["Nothing to retry — this recording is no longer kept.", "info", null]] },
    { name: "nothing to retry with a reason", stop: () => Promise.reject("nothing to retry: the recording expired"),
      want: [["Nothing to retry — the recording expired.", "info", null]] },
    { name: "a key to fix", stop: () => Promise.reject("no API key for groq"),
      want: [["Dictation failed: no API key for groq — fix it in Settings › Dictation, then Retry.", "error", "Retry"]] },
    { name: "another failure", stop: () => Promise.reject("the server closed the connection"),
      want: [["Dictation failed: the server closed the connection", "error", "Retry"]] },
  ];
  for (const c of cases)
    it(c.name, async () => {
      resetFocusMemory();
      useSettings.setState((s) => ({ settings: { ...s.settings, voice: { engine: "cloud" } } }));
      useUi.setState({ toasts: [] });
      const start = vi.spyOn(voice, "start").mockResolvedValue({ id: 41, device: "Mic" });
      const stop = vi.spyOn(voice, "stop").mockImplementation(c.stop as never);
      try {
        await startDictation("button");
        expect(useDictation.getState().phase).toBe("recording");
        await stopDictation();
        expect(useDictation.getState().phase).toBe("idle");
        expect(shown()).toEqual(c.want);
      } finally {
        start.mockRestore();
        stop.mockRestore();
      }
    });

  // The field that had the focus is removed while dictating: the clipboard takes the text, or,
  // when it refuses, the message shows the text in full.
  it.each([
    [true, ["The text field is gone — the dictation was copied to the clipboard.", "info", null]],
    [false, ["Could not insert the dictation: hello there", "error", null]],
  ])("a field gone meanwhile, clipboard taking the text: %s", async (takes, want) => {
    resetFocusMemory();
    useUi.setState({ toasts: [] });
    const field = document.createElement("textarea");
    field.setAttribute("aria-label", "Notes");
    document.body.append(field);
    field.focus();
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: (t: string) => (takes ? (copied.push(t), Promise.resolve()) : Promise.reject(new Error("refused"))) },
    });
    const start = vi.spyOn(voice, "start").mockResolvedValue({ id: 42, device: "Mic" });
    const stop = vi.spyOn(voice, "stop").mockResolvedValue(transcript("hello there") as never);
    try {
      await startDictation("key");
      expect(useDictation.getState().target).toMatchObject({ kind: "field", label: "Notes" });
      field.remove();
      await stopDictation();
      expect(shown()).toEqual([want]);
      expect(copied).toEqual(takes ? ["hello there"] : []);
    } finally {
      start.mockRestore();
      stop.mockRestore();
    }
  });

  it("a failed start names the microphone once, however often it fails", async () => {
    useUi.setState({ toasts: [] });
    const start = vi.spyOn(voice, "start").mockRejectedValue("the microphone did not start");
    try {
      await startDictation("button");
      await startDictation("button");
      expect(shown()).toEqual([["the microphone did not start", "error", "Microphone settings"]]);
      useUi.setState({ toasts: [] });
      start.mockRejectedValue("boom");
      await startDictation("key");
      expect(shown()).toEqual([["Dictation failed: boom", "error", null]]);
      start.mockRejectedValue("an older dictation was superseded");
      useUi.setState({ toasts: [] });
      await startDictation("key");
      expect(shown()).toEqual([]);
    } finally {
      start.mockRestore();
    }
  });
});
