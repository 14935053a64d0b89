import { describe, expect, it } from "vitest";
import { answerOffer, countDay, defaultStatusTexts, localDay, offerDue, offerOf, startOfferClock, type DefaultOffer } from "./defaultOffer";

describe("the default-browser offer", () => {
  it("becomes due on the third further day of use", () => {
    // Started on a Monday, used Monday to Thursday.
    let offer: DefaultOffer | null = startOfferClock(null, "2026-03-02");
    const due: boolean[] = [];
    for (const day of ["2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05"]) {
      offer = countDay(offer, day) ?? offer;
      due.push(offerDue(offer));
    }
    expect(due).toEqual([false, false, false, true]);
    expect(offer).toEqual({ state: "waiting", since: "2026-03-02", days: ["2026-03-03", "2026-03-04", "2026-03-05"] });
  });

  it("counts a day once and never more than three", () => {
    const offer: DefaultOffer = { state: "waiting", since: "2026-03-02", days: ["2026-03-03"] };
    expect(countDay(offer, "2026-03-03")).toBe(null);
    expect(countDay(offer, "2026-03-02")).toBe(null);
    expect(countDay({ ...offer, days: ["2026-03-03", "2026-03-04", "2026-03-05"] }, "2026-03-06")).toBe(null);
    expect(countDay({ ...offer, state: "shown" }, "2026-03-06")).toBe(null);
    expect(countDay(null, "2026-03-06")).toBe(null);
  });

  it("is answered once: never stays never, anything else is shown and not due again", () => {
    const due: DefaultOffer = { state: "waiting", since: "2026-03-02", days: ["2026-03-03", "2026-03-04", "2026-03-05"] };
    const cases: [("made" | "later" | "never"), string][] = [["made", "shown"], ["later", "shown"], ["never", "never"]];
    for (const [answer, state] of cases) {
      const after = answerOffer(due, answer, "2026-03-05");
      expect(after, answer).toEqual({ ...due, state });
      expect(offerDue(after)).toBe(false);
      // A clock started again later keeps the answer.
      expect(startOfferClock(after, "2026-04-01")).toEqual(after);
    }
    expect(answerOffer(null, "later", "2026-03-05")).toEqual({ state: "shown", since: "2026-03-05", days: [] });
  });

  it("reads only a well-formed stored offer", () => {
    expect(offerOf(undefined)).toBe(null);
    expect(offerOf({ defaultOffer: { state: "odd" } })).toBe(null);
    expect(offerOf({ defaultOffer: { state: "waiting", since: 3, days: ["2026-03-03", "x", 4] } })).toEqual({ state: "waiting", since: "", days: ["2026-03-03"] });
    expect(localDay(new Date(2026, 0, 9))).toBe("2026-01-09");
  });

  it("says where links from other apps open, by the status", () => {
    const cases: [Parameters<typeof defaultStatusTexts>[0], string, string][] = [
      [{ supported: true, isDefault: true, current: "kivo" }, "kivo is your default browser",
        "Links from other apps — mail, chat, documents — open in a kivo Browser tab, in the shown workspace's profile (or its running web app)."],
      [{ supported: false, isDefault: false, current: null, reason: "Not here." }, "Default browser", "Not here."],
      [{ supported: true, isDefault: false, current: "Firefox" }, "Default browser",
        "Now: Firefox. Make kivo the default and links from other apps open in kivo, in your workspace's profile. Your system asks you to confirm."],
      [null, "Default browser",
        "Now: another browser. Make kivo the default and links from other apps open in kivo, in your workspace's profile. Your system asks you to confirm."],
    ];
    for (const [status, title, hint] of cases) expect(defaultStatusTexts(status)).toEqual({ title, hint });
  });
});
