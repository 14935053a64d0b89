import { describe, expect, it } from "vitest";
import { permissionWords } from "./background";

describe("the permission question", () => {
  const ask = { tab: "bt1", origin: "https://maps.test", top: null, kind: "geolocation" };

  it("names the site, what it asks for and where the choice is kept, and always ends on the reload", () => {
    const cases: [Parameters<typeof permissionWords>, { title: string; message: string }][] = [
      [
        [{ ...ask, session: { kind: "profile", id: "default" } }, "Default"],
        {
          title: "Allow maps.test to use your location?",
          message: "In the browser session “Default”. kivo remembers your choice for maps.test in this session (Settings › Browser & links lists and resets it). Allowing reloads the page.",
        },
      ],
      [
        [{ ...ask, kind: "local-fonts", top: "https://news.test", session: { kind: "app", id: "mail" } }, "Mail"],
        {
          title: "Allow news.test and maps.test embedded in it to use your installed fonts?",
          message:
            "The page news.test embeds maps.test; allowing lets both use it. In your web app “Mail”. kivo remembers your choice for maps.test in this app (Settings › Web apps lists and resets it). Allowing reloads the page.",
        },
      ],
      [[{ ...ask, kind: "pointer-lock" }, "Work"], { title: "Allow maps.test to use pointer-lock?", message: "In the browser session “Work”. kivo remembers your choice for maps.test in this session (Settings › Browser & links lists and resets it). Allowing reloads the page." }],
    ];
    for (const [args, words] of cases) expect(permissionWords(...args)).toEqual(words);
  });
});
