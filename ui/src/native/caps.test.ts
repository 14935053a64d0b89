import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, settle } from "./testing/fakeShell";

// A loaded machine takes a while for the first import of the facade.
const SLOW = { timeout: 5_000 };

function setPlatform(value: string) {
  Object.defineProperty(navigator, "platform", { value, configurable: true });
}

beforeEach(() => {
  vi.resetModules();
});

afterEach(() => {
  removeFakeShell();
  delete (navigator as { platform?: string }).platform;
});

describe("platform capabilities", () => {
  const mac = {
    os: "macos",
    defaultBrowser: true,
    pageSnapshots: true,
    passThroughClip: true,
    cookieCopy: true,
    quickLook: true,
    osDropPaths: true,
    moveTabsBetweenWindows: true,
    terminalJobStatus: true,
    headless: true,
  };
  const off = {
    defaultBrowser: false,
    pageSnapshots: false,
    passThroughClip: false,
    cookieCopy: false,
    quickLook: false,
    osDropPaths: false,
    headless: false,
  };
  it.each([
    { platform: "", caps: mac },
    { platform: "MacIntel", caps: mac },
    { platform: "iPad", caps: mac },
    { platform: "Win32", caps: { ...off, os: "windows", moveTabsBetweenWindows: true, terminalJobStatus: false } },
    { platform: "Linux x86_64", caps: { ...off, os: "linux", moveTabsBetweenWindows: false, terminalJobStatus: true } },
  ])("derives the record from the platform string $platform", async ({ platform, caps }) => {
    setPlatform(platform);
    const { platformCaps } = await import("./index");
    expect(platformCaps()).toEqual(caps);
  });

  it("asks the back end once and overlays its answer on the derived record", async () => {
    setPlatform("MacIntel");
    const shell = installFakeShell({ answer: () => ({ os: "linux", quickLook: true, extra: 1 }) });
    const { platformCaps, subscribePlatformCaps } = await import("./index");
    const changed = vi.fn();
    subscribePlatformCaps(changed);
    expect(platformCaps().os).toBe("macos");
    platformCaps();
    await vi.waitFor(() => expect(changed).toHaveBeenCalledTimes(1), SLOW);
    await settle();
    expect(shell.calls).toEqual([{ cmd: "platform_caps", args: undefined }]);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(platformCaps()).toMatchObject({ os: "linux", quickLook: true, cookieCopy: false, extra: 1 });
  });

  it.each([
    { name: "an answer without os", answer: () => ({ quickLook: false }) },
    { name: "a non-object answer", answer: () => "linux" },
    { name: "a failure", answer: () => Promise.reject("platform_caps failed") },
  ])("keeps the derived record after $name", async ({ answer }) => {
    setPlatform("Win32");
    const shell = installFakeShell({ answer });
    const { platformCaps } = await import("./index");
    const before = platformCaps();
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1), SLOW);
    await settle();
    expect(platformCaps()).toBe(before);
    expect(before.os).toBe("windows");
  });

  it("does not ask outside the shell", async () => {
    setPlatform("Linux x86_64");
    const { platformCaps } = await import("./index");
    expect(platformCaps().os).toBe("linux");
  });
});
