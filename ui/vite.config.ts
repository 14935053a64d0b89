import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { cpSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

const require = createRequire(import.meta.url);

// The PDF engine fetches its character maps, standard fonts, decoders and colour
// profiles by URL at run time; they ship beside the interface under pdfjs/.
function pdfjsData(): Plugin {
  return {
    name: "kivo-pdfjs-data",
    apply: "build",
    writeBundle(options) {
      const out = options.dir ?? fileURLToPath(new URL("./dist", import.meta.url));
      for (const dir of ["cmaps", "standard_fonts", "wasm", "iccs"])
        cpSync(fileURLToPath(new URL(`./node_modules/pdfjs-dist/${dir}`, import.meta.url)), `${out}/pdfjs/${dir}`, { recursive: true });
    },
  };
}

/** The typefaces' licence texts, shipped beside the fonts as the licence asks (the drawing viewer embeds Noto Sans Symbols). */
const FONT_LICENCES: Record<string, string> = {
  "fonts/OFL-Inter.txt": "@fontsource/inter/LICENSE",
  "fonts/OFL-NotoSansSymbols.txt": "@fontsource/noto-sans-symbols/LICENSE",
};

/** Emits the licence texts from the installed font packages, so they always match what is embedded. */
function fontLicences(): Plugin {
  return {
    name: "kivo-font-licences",
    apply: "build",
    generateBundle() {
      for (const [fileName, from] of Object.entries(FONT_LICENCES)) {
        this.emitFile({ type: "asset", fileName, source: readFileSync(require.resolve(from), "utf8") });
      }
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss(), pdfjsData(), fontLicences()],
  // Workers are bundled on their own: their scripts are kept as 8-bit text like the page's.
  worker: { format: "es", rolldownOptions: { output: { charset: "ascii" } } },
  // The development server of development builds: the port their windows load the interface
  // from, and no other (a busy port is an error rather than a server elsewhere).
  server: { host: "localhost", port: 5176, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // The page's policy allows no inline script, so nothing may be inlined
    // into index.html; every asset is a file of its own under /assets/.
    assetsInlineLimit: 0,
    // The window's context keeps no resource cache (its assets are answered from memory in
    // this process), so a script fetched ahead by a preload link is simply fetched again when
    // the import asks for it: neither the page nor a lazy chunk preloads scripts. The page
    // carries its one module script and its one style sheet; a lazy chunk's style sheets
    // still come with it.
    modulePreload: {
      polyfill: false,
      resolveDependencies: (_file, deps, { hostType }) => (hostType === "html" ? [] : deps.filter((d) => d.endsWith(".css"))),
    },
    target: "es2022",
    rolldownOptions: {
      // The engine keeps a script's source as 16-bit text as soon as one character lies
      // beyond Latin-1 (the entry's arrows, dashes and key glyphs), doubling the memory its
      // source takes for the window's life; escaped, every script stays 8-bit.
      output: { charset: "ascii" },
      // A cycle in the chunk graph turns off the folding of chunks into the entry: the first
      // screen then waits for dozens of small scripts. The build fails rather than ship that.
      onLog(level, log, handler) {
        if (log.code === "INEFFECTIVE_CHUNK_OPTIMIZATION") throw new Error(log.message);
        handler(level, log);
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    testTimeout: 10_000,
    setupFiles: ["src/testing/setup.ts"],
  },
});
