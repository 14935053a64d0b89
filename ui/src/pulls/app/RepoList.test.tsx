import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ListPage } from "../client";
import { normalizeViewState, type PullsViewState } from "../model";

const list = vi.fn<(...args: unknown[]) => Promise<ListPage>>();
vi.mock("../client", () => ({ pullsClient: { list: (...a: unknown[]) => list(...a) } }));

const { RepoList } = await import("./PullsApp");

const row = (n: number, title: string) => ({ key: `dev.azure.com/o/p/r#${n}`, host: "dev.azure.com", project: "o/p/r", number: n, title, state: "open" });

function Harness({ project, embedded = false }: { project: string; embedded?: boolean }) {
  const [state, setState] = useState<PullsViewState>(() =>
    normalizeViewState({ list: { host: "dev.azure.com", project, state: "open", query: "", author: "any" } }));
  return <RepoList spec={state.list!} update={(f) => setState(f)} onOpen={() => {}} embedded={embedded} />;
}

describe("a repository list", () => {
  afterEach(cleanup);
  it("filters what it loaded when the host reads no search text, and sends none", async () => {
    list.mockResolvedValue({ items: [row(12, "Twelve"), row(120, "One hundred twenty"), row(3, "Has 12 in it")], next: null, querySyntax: "none", authorFilter: "me" });
    render(<Harness project="o/p/r" />);
    await screen.findByText("Twelve");
    const box = screen.getByLabelText("Search pull requests");
    expect(box.getAttribute("placeholder")).toBe("Filter loaded");
    fireEvent.change(box, { target: { value: "#12" } });
    act(() => {
      fireEvent.keyDown(box, { key: "Enter" });
    });
    await waitFor(() => expect(document.querySelectorAll("[data-pr-row]")).toHaveLength(1));
    expect(document.querySelector("[data-pr-row]")!.getAttribute("data-pr-row")).toBe("dev.azure.com/o/p/r#12");
    // The query never reaches the host: every call went without one.
    for (const call of list.mock.calls) expect(call[3]).toBeNull();
  });

  it.each([
    ["bad: no repository o/p/missing", "no repository o/p/missing"],
    ["network: connection refused", "connection refused"],
    ["auth: sign-in expired", "sign-in expired"],
    ["something odd", "something odd"],
  ])("a failed page %s shows its message without the machine prefix", async (raw, shown) => {
    list.mockReset();
    list.mockRejectedValue(raw);
    render(<Harness project={`o/p/${raw.length}`} />);
    expect((await screen.findByRole("alert")).textContent).toBe(shown);
  });

  it("names its repository with the path decoded", async () => {
    list.mockReset();
    list.mockResolvedValue({ items: [row(1, "One")], next: null, querySyntax: "text", authorFilter: "login" });
    render(<Harness project="o/my%20project/r" />);
    expect((await screen.findByText(/^← Inbox · /)).textContent).toBe("← Inbox · o/my project/r");
  });

  it.each([
    // [where the list is, the next page's cursor, the count shown, on the project's side]
    ["on the project's side", null, "2 open", true],
    ["on the project's side", "c2", "2+ open", true],
    ["from the inbox", "c2", null, false],
  ] as const)("%s, next page %s, the count reads %s", async (_where, next, count, embedded) => {
    list.mockReset();
    list.mockResolvedValue({ items: [row(1, "One"), row(2, "Two")], next, querySyntax: "text", authorFilter: "login" });
    render(<Harness project={`o/p/count-${embedded}-${next}`} embedded={embedded} />);
    await screen.findByText("Two");
    expect(document.querySelector("[data-pulls-open-count]")?.textContent ?? null).toBe(count);
    expect(!!document.querySelector("[data-pulls-list-title]")).toBe(embedded);
  });
});
