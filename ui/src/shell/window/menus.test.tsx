import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { ContextMenu, useContextMenu, type MenuItem } from "../../lib/ContextMenu";
import { Dialog } from "../notices/Dialog";
import { DialogHost } from "../notices/DialogHost";
import { confirmDialog, resetToasts } from "../stores/ui";
import { installWindowMenus, isKeyboardMenu, openWindowMenu, registerMenuProvider, useWindowMenu, WindowMenuHost } from "./menus";

afterEach(() => {
  cleanup();
  useWindowMenu.setState({ menu: null });
});

describe("context menu", () => {
  it("stays 8 px inside the right edge and focuses its first item", () => {
    Object.defineProperty(window, "innerWidth", { value: 1000, configurable: true });
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 200, height: 100, left: 0, top: 0, right: 200, bottom: 100, x: 0, y: 0, toJSON: () => ({}) });
    render(<ContextMenu x={990} y={20} items={[{ label: "One" }, { label: "Two", disabled: true }, { label: "Three" }]} onClose={() => {}} />);
    const menu = screen.getByRole("menu");
    expect(menu.style.left).toBe("792px");
    expect(document.activeElement?.textContent).toContain("One");
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toContain("Three");
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toContain("One");
  });

  it("closes first and then runs the chosen item; Escape closes", () => {
    const order: string[] = [];
    const onClose = () => order.push("close");
    render(<ContextMenu x={0} y={0} items={[{ label: "Run", run: () => order.push("run") }]} onClose={onClose} />);
    fireEvent.click(screen.getByRole("menuitem"));
    expect(order).toEqual(["close", "run"]);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(order).toEqual(["close", "run", "close"]);
  });

  it("swallows the click that ends the press which opened it; later clicks and keyboard clicks pass", () => {
    const hits: string[] = [];
    const onClose = vi.fn();
    render(
      <>
        <button type="button" onClick={(e) => hits.push(`tab ${e.detail}`)}>Tab</button>
        <ContextMenu x={0} y={0} items={[{ label: "Sleep" }]} onClose={onClose} />
      </>,
    );
    const tab = screen.getByText("Tab");
    // The right button's release under the menu comes as a plain click with no press before it.
    fireEvent.mouseUp(tab, { button: 0, detail: 1 });
    fireEvent.click(tab, { button: 0, detail: 1 });
    expect(hits).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("menu")).toBeTruthy();
    // Enter on a focused control clicks it with no click count.
    fireEvent.click(tab, { detail: 0 });
    expect(hits).toEqual(["tab 0"]);
    // A real press and click elsewhere closes the menu and reaches what it lands on.
    fireEvent.pointerDown(tab, { button: 0 });
    fireEvent.mouseDown(tab, { button: 0 });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(tab, { button: 0, detail: 1 });
    expect(hits).toEqual(["tab 0", "tab 1"]);
  });
});

describe("a question asked from a menu entry", () => {
  // The entry's question opens as the menu goes away; once answered, the keyboard goes back to
  // what opened the menu (its button, or the element right-clicked), not to nowhere.
  function Opener() {
    const menu = useContextMenu();
    const items = [{ label: "Clear cookies & site data", run: () => void confirmDialog({ title: "Clear?", message: "", confirmLabel: "Clear", danger: true }) }];
    return (
      <>
        <button type="button" onClick={(e) => menu.open(e, items)}>More</button>
        <button type="button" onContextMenu={(e) => { e.preventDefault(); menu.open(e, items); }}>Tab</button>
        {menu.node}
        <DialogHost />
      </>
    );
  }
  const cases: [string, string, (el: HTMLElement) => void, () => void][] = [
    ["its button, after Escape", "More", (el) => fireEvent.click(el), () => fireEvent.keyDown(window, { key: "Escape" })],
    ["its button, after Cancel", "More", (el) => fireEvent.click(el), () => fireEvent.click(screen.getByText("Cancel"))],
    ["the element right-clicked, after Escape", "Tab", (el) => { el.focus(); fireEvent.contextMenu(el); }, () => fireEvent.keyDown(window, { key: "Escape" })],
  ];
  it.each(cases)("gives the keyboard back to %s", (_name, opener, open, answer) => {
    resetToasts();
    render(<Opener />);
    const el = screen.getByText(opener);
    act(() => open(el));
    act(() => fireEvent.click(screen.getByRole("menuitem")));
    expect(document.activeElement?.closest("[role=dialog]")).not.toBeNull();
    act(() => answer());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(el);
    resetToasts();
  });
});

