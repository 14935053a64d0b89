import { runInNewContext } from "node:vm";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { RELAY_EVENT } from "./relay";

// The page world runs once per page, at document start; here it runs once over a page that
// has a credential container and a credential class of its own that always fail, with the
// passkey watch asked for, as the host asks for it where this system does no passkeys.
vi.mock("./pageworldPlaces", () => ({ PASSKEYS_TEXT: "observe", NONCE_TEXT: "n0" }));
const reports: Record<string, unknown>[] = [];
const nativeCaps = { passkeyPlatformAuthenticator: true, conditionalGet: true };

// What the page's credential container rejects its next request with.
const refusal = () => Object.assign(new Error("no"), { name: "NotAllowedError" });
let rejection: unknown = refusal();

beforeAll(async () => {
  const refuse = () => Promise.reject(rejection);
  Object.defineProperty(navigator, "credentials", {
    value: { get: refuse, create: refuse },
    configurable: true,
  });
  (window as unknown as Record<string, unknown>).PublicKeyCredential = {
    getClientCapabilities: () => Promise.resolve(nativeCaps),
  };
  document.addEventListener(RELAY_EVENT, (e) => reports.push(JSON.parse((e as CustomEvent<string>).detail)));
  // An engine with a navigation API tells the page world of each navigation of the document.
  (window as unknown as Record<string, unknown>).navigation = new EventTarget();
  await import("./pageworld");
});

describe("the page world's own navigations", () => {
  it("tells each navigation the engine's navigation API reports, and none without an address", () => {
    reports.length = 0;
    const nav = (window as unknown as { navigation: EventTarget }).navigation;
    nav.dispatchEvent(Object.assign(new Event("navigate"), { destination: { url: "zoommtg://join?x=1" } }));
    nav.dispatchEvent(Object.assign(new Event("navigate"), { destination: { url: "" } }));
    expect(reports.filter((r) => r.k === "appNav")).toEqual([{ k: "appNav", url: "zoommtg://join?x=1" }]);
  });
});

const passkeyReports = () => reports.filter((r) => r.k === "passkey");

describe("the page world's passkey watch", () => {
  it.each([
    ["a passkey sign-in", "get", { publicKey: {} }, [{ k: "passkey", op: "get", err: "NotAllowedError" }]],
    ["a passkey creation", "create", { publicKey: {} }, [{ k: "passkey", op: "create", err: "NotAllowedError" }]],
    ["a conditional (autofill) sign-in", "get", { publicKey: {}, mediation: "conditional" }, []],
    ["a password credential", "get", { password: true }, []],
  ] as const)("%s that fails", async (_what, op, options, want) => {
    reports.length = 0;
    rejection = refusal();
    const creds = navigator.credentials as unknown as Record<string, (o: unknown) => Promise<unknown>>;
    await expect(creds[op](options)).rejects.toBe(rejection);
    expect(passkeyReports()).toEqual(want);
  });

  // The report names the rejection by its error name, else as a plain "Error"; the page gets
  // the very rejection the engine gave.
  it.each([
    ["a text", "no passkeys here", "Error"],
    ["an object without a name", { message: "no" }, "Error"],
    ["an error whose name is empty", Object.assign(new Error("no"), { name: "" }), "Error"],
    ["nothing", undefined, "Error"],
    ["an error with a long name", Object.assign(new Error("no"), { name: "N".repeat(60) }), "N".repeat(40)],
  ])("a rejection with %s", async (_what, thrown, err) => {
    reports.length = 0;
    rejection = thrown;
    const creds = navigator.credentials as unknown as Record<string, (o: unknown) => Promise<unknown>>;
    await expect(creds.get({ publicKey: {} })).rejects.toBe(thrown);
    expect(passkeyReports()).toEqual([{ k: "passkey", op: "get", err }]);
  });

  it("answers that no passkey can be offered, in a plain record", async () => {
    const cls = (window as unknown as { PublicKeyCredential: { getClientCapabilities(): Promise<unknown> } }).PublicKeyCredential;
    const caps = await cls.getClientCapabilities();
    expect(caps).toEqual({
      passkeyPlatformAuthenticator: false,
      userVerifyingPlatformAuthenticator: false,
      hybridTransport: false,
      conditionalGet: false,
      conditionalCreate: false,
      conditionalMediation: false,
    });
    expect(Object.getPrototypeOf(caps)).toBe(Object.prototype);
    expect(cls.getClientCapabilities.name).toBe("getClientCapabilities");
  });
});

