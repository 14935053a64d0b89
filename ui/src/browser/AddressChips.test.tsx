import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { AddressChips } from "./AddressChips";
import { createPreviewApi, setBrowserApi } from "./api";
import { resetToasts, useUi } from "../shell/stores/ui";

afterEach(() => {
  cleanup();
  setBrowserApi(null);
  resetToasts();
});

describe("a chip of the address box that goes away with what it ended", () => {
  // The chip leaves with the emulation or the device frame it ends: the keyboard it held moves
  // to the address field, so the view's keys still reach the Browser.
  const cases: [string, string, Record<string, unknown> | null, string | null][] = [
    ["the emulation chip", "[data-browser-emulation-chip]", { colorScheme: "dark" }, null],
    ["the device chip", "[data-browser-device-chip]", null, "iphone-15"],
  ];
  it.each(cases)("%s hands the keyboard to the address field", (_name, css, emulation, device) => {
    const address = document.createElement("input");
    document.body.append(address);
    const chips = (e: Record<string, unknown> | null, d: string | null) => (
      <AddressChips tab="bt0000000000000a" emulation={e} device={d} onDeviceReset={() => {}} keysTo={() => address} />
    );
    const { rerender } = render(chips(emulation, device));
    const chip = document.querySelector<HTMLElement>(css)!;
    expect(chip).not.toBeNull();
    chip.focus();
    rerender(chips(null, null));
    expect(document.querySelector(css)).toBeNull();
    expect(document.activeElement).toBe(address);
    address.remove();
  });

  it("leaves the keyboard where it is when the chip did not hold it", () => {
    const address = document.createElement("input");
    const other = document.createElement("button");
    document.body.append(address, other);
    const { rerender } = render(<AddressChips tab="bt0000000000000a" emulation={{ offline: true }} device={null} onDeviceReset={() => {}} keysTo={() => address} />);
    other.focus();
    rerender(<AddressChips tab="bt0000000000000a" emulation={null} device={null} onDeviceReset={() => {}} keysTo={() => address} />);
    expect(document.activeElement).toBe(other);
    address.remove();
    other.remove();
  });
});

describe("the emulation chip", () => {
  it("says which command failed, then the back end's own words", async () => {
    const api = createPreviewApi();
    api.endEmulation = async () => {
      throw new Error("no such tab");
    };
    setBrowserApi(api);
    render(<AddressChips tab="bt0000000000000a" emulation={{ offline: true }} device={null} onDeviceReset={() => {}} keysTo={() => null} />);
    fireEvent.click(document.querySelector<HTMLElement>("[data-browser-emulation-chip]")!);
    await act(async () => {});
    const last = useUi.getState().toasts.at(-1);
    expect(last?.message).toBe("Couldn't end the emulation: no such tab");
    expect(last?.kind).toBe("error");
  });
});
