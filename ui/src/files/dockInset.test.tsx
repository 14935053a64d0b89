import { act, cleanup, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { useDockInset } from "./dockInset";

let left = 0;

function Probe() {
  const ref = useRef<HTMLDivElement>(null);
  const inset = useDockInset(ref);
  return (
    <div
      ref={(el) => {
        ref.current = el;
        if (el) el.getBoundingClientRect = () => ({ left, right: left + 300, top: 0, bottom: 200, width: 300, height: 200, x: left, y: 0, toJSON: () => ({}) });
      }}
      data-testid="probe"
      data-inset={inset}
    />
  );
}

afterEach(() => {
  cleanup();
  document.documentElement.style.removeProperty("--dock-inset");
});

describe("the dock inset over an element", () => {
  it.each([
    // [--dock-inset, element's left edge, inset]
    ["64px", 10.4, 54],
    ["64px", 10.6, 53],
    ["72px", 0, 72],
    ["64px", 80, 0],
    ["", 20.5, 44],
    ["0px", 0, 64],
    ["-5px", 3.2, 61],
  ])("--dock-inset %j with the element at %d px gives %d px", (dock, at, expected) => {
    if (dock) document.documentElement.style.setProperty("--dock-inset", dock);
    left = at;
    const { getByTestId } = render(<Probe />);
    expect(getByTestId("probe").getAttribute("data-inset")).toBe(String(expected));
  });

  it("is measured again when the window is resized", () => {
    left = 0;
    const { getByTestId } = render(<Probe />);
    expect(getByTestId("probe").getAttribute("data-inset")).toBe("64");
    left = 30.2;
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(getByTestId("probe").getAttribute("data-inset")).toBe("34");
  });
});
