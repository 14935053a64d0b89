import { describe, expect, it } from "vitest";
import { checkGitOp, describeValue, OP_FIELDS } from "./opCheck";

const ALL =
  "`stage`, `unstage`, `discard`, `commit`, `checkout`, `checkoutTrack`, `branchCreate`, `branchRename`, `branchDelete`, " +
  "`branchSetUpstream`, `remoteBranchDelete`, `merge`, `rebase`, `abort`, `continue`, `reset`, `undoCommit`, `remoteAdd`, " +
  "`remoteSetUrl`, `remoteRename`, `remoteRemove`, `fetch`, `pull`, `push`, `stashPush`, `stashApply`, `stashPop`, " +
  "`stashDrop`, `tagCreate`, `tagDelete`, `tagPush`, `tagDeleteRemote`, `cherryPick`, `revert`";

describe("the operation table", () => {
  it("holds the 34 operations in their declared order", () => {
    expect(Object.keys(OP_FIELDS).map((k) => `\`${k}\``).join(", ")).toBe(ALL);
  });

  it.each<[unknown, string | null]>([
    [{ paths: [], op: "stage" }, null],
    [{ op: "Stage" }, `unknown variant \`Stage\`, expected one of ${ALL}`],
    [{ op: "stage" }, "missing field `paths`"],
    [{ op: "stage", paths: null }, "invalid type: null, expected a sequence"],
    [{ op: "stage", paths: ["a", 1] }, "invalid type: integer `1`, expected a string"],
    [{ op: "discard" }, null],
    [{ op: "stashPush" }, null],
    [{ op: "push" }, null],
    [{ op: "push", force: null }, "invalid type: null, expected a boolean"],
    [{ op: "push", Force: true }, "unknown field `Force`, expected one of `remote`, `branch`, `setUpstream`, `force`"],
    [{ op: "fetch", remote: null }, null],
    [{ op: "branchSetUpstream", name: "x", upstream: null }, null],
    [{ op: "commit", message: "" }, null],
    [{ op: "stashDrop", index: -1 }, "invalid value: integer `-1`, expected u32"],
    [{ op: "stashDrop", index: 4294967296 }, "invalid value: integer `4294967296`, expected u32"],
    [{ op: "stashDrop", index: 1.5 }, "invalid type: floating point `1.5`, expected u32"],
    [{ op: "stashDrop", index: 1e300 }, "invalid type: floating point `1e+300`, expected u32"],
    [{ op: "stashDrop", index: 2 ** 64 }, "invalid type: floating point `1.8446744073709552e+19`, expected u32"],
    [{ op: "stashDrop", index: 2 ** 64 - 2048 }, "invalid value: integer `18446744073709550000`, expected u32"],
    [{ op: "stage", paths: [1e21] }, "invalid type: floating point `1e+21`, expected a string"],
    [{ op: "stashDrop", index: "0" }, 'invalid type: string "0", expected u32'],
    [{ op: "stashDrop", index: 0 }, null],
    [{ op: "reset", target: "HEAD" }, "missing field `mode`"],
    [{ op: "reset", target: "HEAD", mode: "HARD" }, "unknown variant `HARD`, expected one of `soft`, `mixed`, `hard`"],
    [{ op: "reset", target: "HEAD", mode: "keep" }, "unknown variant `keep`, expected one of `soft`, `mixed`, `hard`"],
    [{ op: "reset", target: "HEAD", mode: { hard: null } }, null],
    [{ op: "reset", target: "HEAD", mode: {} }, "invalid value: map, expected map with a single key"],
    [{ op: "reset", target: "HEAD", mode: 1 }, "invalid type: integer `1`, expected string or map"],
    [{ op: "merge", target: "x", x: 1 }, "unknown field `x`, expected `target` or `noFf`"],
    [{ op: "commit", bogus: 1 }, "unknown field `bogus`, expected one of `message`, `amend`, `all`"],
    [{ op: "remoteRemove", name: "o", url: "u" }, "unknown field `url`, expected `name`"],
    [{ op: "checkoutTrack", remoteBranch: "origin/x", name: "x", y: 1 }, "unknown field `y`, expected `remoteBranch` or `name`"],
    [{ op: "remoteAdd" }, "missing field `name`"],
    // Keys are visited in byte order: the first offence wins, missing fields come last.
    [{ op: "commit", amend: 1, zzz: 1 }, "invalid type: integer `1`, expected a boolean"],
    [{ op: "commit", aaa: 1, amend: "x" }, "unknown field `aaa`, expected one of `message`, `amend`, `all`"],
    [{ op: "commit", Zed: 1, amend: "x" }, "unknown field `Zed`, expected one of `message`, `amend`, `all`"],
    [{ op: "commit", amend: true }, "missing field `message`"],
    // A bad name is reported before anything about the other keys.
    [{ aaa: 1, op: "nope" }, `unknown variant \`nope\`, expected one of ${ALL}`],
    [{ op: 3 }, "invalid type: integer `3`, expected variant identifier"],
    [{}, "missing field `op`"],
    [{ constructor: 1 }, "missing field `op`"],
    [{ op: "constructor" }, `unknown variant \`constructor\`, expected one of ${ALL}`],
    ["stage", 'invalid type: string "stage", expected internally tagged enum GitOp'],
    [null, "invalid type: null, expected internally tagged enum GitOp"],
    [["stage", []], "invalid type: sequence, expected internally tagged enum GitOp"],
  ])("%j → %s", (value, refusal) => {
    expect(checkGitOp(value)).toBe(refusal);
  });

  it.each<[unknown, string]>([
    [null, "null"],
    [true, "boolean `true`"],
    [false, "boolean `false`"],
    [7, "integer `7`"],
    [0.25, "floating point `0.25`"],
    // Whole numbers as the back end reads them once sent: digits that fit 64 bits are an
    // integer, anything wider is floating point in its shortest form.
    [-1, "integer `-1`"],
    [-0, "integer `0`"],
    [2 ** 64 - 2048, "integer `18446744073709550000`"],
    [2 ** 64, "floating point `1.8446744073709552e+19`"],
    [-(2 ** 63) + 1024, "integer `-9223372036854775000`"],
    [-(2 ** 63), "floating point `-9.223372036854776e+18`"],
    [1e20, "floating point `1e+20`"],
    [1e21, "floating point `1e+21`"],
    [1e300, "floating point `1e+300`"],
    [-1.5e300, "floating point `-1.5e+300`"],
    // Fractions: plain while the point is within 15 places, else with a two-digit exponent.
    [1234567890123.5, "floating point `1234567890123.5`"],
    [1234567890123456.5, "floating point `1.2345678901234565e+15`"],
    [0.0001, "floating point `0.0001`"],
    [0.00001, "floating point `1e-05`"],
    [1e-7, "floating point `1e-07`"],
    [5e-324, "floating point `5e-324`"],
    [Number.NaN, "null"],
    ['say "hi"\\\n\t\u0001', 'string "say \\"hi\\"\\\\\\n\\t\\u{1}"'],
    [[], "sequence"],
    [{}, "map"],
  ])("describes %j as %s", (value, text) => {
    expect(describeValue(value)).toBe(text);
  });
});
