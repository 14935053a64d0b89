// Bundles the scripts that go into browser tabs (never into the interface) into one
// self-contained file each under dist-pages/: the page helper and the frame script, which
// run in the tab's own script world, the agent page script the host puts into the helper,
// and the page-world scripts.
import { build } from "vite";
import { readFile, writeFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const entries = {
  helper: "src/pagehelper/helper.ts",
  agentcode: "src/pagehelper/agentcode.ts",
  frames: "src/pagehelper/frames.ts",
  pageworld: "src/pagehelper/pageworld.ts",
  pwguard: "src/pagehelper/pwguard.js",
  webapp: "src/pagehelper/webapp.ts",
  webapppage: "src/pagehelper/webappPage.ts",
};

for (const [name, entry] of Object.entries(entries)) {
  await build({
    root,
    configFile: false,
    logLevel: "warn",
    build: {
      outDir: "dist-pages",
      emptyOutDir: false,
      target: "es2022",
      // The guard counts its own stack frames: it is bundled as written, never inlined.
      minify: name !== "pwguard",
      copyPublicDir: false,
      lib: { entry, formats: ["iife"], name: `__kivo_${name}`, fileName: () => `${name}.js` },
    },
  });
}

// The helper starts with the place where the host puts the agent page script (in its
// wrapper), ahead of the helper's own code that reads it.
const AGENT_MARKER = "/*__KIVO_AGENT_JS__*/";
const helperFile = new URL("../dist-pages/helper.js", import.meta.url);
const helper = await readFile(helperFile, "utf8");
if (!helper.startsWith(AGENT_MARKER)) await writeFile(helperFile, AGENT_MARKER + "\n" + helper);
