import { beforeAll, describe, expect, it } from "vitest";
import { RELAY_EVENT } from "./relay";

// The page world runs once per page, at document start; here it runs once over a page that
// has a credential container and a credential class of its own that always fail.
const reports: Record<string, unknown>[] = [];
const nativeCaps = { passkeyPlatformAuthenticator: true, conditionalGet: true };

beforeAll(async () => {
  const refuse = () => Promise.reject(Object.assign(new Error("no"), { name: "NotAllowedError" }));
  Object.defineProperty(navigator, "credentials", {
    value: { get: refuse, create: refuse },
    configurable: true,
  });
  (window as unknown as Record<string, unknown>).PublicKeyCredential = {
    getClientCapabilities: () => Promise.resolve(nativeCaps),
  };
  document.addEventListener(RELAY_EVENT, (e) => reports.push(JSON.parse((e as CustomEvent<string>).detail)));
  await import("./pageworld");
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
    const creds = navigator.credentials as unknown as Record<string, (o: unknown) => Promise<unknown>>;
    await expect(creds[op](options)).rejects.toMatchObject({ name: "NotAllowedError" });
    expect(passkeyReports()).toEqual(want);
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
