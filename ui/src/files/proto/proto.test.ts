import { describe, expect, test } from "vitest";
import { bundleHtml, isLocalRef, needsBundling, resolveLocalRef, type BundleIo } from "./bundle";
import { cleanPick } from "./PrototypeFrame";
import { deviceScale } from "./HtmlPreview";
import { addSourceLocations, buildRuntime, injectHead, lineOfOffset, PROTO_CSP, protoPolicy, pushProtoError } from "./runtime";
import { applyPreviewTheme } from "./themeScript";

describe("injectHead", () => {
  test.each([
    ["<html><head><title>t</title></head></html>", "<html><head>X<title>t</title></head></html>"],
    ['<HEAD lang="x">a', '<HEAD lang="x">Xa'],
    ["<html><body>b</body></html>", "<html><head>X</head><body>b</body></html>"],
    ["<!doctype html><p>a", "<!doctype html>X<p>a"],
    ["<p>a", "X<p>a"],
  ])("%s", (html, want) => expect(injectHead(html, "X")).toBe(want));
});

describe("addSourceLocations", () => {
  test("tags start tags with their offset, skipping raw elements and listed tags", () => {
    const html = '<html><head><meta charset="x"><style>p<b{}</style></head><body><p class="a">x<br></p><!-- <i> --><script>if (a<b) {}</script><div data-kivo-loc="9"></div></body></html>';
    const out = addSourceLocations(html);
    expect(out).toContain(`<body data-kivo-loc="${html.indexOf("<body")}">`);
    expect(out).toContain(`<p data-kivo-loc="${html.indexOf("<p ")}" class="a">`);
    expect(out).toContain("<br>");
    expect(out).toContain("<!-- <i> -->");
    expect(out).toContain("<style>p<b{}</style>");
    expect(out).toContain("<script>if (a<b) {}</script>");
    expect(out).toContain('<div data-kivo-loc="9">');
    expect(out).not.toMatch(/<(html|head|meta|style|script)[^>]*data-kivo-loc/);
  });
  test("lineOfOffset counts line feeds before the offset", () => {
    expect(lineOfOffset("a\nb\nc", 0)).toBe(1);
    expect(lineOfOffset("a\nb\nc", 2)).toBe(2);
    expect(lineOfOffset("a\nb\nc", 4)).toBe(3);
  });
});

describe("buildRuntime", () => {
  test("carries the policy and escapes < in its configuration", () => {
    const r = buildRuntime({ scroll: { x: 1, y: 2 }, inspect: true, localNetwork: true });
    expect(r).toContain(`content="${PROTO_CSP}"`);
    expect(r).toContain("data-kivo-runtime");
    expect(r).toContain('"scroll":{"x":1,"y":2}');
    expect(r).toContain('"inspect":true');
    expect(r.indexOf("</script>")).toBe(r.length - "</script>".length);
  });
});

describe("local servers", () => {
  const connect = (policy: string) => policy.split(";").map((d) => d.trim()).find((d) => d.startsWith("connect-src"));
  test("the page's policy leaves localhost out of its connections unless the project allows them", () => {
    expect(connect(protoPolicy(false))).toBe("connect-src https:");
    expect(connect(protoPolicy(true))).toBe("connect-src https: http://localhost:* ws://localhost:*");
    expect(protoPolicy(true)).toBe(PROTO_CSP);
    // Only the connections change.
    expect(protoPolicy(false).replace("connect-src https:", "")).toBe(PROTO_CSP.replace("connect-src https: http://localhost:* ws://localhost:*", ""));
  });
  test("the runtime carries the narrower policy by default", () => {
    expect(buildRuntime({})).toContain(`content="${protoPolicy(false)}"`);
    expect(buildRuntime({ localNetwork: true })).toContain(`content="${PROTO_CSP}"`);
  });
});

describe("pushProtoError", () => {
  const long = "Script error (the sandbox hides its details; console.error and rejected promises show theirs)";
  test.each<[string[], string, number, string[]]>([
    [[], "Script error.", 5, [long]],
    [[long], " Script error ", 5, [long]],
    [["a", "b"], "a", 5, ["b", "a"]],
    [["a", "b"], "b", 5, ["a", "b"]],
    [["a", "b", "c"], "d", 3, ["b", "c", "d"]],
  ])("%j + %s", (list, msg, limit, want) => expect(pushProtoError(list, msg, limit)).toEqual(want));
});

