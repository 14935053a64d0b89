import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { createPreviewApi, setBrowserApi, type TabInfo } from "./api";
import { PasskeyBar } from "./BrowserApp";

afterEach(() => {
  cleanup();
  setBrowserApi(null);
});

const tab = { id: "bt0000000000000a", url: "https://login.example/", passkey: { op: "get", origin: "https://login.example", browser: "Firefox", at: 5 } } as unknown as TabInfo;

describe("the passkey bar", () => {
  // Each answer hides the bar at once; one the back end refuses leaves it in place.
  const cases: [string, () => Promise<void>, boolean][] = [
    ["an answer taken", async () => {}, false],
    ["an answer refused", async () => Promise.reject(new Error("no tab bt0000000000000a")), true],
  ];
  it.each(cases)("%s", async (_name, answer, shown) => {
    setBrowserApi({ ...createPreviewApi(), answerPasskey: answer });
    render(<PasskeyBar tab={tab} onPageFocus={() => {}} />);
    const bar = () => document.querySelector("[data-browser-passkey-bar]");
    expect(bar()?.textContent).toContain("login.example asked for a passkey or security key. kivo can't use passkeys yet — choose another way to sign in, or open this page in Firefox.");
    await act(async () => {
      fireEvent.click(document.querySelector<HTMLElement>('[data-browser-passkey-bar] [aria-label="Close"]')!);
      await Promise.resolve();
    });
    expect(bar() !== null).toBe(shown);
  });
});
