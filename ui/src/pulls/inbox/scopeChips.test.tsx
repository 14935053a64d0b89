// The inbox column under a stored scope record this build does not know: it still shows its
// chips and sections, keeps no row for the record, presses no chip, and picking a chip replaces
// the record.
import { cleanup, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { Inbox } from "../client";
import { normalizeViewState, type RepoLink, type Scope } from "../model";
import { InboxView } from "./InboxView";
import { useInbox } from "./store";

const link: RepoLink = { root: "/one", repo: "", remote: "origin", host: "h", kind: "github", accountId: "a1", project: "o/r" };
const inbox: Inbox = {
  sections: ["needsReview", "returned", "approved", "waiting", "drafts"].map((id) => ({
    id,
    items: id === "needsReview" ? [{ key: "h/o/r#1", host: "h", project: "o/r", number: 1, title: "Fix the parser", accountId: "a1" }] : [],
    total: id === "needsReview" ? 1 : 0,
    truncated: false,
  })),
  accounts: [{ accountId: "a1" }],
  fetchedAt: 1,
} as Inbox;

let picked: Scope[] = [];
function Harness({ stored }: { stored: unknown }) {
  const [scope, setScope] = useState<Scope>(() => normalizeViewState({ scope: stored }).scope);
  return (
    <InboxView accounts={[]} links={{ "/one": [link] }} linkErrors={{}} roots={["/one"]} visible={false}
      project={() => ({ name: "one", color: "#888" })} scope={scope}
      onScope={(s) => { picked.push(s); setScope(s); }} onOpen={() => {}} onList={() => {}} />
  );
}

const pressed = () => [...document.querySelectorAll("[data-inbox-scope]")].filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.getAttribute("data-inbox-scope"));

describe("the inbox under a scope record of another build", () => {
  afterEach(() => {
    cleanup();
    picked = [];
  });

  it.each([[{ kind: "repo", repo: "api" }], [{ kind: "project" }]])("%j shows the chips, no row, and gives way to a picked chip", (stored) => {
    useInbox.setState({ inbox, inboxError: null, loading: false, lastOk: 1 });
    render(<Harness stored={stored} />);
    expect([...document.querySelectorAll("[data-inbox-scope]")].map((b) => b.getAttribute("data-inbox-scope"))).toEqual(["all", "/one", "everywhere"]);
    expect(pressed()).toEqual([]);
    expect(document.querySelectorAll("[data-pr-row]")).toHaveLength(0);
    fireEvent.click(document.querySelector('[data-inbox-scope="all"]')!);
    expect(picked).toEqual([{ kind: "all" }]);
    expect(pressed()).toEqual(["all"]);
    expect(document.querySelectorAll("[data-pr-row]")).toHaveLength(1);
  });
});