describe("references", () => {
  test.each([
    ["style.css", true], [" ./a.png ", true], ["/abs.js", true], ["#x", false], ["//cdn.x/a.js", false], ["https://x/a.js", false], ["data:image/png;base64,", false], ["", false], ["mailto:a", false],
  ])("isLocalRef(%j) = %s", (ref, want) => expect(isLocalRef(ref)).toBe(want));
  test.each([
    ["site", "css/a.css?v=1#x", "site/css/a.css"],
    ["site", "/img/a.png", "img/a.png"],
    ["site", "../../a.png", "a.png"],
    ["", "a%20b.png", "a b.png"],
    ["site", "./", "site"],
    ["", ".", null],
  ])("resolveLocalRef(%j, %j) = %j", (folder, ref, want) => expect(resolveLocalRef(folder, ref)).toBe(want));
});

describe("bundleHtml", () => {
  const files: Record<string, string> = {
    "site/style.css": '@import "parts/base.css" screen;\nbody{background:url(img/dot.png)}',
    "site/parts/base.css": "p{color:red}",
    "site/app.js": "console.log('</script>')",
    "site/img/dot.png": "iVBORw0KGgo=",
    "site/img/big.png": "A".repeat(6 * 1024 * 1024),
  };
  const io: BundleIo = {
    text: async (p) => {
      if (!(p in files)) throw new Error("missing");
      return files[p]!;
    },
    base64: async (p) => {
      if (!(p in files)) throw new Error("missing");
      return files[p]!;
    },
  };

  test("a page without local references is itself", async () => {
    const html = '<p>hi</p><img src="https://x/a.png">';
    expect(needsBundling(html)).toBe(false);
    expect(await bundleHtml(html, "site/index.html", io)).toEqual({ html, deps: [], missing: [] });
  });

  test("style sheets, imports, scripts and images are inlined; missing ones listed", async () => {
    const html = '<link rel="stylesheet" href="style.css" media="all"><script src="app.js"></script><script src="gone.js"></script><img src="img/dot.png"><img src="img/big.png"><img src="../.secret/a.png">';
    const b = await bundleHtml(html, "site/index.html", io);
    expect(b.html).toContain('<style data-kivo-src="site/style.css" media="all">@media screen{p{color:red}}');
    expect(b.html).toContain('url("data:image/png;base64,iVBORw0KGgo=")');
    expect(b.html).toContain(`<script data-kivo-src="site/app.js">console.log('<\\/script>')</script>`);
    expect(b.html).toContain('<script src="gone.js"></script>');
    expect(b.html).toContain('<img src="data:image/png;base64,iVBORw0KGgo=">');
    expect(b.html).toContain('<img src="img/big.png">');
    expect(b.html).toContain('<img src="../.secret/a.png">');
    expect(b.deps).toEqual(["site/app.js", "site/gone.js", "site/img/big.png", "site/img/dot.png", "site/parts/base.css", "site/style.css"]);
    expect(b.missing).toEqual(["site/gone.js"]);
  });
});

