import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { provide } from "../slots/table";
import { Dialog } from "./Dialog";
import { DialogLayer } from "./dialogLayer";

afterEach(() => cleanup());

function Asked({ note }: { note: string }) {
  return (
    <Dialog open onClose={() => {}} title="New workspace">
      <input aria-label="Name" defaultValue="" />
      <span>{note}</span>
    </Dialog>
  );
}

describe("a dialog keeps the form it opened in", () => {
  // The keyboard may move between the opening and a later render (a slow answer arriving,
  // the menu that asked for it handing the keyboard back): the frame stays as it was.
  const cases: [string, boolean, boolean, string][] = [
    ["opened taking the keyboard", true, false, "dialog"],
    ["opened as a passive card", false, true, "alertdialog"],
  ];
  it.each(cases)("%s", (_name, first, later, role) => {
    let answer = first;
    const off = provide("dialogFocusProbe", () => answer);
    try {
      const { rerender } = render(<Asked note="loading" />);
      const field = document.querySelector("input")!;
      field.value = "Elsewhere";
      answer = later;
      rerender(<Asked note="loaded" />);
      expect(document.querySelector(`[role=${role}]`)).not.toBeNull();
      expect(document.querySelector("input")).toBe(field);
      expect(field.isConnected).toBe(true);
      expect(field.value).toBe("Elsewhere");
    } finally {
      off();
    }
  });
});

describe("where a modal is drawn", () => {
  // A stage view is placed by a transform, the frame of any fixed layer inside it: a modal
  // opened there is drawn in the page's body, so it is not cut to the view's box.
  it.each([
    ["in a stage view: in the page's body", true, false],
    ["anywhere else: where it was opened", false, true],
  ])("%s", (_name, lift, inside) => {
    const { container } = render(
      <DialogLayer.Provider value={{ lift }}>
        <div data-view="">
          <Dialog open onClose={() => {}} title="Check out locally"><p>body</p></Dialog>
        </div>
      </DialogLayer.Provider>,
    );
    const dialog = document.querySelector("[role=dialog]")!;
    expect(dialog).not.toBeNull();
    expect(container.querySelector("[data-view]")!.contains(dialog)).toBe(inside);
  });
});

describe("closing a dialog gives the keyboard back to what held it", () => {
  // A field marked autoFocus takes the keyboard while the dialog is committed, before the
  // frame looks at who held it: that must not hide the opener.
  it.each([
    ["a field marked autoFocus", true],
    ["the frame's own first field", false],
  ])("with %s", (_name, auto) => {
    const off = provide("dialogFocusProbe", () => true);
    try {
      const opener = document.createElement("button");
      opener.textContent = "Bookmark manager";
      document.body.appendChild(opener);
      opener.focus();
      const frame = (open: boolean) => (
        <Dialog open={open} onClose={() => {}} title="Bookmarks">
          <input aria-label="Search" autoFocus={auto} />
        </Dialog>
      );
      const { rerender } = render(frame(true));
      expect(document.activeElement?.getAttribute("aria-label")).toBe("Search");
      rerender(frame(false));
      expect(document.activeElement).toBe(opener);
      opener.remove();
    } finally {
      off();
    }
  });
});

describe("where the keyboard lands as a dialog opens", () => {
  // A body with nothing to focus yet (a sheet still loading) and a footer whose last button
  // is disabled: the dialog itself takes the keyboard, never the control behind the backdrop.
  it.each([
    ["a field of the body", <input key="f" aria-label="Name" />, false, "Name"],
    ["the footer's last button", <p key="p">Loading</p>, false, "Check out"],
    ["the dialog itself when that button is disabled", <p key="p">Loading</p>, true, "Check out locally"],
  ])("%s", (_name, body, disabled, landed) => {
    const off = provide("dialogFocusProbe", () => true);
    const behind = document.createElement("button");
    document.body.append(behind);
    behind.focus();
    try {
      render(
        <Dialog open onClose={() => {}} title="Check out locally"
          footer={<><button type="button">Cancel</button><button type="button" disabled={disabled}>Check out</button></>}>
          {body}
        </Dialog>,
      );
      const a = document.activeElement as HTMLElement;
      const name = a.getAttribute("aria-label") ?? (a.getAttribute("role") === "dialog" ? document.getElementById(a.getAttribute("aria-labelledby")!)?.textContent : a.textContent);
      expect(name).toBe(landed);
    } finally {
      off();
      behind.remove();
    }
  });
});

