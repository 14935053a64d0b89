// The boards' link to the back end's secret-store check: the command answers, per path, why it
// is a secret store or null, and the boards keep such files out of what agents read.
import { describe, expect, it, vi } from "vitest";

const asked: unknown[][] = [];
vi.mock("../native", async (importOriginal) => {
  const real = await importOriginal<typeof import("../native")>();
  return {
    ...real,
    backend: {
      ...real.backend,
      secretStores: async (paths: string[], deep: unknown) => {
        asked.push([paths, deep]);
        return ["/p/.docker/config.json: the Docker credentials (.docker/config.json)", null, "", true];
      },
    },
  };
});

import { boardsEnv, resetBoardsEnv } from "./env";

describe("secret stores as the boards see them", () => {
  it("takes a reason given as a secret store and nothing else", async () => {
    resetBoardsEnv();
    const flags = await boardsEnv.files.secretStores(["/p/.docker/config.json", "/p/a.md", "/p/b.md", "/p/c.md"]);
    expect(flags).toEqual([true, false, false, true]);
    // No folder is looked into deeply.
    expect(asked).toEqual([[["/p/.docker/config.json", "/p/a.md", "/p/b.md", "/p/c.md"], []]]);
  });
});
