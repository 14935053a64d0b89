import { beforeAll, describe, expect, it } from "vitest";
import { DEVOPS_EVENT } from "./relay";
import { installDevWorld, routeFor, routeResponse } from "./devworld";

const setRoutes = (routes: unknown[]) =>
  document.dispatchEvent(new CustomEvent(DEVOPS_EVENT, { detail: JSON.stringify({ op: "routes", args: { routes } }) }));

describe("request routes in the page's world", () => {
  beforeAll(() => installDevWorld((r) => r));

  it("takes the last matching route with uses left, by method and by pattern kind", () => {
    setRoutes([
      { id: 1, url: "/items", action: "fulfill" },
      { id: 2, url: "*/api/*", action: "fulfill", times: 1 },
      { id: 3, url: "/\\/v\\d+\\//", action: "block", method: "POST" },
    ]);
    const cases: [string, string, number | null][] = [
      ["GET", "http://h/api/a", 2],
      // Its one use is taken: the next request goes on to the network.
      ["GET", "http://h/api/a", null],
      ["GET", "http://h/shop/items?x", 1],
      ["post", "http://h/v2/x", 3],
      ["GET", "http://h/v2/x", null],
      ["GET", "http://h/other", null],
    ];
    for (const [method, url, want] of cases) expect(routeFor(method, url)?.id ?? null, `${method} ${url}`).toBe(want);
  });

  it.each([
    [204, null],
    [205, null],
    [304, null],
    [200, "answer"],
    [undefined, "answer"],
    [418, "answer"],
  ])("a route of status %s answers with body %s", async (status, body) => {
    const res = routeResponse({ id: 7, url: "*", action: "fulfill", status, body: "answer", headers: { "x-one": "1" } });
    expect(res.status).toBe(status ?? 200);
    expect(res.statusText).toBe("route 7");
    expect(res.headers.get("x-one")).toBe("1");
    expect(body === null ? res.body : await res.text()).toBe(body);
  });
});
