import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ZoomBar } from "./BoardsApp";

afterEach(cleanup);

describe("the zoom bar's buttons name their keys", () => {
  it.each([
    ["Zoom out", "Zoom out (Ctrl+−)"],
    ["Zoom in", "Zoom in (Ctrl++)"],
    ["Zoom to fit", "Zoom to fit (Shift+1)"],
  ])("%s", (label, title) => {
    render(<ZoomBar paneId="p1" />);
    expect(screen.getByRole("button", { name: label }).getAttribute("title")).toBe(title);
  });
});
