import { cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

vi.mock("../../native", () => ({
  inDesktopShell: true,
  backend: {},
  loadShellEvents: () => Promise.resolve({ listen: () => () => undefined }),
  invokeCommand: () => Promise.resolve(null),
}));

import { usePulls } from "../store";
import { RateBanner } from "./Banners";
import { clockTime } from "./rate";

afterEach(cleanup);
beforeEach(() => usePulls.setState({ rateUntil: {} }));

describe("the rate-limit line", () => {
  const soon = Date.now() + 10 * 60_000;
  const later = Date.now() + 30 * 60_000;
  test.each([
    // [what the window holds for the account, the reset the refusal named, the line]
    ["nothing held, no refusal", undefined, undefined, null],
    ["the account held", soon, undefined, soon],
    ["a first read refused, the account unknown", undefined, soon, soon],
    ["both: the later holds", later, soon, later],
    ["a reset already past", undefined, Date.now() - 1000, null],
  ])("%s", (_name, held, resetAt, shown) => {
    if (held !== undefined) usePulls.setState({ rateUntil: { acc: held } });
    const { container } = render(<RateBanner accountId={held !== undefined ? "acc" : null} resetAt={resetAt} />);
    const line = container.querySelector("[data-pr-rate-banner]")?.textContent ?? null;
    expect(line).toBe(shown === null ? null : `Rate limit · resumes ${clockTime(shown)}`);
  });
});
