import { afterEach, describe, expect, test } from "vitest";
import { useWorkspaces } from "../workspaces";
import type { WebAppRow } from "./api";
import { accountFor, siblingDraft } from "./InstallDialog";
import { siteOf } from "./site";
import { choiceTitle, loginChoices, separateAccount } from "./store";

const def = (id: string, name: string, webApps: string[]) => ({ id, name, color: "#000000", projects: [], webApps });
const setWorkspaces = (defs: ReturnType<typeof def>[], current: string | null) =>
  useWorkspaces.setState({ order: defs.map((d) => d.id), defs: Object.fromEntries(defs.map((d) => [d.id, d])), current, satellite: null });
afterEach(() => useWorkspaces.setState({ order: [], defs: {}, current: null, satellite: null }));

const row = (id: string, over: Partial<WebAppRow> = {}): WebAppRow => ({
  id,
  name: "Mail",
  label: over.account ? `Mail · ${over.account}` : "Mail",
  startUrl: "https://mail.example.com/",
  scope: "https://mail.example.com/",
  tab: null,
  session: { kind: "own" },
  ...over,
});
const profiles = [
  { id: "default", name: "Default", color: "#4f8cff" },
  { id: "p2", name: "Work", color: "#22aa55" },
];

describe("the registrable site of a host", () => {
  test.each([
    ["mail.example.com", "example.com"],
    ["a.b.example.co.uk", "example.co.uk"],
    ["WWW.Example.COM.", "example.com"],
    ["me.github.io", "me.github.io"],
    ["docs.me.github.io", "me.github.io"],
    ["x.school.sch.uk", "x.school.sch.uk"],
    ["a.x.school.sch.uk", "x.school.sch.uk"],
    ["example.com", "example.com"],
    ["127.0.0.1", "127.0.0.1"],
    ["host.example.com:8080", "host.example.com:8080"],
  ])("%s → %s", (host, site) => expect(siteOf(host)).toBe(site));
});

describe("the login step's offers", () => {
  test("apps already in the workspace are told apart from those it can take, with who uses them", () => {
    setWorkspaces([def("a", "Work", ["w1"]), def("b", "Home", ["w2"]), def("c", "Side", ["w2"])], "a");
    const apps = [row("w1", { account: "Work" }), row("w2", { account: "Home" }), row("w3", { account: "Old" })];
    const { here, offered } = loginChoices(apps, "a");
    expect(here.map((a) => a.id)).toEqual(["w1"]);
    expect(offered.map((c) => [c.app.id, c.workspaces])).toEqual([["w2", ["b", "c"]], ["w3", []]]);
    expect(offered.map(choiceTitle)).toEqual(["Use the login from Home and Side", "Use the saved login Old"]);
  });

  test.each([
    { accounts: [null], want: "Work" },
    { accounts: ["work"], want: "Work 2" },
    { accounts: ["Work", "Work 2"], want: "Work 3" },
  ])("a separate login in “Work” beside $accounts is labelled $want", ({ accounts, want }) => {
    setWorkspaces([def("a", "Work", [])], "a");
    expect(separateAccount("a", accounts.map((a, i) => row(`w${i}`, { account: a })))).toBe(want);
  });

  test("no workspace, no label", () => expect(separateAccount(null, [])).toBe(""));
});

describe("another account of an installed app", () => {
  test.each([
    { what: "an own app, two profiles: the first free profile", app: row("w1"), others: [], profiles, session: { kind: "profile", id: "default" }, account: "Default" },
    { what: "one profile only: an own environment", app: row("w1"), others: [], profiles: profiles.slice(0, 1), session: { kind: "own" }, account: "" },
    { what: "on a profile, another free: that one", app: row("w1", { session: { kind: "profile", id: "default" } }), others: [], profiles, session: { kind: "profile", id: "p2" }, account: "Work" },
    {
      what: "on a profile, every profile used: an own environment",
      app: row("w1", { session: { kind: "profile", id: "default" } }),
      others: [row("w2", { session: { kind: "profile", id: "p2" } })],
      profiles,
      session: { kind: "own" },
      account: "",
    },
  ])("$what", ({ app, others, profiles: known, session, account }) => {
    const d = siblingDraft(app, known, [app, ...others]);
    expect(d.session).toEqual(session);
    expect(d.account).toBe(account);
    expect([d.name, d.startUrl, d.copyFrom, d.cand]).toEqual(["Mail", app.startUrl, null, undefined]);
  });
});

describe("the account label follows the chosen sign-in", () => {
  test.each([
    { account: "", session: { kind: "profile", id: "p2" }, want: "Work" },
    { account: "Default", session: { kind: "profile", id: "p2" }, want: "Work" },
    { account: " Work ", session: { kind: "own" }, want: "" },
    { account: "Client A", session: { kind: "profile", id: "p2" }, want: "Client A" },
  ] as const)("“$account” → “$want”", ({ account, session, want }) => expect(accountFor(account, session, profiles)).toBe(want));
});
