import { describe, expect, it, vi } from "vitest";

vi.mock("../client", () => ({ pullsClient: { webUrl: vi.fn(async (key: string) => `https://built/${key}`) } }));

const { webAddress } = await import("./PullsApp");
type Detail = Parameters<typeof webAddress>[0];
const pr = (key: string, url: string) => ({ key, url }) as Detail;

describe("webAddress", () => {
  it.each([
    ["the pull request's own page on its host", pr("github.com/o/r#7", "https://github.com/o/r/pull/7"), "https://github.com/o/r/pull/7"],
    ["a page on another host is not trusted", pr("github.com/o/r#7", "https://evil.test/o/r/pull/7"), "https://built/github.com/o/r#7"],
    ["a script address is not trusted", pr("github.com/o/r#7", "javascript:alert(1)"), "https://built/github.com/o/r#7"],
    ["no address at all", pr("h:8080/o/r#1", ""), "https://built/h:8080/o/r#1"],
  ])("%s", async (_name, detail, want) => expect(await webAddress(detail)).toBe(want));
});
