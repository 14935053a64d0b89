import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

const require = createRequire(import.meta.url);

/** The typefaces' licence texts, shipped beside the fonts as the licence asks. */
const FONT_LICENCES: Record<string, string> = {
  "fonts/OFL-Inter.txt": "@fontsource/inter/LICENSE",
  "fonts/OFL-NotoSansSymbols.txt": "@fontsource-variable/noto-sans-symbols/LICENSE",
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
  plugins: [react(), tailwindcss(), fontLicences()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // The page's policy allows no inline script, so nothing may be inlined
    // into index.html; every asset is a file of its own under /assets/.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    testTimeout: 10_000,
  },
});