describe("the keyboard after a dialog", () => {
  // A danger question gives its Cancel the keyboard as it is drawn, before the dialog's own
  // effects run: the keyboard still goes back to the button that asked it.
  it("returns to what had it before, also when a button of the dialog took it as it was drawn", () => {
    const off = provide("dialogFocusProbe", () => true);
    const asker = document.createElement("button");
    asker.textContent = "Delete";
    document.body.append(asker);
    asker.focus();
    try {
      const { unmount } = render(
        <Dialog open onClose={() => {}} title="Delete this comment?"
          footer={<><button type="button" autoFocus>Cancel</button><button type="button">Delete</button></>}>
          <p>It is deleted on the code host.</p>
        </Dialog>,
      );
      expect(document.activeElement?.textContent).toBe("Cancel");
      unmount();
      expect(document.activeElement).toBe(asker);
    } finally {
      off();
      asker.remove();
    }
  });
});

describe("the keyboard's round in a modal with a notice up", () => {
  // The round holds the dialog's own controls only; a notice above it (which the pointer may
  // have pressed) counts as outside. X sends Shift+Tab as ISO_Left_Tab, which the page sees as
  // the key "Unidentified" on the Tab key.
  const tab = (shift: boolean, key = "Tab") =>
    window.dispatchEvent(new KeyboardEvent("keydown", { key, code: "Tab", shiftKey: shift, bubbles: true, cancelable: true }));
  const label = () => (document.activeElement as HTMLElement | null)?.textContent;
  it.each([
    ["Tab from the dialog's last control goes to its first", "Done", false, "Tab", "Search"],
    ["Tab in the middle goes to the next control", "Search", false, "Tab", "Done"],
    ["Shift+Tab from the dialog's first control goes to its last", "Search", true, "Unidentified", "Done"],
    ["Tab from the notice goes to the dialog's first control", "Undo", false, "Tab", "Search"],
    ["Shift+Tab from the notice goes to the dialog's last control", "Dismiss", true, "Unidentified", "Done"],
  ])("%s", (_name, from, shift, key, landed) => {
    const off = provide("dialogFocusProbe", () => true);
    const notices = document.createElement("div");
    notices.setAttribute("data-toasts", "");
    notices.innerHTML = '<div><button type="button">Undo</button><button type="button">Dismiss</button></div>';
    document.body.append(notices);
    try {
      render(
        <Dialog open onClose={() => {}} title="Bookmarks" footer={<button type="button">Done</button>}>
          <button type="button">Search</button>
        </Dialog>,
      );
      [...document.querySelectorAll("button")].find((b) => b.textContent === from)!.focus();
      tab(shift, key);
      expect(label()).toBe(landed);
    } finally {
      off();
      notices.remove();
    }
  });

  it("Escape on the notice is the notice's: the dialog stays open", () => {
    const off = provide("dialogFocusProbe", () => true);
    const notices = document.createElement("div");
    notices.setAttribute("data-toasts", "");
    notices.innerHTML = '<button type="button">Undo</button>';
    document.body.append(notices);
    let closed = 0;
    let reached = 0;
    const later = () => reached++;
    notices.addEventListener("keydown", later);
    try {
      render(<Dialog open onClose={() => closed++} title="History"><input aria-label="Search history" /></Dialog>);
      notices.querySelector("button")!.focus();
      notices.querySelector("button")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
      expect(closed).toBe(0);
      expect(reached).toBe(1);
    } finally {
      off();
      notices.remove();
    }
  });
});

describe("a question card gives the keyboard back", () => {
  // The card does not take the keyboard: the user may work on elsewhere and enter it later.
  it("to the element that had it just before the user moved into the card", () => {
    const [a, b] = ["First", "Second"].map((label) => {
      const input = document.createElement("input");
      input.setAttribute("aria-label", label);
      document.body.append(input);
      return input;
    });
    a!.focus();
    try {
      const card = (open: boolean) => (
        <Dialog open={open} takeFocus={false} onClose={() => {}} title="Agent asks"
          footer={<button type="button">Cancel</button>}>
          <p>Go on?</p>
        </Dialog>
      );
      const { rerender } = render(card(true));
      expect(document.activeElement).toBe(a);
      b!.focus();
      document.querySelector<HTMLButtonElement>("[data-question-card] button")!.focus();
      rerender(card(false));
      expect(document.activeElement).toBe(b);
    } finally {
      a!.remove();
      b!.remove();
    }
  });
});