describe("picks and previews", () => {
  test("cleanPick cuts and checks what the page sends", () => {
    expect(cleanPick({ tag: 1, rect: { width: 1 } })).toBeNull();
    const p = cleanPick({ tag: "x".repeat(50), loc: "3", id: 5, classes: ["a", 2, "b"], text: "t", selector: "s", rect: { x: "1", y: 2, width: 3, height: 4 }, styles: { color: "red", bad: 1 } });
    expect(p).toEqual({ loc: null, tag: "x".repeat(40), id: "", classes: ["a", "b"], text: "t", selector: "s", rect: { x: 0, y: 2, width: 3, height: 4 }, styles: { color: "red" } });
  });
  test("a mobile preview in a 300 px high pane is scaled to fit", () => {
    expect(deviceScale(390, 844, 1000, 300)).toBeCloseTo((300 - 48) / 844);
    expect(deviceScale(390, 844, 2000, 2000)).toBe(1);
    expect(deviceScale(390, 844, 10, 10)).toBe(0.1);
  });
  test("the theme script goes into a themed page only; any other page is answered unchanged", () => {
    for (const theme of ["light", "dark"] as const) {
      const plain = '<!doctype html><html lang="en"><head><title>p</title></head><body class="dark-ish"><p>plain</p></body></html>';
      expect(applyPreviewTheme(plain, theme)).toBe(plain);
      const themed = "<p>x</p><style>@media (prefers-color-scheme: dark){p{color:#fff}}</style>";
      const out = applyPreviewTheme(themed, theme);
      expect(out.startsWith(`<meta name="color-scheme" content="${theme}"><script data-kivo-theme>`)).toBe(true);
      expect(out.endsWith(`</script>${themed}`)).toBe(true);
    }
  });
});

describe("design tokens", async () => {
  const { listTokens, pageTokens, parseTokens, rewriteToken, tokenKind } = await import("./tokens");
  const css = `:root { --bg: #fff; --gap: 8px; }
@media (prefers-color-scheme: dark) { :root { --bg: #111; } }
@media (min-width: 600px) { :root { --wide: 1; } }
[data-theme="light"] { --fg: black; }
.theme-dark { --fg: white; }
/* :root { --gone: 1; } */
.card { --local: 2px; }`;
  const tokens = parseTokens(css, "tokens.css");
  test("root rules by theme; media for widths and other rules are skipped", () => {
    expect(tokens.map((t) => [t.name, t.scope, t.value])).toEqual([
      ["--bg", "base", "#fff"], ["--gap", "base", "8px"], ["--bg", "dark", "#111"], ["--fg", "light", "black"], ["--fg", "dark", "white"],
    ]);
    for (const t of tokens) expect(css.slice(t.start, t.end)).toBe(t.value);
  });
  test("listing shows the previewed theme's value", () => {
    expect(listTokens(tokens, "dark").map((t) => t.value)).toEqual(["#111", "8px", "white"]);
    expect(listTokens(tokens, "light").map((t) => t.value)).toEqual(["#fff", "8px", "black"]);
  });
  test("editing the dark value rewrites only the dark declaration", () => {
    const out = rewriteToken(css, tokens, "--bg", "dark", "#222;}");
    expect(out).toContain("--bg: #fff;");
    expect(out).toContain("--bg: #222;");
    expect(out).not.toContain("#111");
  });
  test.each([
    [".dark", "dark"], ["html.light", "light"], [":root.theme-light", "light"], [".card, .theme-dark", "dark"],
    ['[data-bs-theme="dark"]', "dark"], [":root[data-mode=light]", "light"], ["html", "base"],
    // Other classes, and rules of what lies inside a theme, are no theme rules.
    [".dark-mode", null], [".light-theme", null], [".dark .card", null], ['[data-theme="dark"] .card', null], [".darker", null],
  ])("the rule %s is a rule of %s", (selector, scope) => {
    expect(parseTokens(`${selector} { --t: 1; }`, "t.css").map((t) => t.scope)).toEqual(scope === null ? [] : [scope]);
  });
  test("page tokens come from its style elements, at their page offsets", () => {
    const html = "<html><head><style>:root{--a: red}</style></head></html>";
    const [t] = pageTokens(html, "p.html");
    expect(html.slice(t!.start, t!.end)).toBe("red");
  });
  test.each([
    ["--x", "#abc", "color"], ["--x", "#0a84ff !important", "color"], ["--x", "#ff0000 /* red */", "color"], ["--x", "#12", "other"],
    ["--x", "#ghi", "other"], ["--x", "rgb(1,2,3)", "color"], ["--accent", "tomato", "color"], ["--card-shadow", "none", "shadow"],
    ["--x", "0 2px 4px rgba(0,0,0,.2)", "shadow"], ["--font-body", "Inter, sans-serif", "font"], ["--space", "1.5rem", "length"], ["--x", "auto", "other"],
  ])("tokenKind(%s, %s) = %s", (name, value, kind) => expect(tokenKind(name, value)).toBe(kind));
});