describe("window menus", () => {
  function Row() {
    const menu = useContextMenu();
    return (
      <>
        <div
          tabIndex={0}
          data-testid="row"
          onContextMenu={(e) => {
            e.preventDefault();
            menu.open(e, [{ label: isKeyboardMenu(e.nativeEvent) ? "From keys" : "From mouse" }]);
          }}
        />
        {menu.node}
      </>
    );
  }

  it("Shift+F10 opens the focused element's menu; in a text field it does nothing", () => {
    const off = installWindowMenus();
    render(
      <>
        <Row />
        <input data-testid="field" />
      </>,
    );
    screen.getByTestId("field").focus();
    fireEvent.keyDown(screen.getByTestId("field"), { key: "F10", shiftKey: true });
    expect(screen.queryByRole("menu")).toBeNull();
    screen.getByTestId("row").focus();
    fireEvent.keyDown(screen.getByTestId("row"), { key: "F10", shiftKey: true });
    expect(screen.getByRole("menuitem").textContent).toContain("From keys");
    off();
  });

  it("a provider's menu opens for any element; plain chrome gets no menu at all", () => {
    const off = installWindowMenus();
    const offProvider = registerMenuProvider((el) => (el.closest("a") ? [{ label: "Copy link" }] : null));
    render(
      <>
        <a href="https://example.com" data-testid="link">
          x
        </a>
        <div data-testid="chrome" />
        <WindowMenuHost />
      </>,
    );
    const plain = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    screen.getByTestId("chrome").dispatchEvent(plain);
    expect(plain.defaultPrevented).toBe(true);
    expect(screen.queryByRole("menu")).toBeNull();
    act(() => {
      screen.getByTestId("link").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
    });
    expect(screen.getByRole("menuitem").textContent).toContain("Copy link");
    offProvider();
    off();
  });

  // Providers are asked in registration order; the first non-empty list opens where the click was.
  it.each<[string, (() => MenuItem[] | null)[], string | null, number[]]>([
    ["an empty list lets the next provider's list win", [() => [], () => [{ label: "Second" }]], "Second", [0, 1]],
    ["no answer lets a later provider win", [() => null, () => null, () => [{ label: "Third" }]], "Third", [0, 1, 2]],
    ["a provider that throws lets the next answer", [() => { throw new Error("broken"); }, () => [{ label: "After failure" }]], "After failure", [0, 1]],
    ["the first list wins and the later providers are not asked", [() => [{ label: "First" }], () => [{ label: "Second" }]], "First", [0]],
    ["no items anywhere open nothing", [() => [], () => null], null, [0, 1]],
  ])("%s", (_name, answers, shown, askedWant) => {
    const off = installWindowMenus();
    const asked: number[] = [];
    const offs = answers.map((answer, i) => registerMenuProvider(() => (asked.push(i), answer())));
    onTestFinished(() => {
      offs.forEach((o) => o());
      off();
    });
    render(
      <>
        <div data-testid="chrome" />
        <WindowMenuHost />
      </>,
    );
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 30 });
    act(() => {
      screen.getByTestId("chrome").dispatchEvent(event);
    });
    // Plain chrome keeps no engine menu whether a list opens or not.
    expect(event.defaultPrevented).toBe(true);
    if (shown) {
      expect(screen.getByRole("menuitem").textContent).toContain(shown);
      expect(useWindowMenu.getState().menu).toMatchObject({ x: 40, y: 30 });
    } else expect(screen.queryByRole("menu")).toBeNull();
    expect(asked).toEqual(askedWant);
  });

  it("an empty list opens no window menu, also for a button that anchors it", () => {
    render(<WindowMenuHost />);
    const button = document.createElement("button");
    act(() => openWindowMenu(10, 10, [], { anchor: button }));
    expect(useWindowMenu.getState().menu).toBeNull();
    expect(screen.queryByRole("menu")).toBeNull();
    act(() => openWindowMenu(10, 10, [{ label: "One" }], { anchor: button }));
    expect(screen.getByRole("menuitem").textContent).toContain("One");
  });
});

describe("dialog", () => {
  it("Escape closes it unless onEscape keeps it; Escape with its own menu open closes only the menu", () => {
    const onClose = vi.fn();
    const { rerender } = render(
      <Dialog open title="T" onClose={onClose} onEscape={() => true}>
        <button>a</button>
      </Dialog>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    rerender(
      <Dialog open title="T" onClose={onClose}>
        <button>a</button>
        <ContextMenu x={0} y={0} items={[{ label: "m" }]} onClose={() => {}} />
      </Dialog>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    rerender(
      <Dialog open title="T" onClose={onClose}>
        <button>a</button>
      </Dialog>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("dialog").getAttribute("aria-modal")).toBe("true");
  });
});