describe("the page world's console capture", () => {
  const consoleReports = () => reports.filter((r) => r.k === "console");
  it.each([
    ["log", new Error("boom"), false],
    ["info", new Error("boom"), false],
    ["debug", new Error("boom"), false],
    ["log", "plain", false],
    ["error", new Error("boom"), true],
    ["warn", new Error("boom"), true],
    ["warn", "careful", true],
  ] as const)("console.%s(%s) carries a stack: %s", (level, arg, stacked) => {
    reports.length = 0;
    (console as unknown as Record<string, (...a: unknown[]) => void>)[level](arg);
    const got = consoleReports();
    expect(got).toHaveLength(1);
    if (stacked) expect(typeof got[0].stack === "string" && (got[0].stack as string).length > 0).toBe(true);
    else expect(got[0].stack).toBeNull();
    // An error given to a level with a stack brings its own.
    if (stacked && arg instanceof Error) expect(got[0].stack).toBe(arg.stack);
  });
});

describe("the page world's eval", () => {
  type Entry = (nonce: unknown, id: unknown, op: unknown, args: unknown) => string;
  const entry = () => (window as unknown as { __kivoagent: Entry }).__kivoagent;
  const settle = async () => {
    for (let i = 0; i < 20 && !reports.some((r) => r.k === "res"); i++) await new Promise((resolve) => setTimeout(resolve, 5));
    return reports.find((r) => r.k === "res");
  };
  const run = async (call: unknown, op = "evalThunk") => {
    reports.length = 0;
    expect(entry()("n0", 7, op, call)).toBe("queued");
    return settle();
  };

  it("runs an expression's text under the agent's source name", async () => {
    expect(await run({ expression: "6 * 7" }, "eval")).toEqual({ k: "res", id: 7, ok: true, value: "42" });
    // Statements and a trailing line comment still run, and the code's frames carry the name.
    expect(await run({ expression: "var seven = 7; seven // the answer" }, "eval")).toMatchObject({ ok: true, value: "7" });
    const stack = await run({ expression: "new Error('where').stack" }, "eval");
    expect(stack?.ok).toBe(true);
    expect(String(stack?.value)).toContain("kivo-agent-eval");
    expect(await run({ thunk: () => 6 * 7 })).toEqual({ k: "res", id: 7, ok: true, value: "42" });
  });

  it("denies a call without the tab's nonce and answers no expression for a call without one", async () => {
    reports.length = 0;
    for (const nonce of ["n1", "", undefined, "N0"]) expect(entry()(nonce, 7, "evalThunk", { thunk: () => 1 })).toBe("denied");
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(reports.some((r) => r.k === "res")).toBe(false);
    for (const call of [{}, { thunk: "1 + 1" }, null]) expect(await run(call)).toEqual({ k: "res", id: 7, ok: false, error: "no expression" });
    // "eval" reads the text only, "evalThunk" the function only.
    expect(await run({ expression: 5 }, "eval")).toEqual({ k: "res", id: 7, ok: false, error: "no expression" });
    expect(await run({ expression: "1" })).toEqual({ k: "res", id: 7, ok: false, error: "no expression" });
    expect(await run({ thunk: () => 1 }, "eval")).toEqual({ k: "res", id: 7, ok: false, error: "no expression" });
    // The helper's own operations are not this world's.
    expect(await run({}, "perf")).toEqual({ k: "res", id: 7, ok: false, error: "unknown action perf" });
    // The entry cannot be replaced, and shows the page no source of its own.
    expect(Function.prototype.toString.call(entry())).toContain("[native code]");
    expect(() => {
      (window as unknown as { __kivoagent: unknown }).__kivoagent = () => "forged";
    }).toThrow();
    expect(entry()("n1", 7, "eval", {})).toBe("denied");
  });

  it("answers an error's own message, also for an error made in another frame", async () => {
    // Another realm's Error, as a frame of the page has its own.
    const Other = runInNewContext("Error") as ErrorConstructor;
    expect(new Other("x") instanceof Error).toBe(false);
    expect(await run({ thunk: () => { throw new Other("refused in the frame"); } })).toEqual({ k: "res", id: 7, ok: false, error: "refused in the frame" });
    expect(await run({ thunk: () => { throw new Error("here"); } })).toEqual({ k: "res", id: 7, ok: false, error: "here" });
    expect(await run({ thunk: () => { throw "plain"; } })).toEqual({ k: "res", id: 7, ok: false, error: "plain" });
  });
});
