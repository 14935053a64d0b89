import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { READING_CHIP_DELAY_MS, ReadingFilesChip } from "./ReadingFiles";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the reading files chip", () => {
  it("appears only once reading takes a moment", () => {
    vi.useFakeTimers();
    render(<ReadingFilesChip name="atlas" />);
    expect(screen.queryByRole("status")).toBeNull();
    act(() => vi.advanceTimersByTime(READING_CHIP_DELAY_MS - 10));
    expect(screen.queryByRole("status")).toBeNull();
    act(() => vi.advanceTimersByTime(20));
    expect(screen.getByRole("status").textContent).toBe("Reading files of atlas…");
  });
});
