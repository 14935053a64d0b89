import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { resetToasts, useUi } from "../shell/stores/ui";
import { createPreviewApi, setBrowserApi, type TabInfo } from "./api";
import { PasskeyBar, passkeyWords } from "./BrowserApp";

afterEach(() => {
  cleanup();
  setBrowserApi(null);
  resetToasts();
});

const tab = { id: "bt0000000000000a", url: "https://login.example/", passkey: { op: "get", origin: "https://login.example", browser: "Firefox", at: 5 } } as unknown as TabInfo;

describe("the passkey bar", () => {
  // The bar stays while its answer is on the way and goes only once it is taken; one the back
  // end refuses leaves it in place. Only a refused open is told: the back end has dropped that
  // notice already, so the bar would go with the next record as if the page had opened.
  const cases: [string, string, boolean, string | null][] = [
    // [the answer, its button, refused, the toast]
    ["Close", '[aria-label="Close"]', false, null],
    ["Close", '[aria-label="Close"]', true, null],
    ["Open in Firefox", "button:not([aria-label])", true, "Couldn't open this page in Firefox: no tab bt0000000000000a"],
  ];
  it.each(cases)("%s, refused: %s", async (_name, selector, refused, said) => {
    let settle: () => void = () => {};
    let focused = 0;
    setBrowserApi({
      ...createPreviewApi(),
      answerPasskey: () => new Promise<void>((ok, no) => (settle = refused ? () => no(new Error("no tab bt0000000000000a")) : ok)),
    });
    render(<PasskeyBar tab={tab} onPageFocus={() => (focused += 1)} />);
    const bar = () => document.querySelector("[data-browser-passkey-bar]");
    expect(bar()?.textContent).toContain("login.example asked for a passkey or security key. kivo can't use passkeys yet — choose another way to sign in, or open this page in Firefox.");
    await act(async () => {
      fireEvent.click(document.querySelector<HTMLElement>(`[data-browser-passkey-bar] ${selector}`)!);
      await Promise.resolve();
    });
    expect(focused).toBe(1);
    expect(bar(), "while the answer is on its way").not.toBeNull();
    await act(async () => {
      settle();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(bar() !== null).toBe(refused);
    expect(useUi.getState().toasts.map((t) => t.message)).toEqual(said ? [said] : []);
  });
});

describe("the passkey notice's words", () => {
  it.each([
    [{ op: "get", origin: "https://login.example" }, "login.example asked for a passkey or security key."],
    [{ op: "create" }, "This page asked to add a passkey."],
    [{ op: "get", origin: "" }, "This page asked for a passkey or security key."],
  ])("%j", (p, start) => expect(passkeyWords(p)).toMatch(new RegExp(`^${start.replace(/[.]/g, "\\.")}`)));
});
