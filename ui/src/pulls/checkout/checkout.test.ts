import { expect, test } from "vitest";
import { branchBlocked, checkoutError } from "./CheckoutSheet";

test.each([
  [{ busy: "rebase", dirty: 3 }, "A rebase is in progress in this repository"],
  [{ busy: null, dirty: 1 }, "1 changed file. Commit or stash them first"],
  [{ busy: null, dirty: 3 }, "3 changed files. Commit or stash them first"],
  [{ busy: null, dirty: 0 }, null],
])("branchBlocked(%o)", (info, want) => expect(branchBlocked(info)).toBe(want));

test("a refusal shows without its kind and reason prefixes", () => {
  expect(checkoutError(new Error("bad:exists: Branch x already exists. Choose another name."))).toBe("Branch x already exists. Choose another name.");
  expect(checkoutError("bad:no free folder next to the repository")).toBe("no free folder next to the repository");
});
