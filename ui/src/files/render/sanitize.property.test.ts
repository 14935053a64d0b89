// @vitest-environment jsdom
// Markup built at random from the pieces attacks are made of: whatever the sanitiser answers,
// nothing in it runs, carries a mark of the interface's own or asks for a resource against the
// rules, and a second pass leaves it as it is.
import fc from "fast-check";
import { beforeAll, describe, expect, test } from "vitest";
import { imageResolver, isDangerousUrl, loadSanitizer, sanitizeHtml, type SanitizeOptions } from "./sanitize";

beforeAll(async () => {
  await loadSanitizer();
});

const ROOT = "/home/u/atlas";
const ASSET = "kivoasset://localhost/" + encodeURIComponent(`${ROOT}/`);
const TOKEN = "k7q";

const TAGS = [
  "p", "div", "span", "a", "img", "table", "td", "ul", "li", "pre", "code", "b", "svg", "g", "rect", "image", "use", "filter", "feImage", "text",
  "math", "mi", "mglyph", "annotation-xml", "desc", "title", "style", "script", "iframe", "object", "embed", "form", "input", "button", "textarea",
  "select", "option", "noscript", "noembed", "xmp", "template", "base", "link", "meta", "video", "audio", "source", "picture", "area", "map",
  "foreignObject", "animate", "set", "details", "summary", "dialog", "frameset", "plaintext", "svg:script", "Script", "IMG",
];
const URLS = [
  "javascript:alert(1)", " java\tscript:alert(1)", "JaVaScRiPt:alert(1)", "&#106;avascript:alert(1)", "javascript&colon;alert(1)",
  "&#x6A;&#x61;vascript:1", "vbscript:msgbox", "data:text/html,<script>alert(1)</script>", "data:image/svg+xml,<svg onload=alert(1)>",
  "data:image/png;base64,AAAA", "DATA:image/gif;base64,R0lG", "https://tracker.example/p.png", "http://tracker.example/p.png",
  "//tracker.example/p.png", "img/a.png", "../../../etc/passwd.png", "/img/b.svg#frag", "#local", "kivoasset://localhost/%2Fetc%2Fpasswd",
  "https://kivoasset.localhost/x.png", "file:///etc/passwd.png", "x.png 1x, https://tracker.example/q.png 2x", "a.png?x=1", "%2e%2e/%2e%2e/x.png",
  "", " ",
];
const ATTRS = [
  "onerror", "onload", "ONCLICK", "onmouseover", "onbegin", "onfocus", "href", "src", "xlink:href", "srcset", "poster", "background",
  "action", "formaction", "srcdoc", "style", "data-copy", "data-no-drag", "data-source-line", "data-path", "data-Copy", "data-view-frame",
  "class", "id", "name", "title", "alt", "target", "is", "autofocus", "fill", "filter", "mask", "clip-path", "values", "to", "attributeName",
];
const VALUES = [
  ...URLS, "alert(1)", "url(https://tracker.example/u.png)", "url(#g)", "url( 'data:image/png;base64,AA' )", "color:red",
  "background:url(https://tracker.example/s.png)", "background:u\\72l(https://tracker.example/e.png)", "background:u\\rl(https://tracker.example/r.png)",
  "background:url/**/(https://tracker.example/c.png)", "background:URL(https://tracker.example/U.png)", "background:url(\"https://tracker.example/q.png\")", "@import 'https://x/y.css'",
  "behavior:url(x.htc)", "-moz-binding:url(x)", "width:expression(alert(1))", "background-image:image-set('https://x/a.png' 1x)",
  `${TOKEN}:3`, "forged:1", `${TOKEN}:99999999`, "x\" onerror=\"alert(1)", "</style><img src=x onerror=alert(1)>", "-->", "]]>", "cookie",
];
const TEXTS = [
  "hello", "<", ">", "&lt;script&gt;alert(1)&lt;/script&gt;", "</", "<!--", "-->", "<![CDATA[", "]]>", "</title><img src=x onerror=alert(1)>",
  "</style><script>alert(1)</script>", "</noscript><img src=x onerror=1>", "<scr", "ipt>", "&#60;img src=x onerror=1&#62;", "\u2028", "'\"`",
  "p{background:url(https://tracker.example/css.png)}", "@import url(https://x/y.css);", "*{behavior:url(x)}",
  // Markup that changes shape when parsed again: namespaces, foster parenting, raw text.
  '<math><mtext><table><mglyph><style><!--</style><img title="--&gt;&lt;img src=1 onerror=alert(1)&gt;">',
  '<svg></p><style><a id="</style><img src=1 onerror=alert(1)>">',
  "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
  '<svg><a><foreignObject><a><table><a></table><style><!--</style></svg><a id="-><img src onerror=alert(1)>">',
  '<xmp><p title="</xmp><img src=x onerror=alert(1)>">',
  '<select><template><style><!--</style><a rel="--></template></select><img src=x onerror=alert(1)>">',
  '<svg><style><img src=x onerror=alert(1)></style></svg>',
  '<table><svg><tr><td><style><img src=x onerror=alert(1)>',
];

const attr = fc
  .tuple(fc.constantFrom(...ATTRS), fc.oneof(fc.constantFrom(...VALUES), fc.string({ maxLength: 12 })), fc.constantFrom('"', "'", ""))
  .map(([name, value, q]) => (q === "" ? ` ${name}=${value.replace(/[\s>"'`=<]/g, "")}` : ` ${name}=${q}${value.split(q).join("")}${q}`));

const { markup } = fc.letrec((tie) => ({
  markup: fc.oneof(
    { depthSize: "small", withCrossShrink: true },
    fc.constantFrom(...TEXTS),
    fc.string({ maxLength: 10 }),
    tie("element"),
    fc.array(tie("markup"), { maxLength: 4 }).map((parts) => (parts as string[]).join("")),
  ),
  element: fc
    .tuple(fc.constantFrom(...TAGS), fc.array(attr, { maxLength: 4 }), tie("markup"), fc.constantFrom("close", "open", "self", "bad-close"))
    .map(([tag, attrs, inner, end]) => {
      const open = `<${tag}${attrs.join("")}`;
      if (end === "self") return `${open}/>`;
      if (end === "open") return `${open}>${inner as string}`;
      if (end === "bad-close") return `${open}>${inner as string}</${tag} x>`;
      return `${open}>${inner as string}</${tag}>`;
    }),
}));

type Mode = { name: string; options: () => SanitizeOptions; resolver: boolean; remote: boolean };
const MODES: Mode[] = [
  { name: "plain", options: () => ({}), resolver: false, remote: true },
  { name: "styles kept", options: () => ({ keepStyle: true }), resolver: false, remote: true },
  { name: "a project document, no remote images", options: () => ({ resolveSrc: imageResolver(ROOT, "docs", false) }), resolver: true, remote: false },
  { name: "a project document with remote images and source marks", options: () => ({ resolveSrc: imageResolver(ROOT, "", true), sourceLines: true, sourceToken: TOKEN }), resolver: true, remote: true },
  { name: "link targets made titles", options: () => ({ stripNavHref: true, keepStyle: true }), resolver: false, remote: true },
];

const RUNS = ["script", "iframe", "frame", "frameset", "object", "embed", "applet", "base", "link", "meta", "form", "textarea", "template", "noscript", "animate", "set", "animatemotion", "animatetransform", "foreignobject", "math", "title"];
/** Controls that may stay, drawn but never acting. */
const CONTROLS = ["input", "button", "select"];
const FETCHES = ["src", "srcset", "poster", "background"];

/** True when CSS text can fetch or run: an address other than a data address, an import, a binding. */
function cssFetches(raw: string): boolean {
  // As the engine reads it: escapes stand for their characters, comments for nothing.
  const css = raw
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/\\([0-9a-f]{1,6})\s?/gi, (_m, hex: string) => String.fromCodePoint(Math.min(parseInt(hex, 16) || 0xfffd, 0x10ffff)))
    .replace(/\\([^\n])/g, "$1");
  if (/@import|expression\s*\(|image-set\s*\(|behavior\s*:|-moz-binding/i.test(css)) return true;
  for (const m of css.matchAll(/url\s*\(([^)]*)\)?/gi)) {
    const inner = (m[1] ?? "").trim().replace(/^['"]|['"]$/g, "").trim();
    if (!inner.toLowerCase().startsWith("data:")) return true;
  }
  return false;
}

/** What is wrong with the sanitiser's answer, or null. */
function faults(out: string, mode: Mode, options: SanitizeOptions): string | null {
  // Read as the page reads it when it is set as an element's markup; an inert template's
  // content, so that nothing in it loads.
  const holder = document.createElement("template");
  holder.innerHTML = out;
  for (const el of Array.from(holder.content.querySelectorAll("*"))) {
    const tag = el.localName.toLowerCase();
    if (RUNS.includes(tag)) return `element ${tag}`;
    if (CONTROLS.includes(tag) && el.namespaceURI === "http://www.w3.org/1999/xhtml" && (!el.hasAttribute("disabled") || el.getAttribute("tabindex") !== "-1")) return `a control ${tag} that acts`;
    if (el.hasAttribute("autofocus")) return "autofocus";
    if (tag === "style" && !options.keepStyle) return "a style element";
    if (tag === "style" && cssFetches(el.textContent ?? "")) return `style text ${el.textContent}`;
    const link = (tag === "a" || tag === "area") && el.namespaceURI === "http://www.w3.org/1999/xhtml";
    for (const a of Array.from(el.attributes)) {
      const name = a.name.toLowerCase();
      const value = a.value;
      if (name.startsWith("on")) return `handler ${name}`;
      if (["srcdoc", "action", "formaction"].includes(name)) return `attribute ${name}`;
      if (name.startsWith("data-")) {
        const own = (name === "data-no-drag" && link) || (name === "data-source-line" && options.sourceLines && new RegExp(`^${TOKEN}:\\d{1,7}$`).test(value));
        if (!own) return `mark ${name}="${value}"`;
      }
      if (name === "style") {
        if (!options.keepStyle) return "a style attribute";
        if (cssFetches(value)) return `style ${value}`;
      }
      const isUrl = ["href", "xlink:href", ...FETCHES].includes(name);
      if (isUrl && isDangerousUrl(value)) return `address ${name}="${value}"`;
      if ((name === "href" || name === "xlink:href") && link && options.stripNavHref) return "a link kept its target";
      const fetches = FETCHES.includes(name) || (isUrl && !link);
      if (fetches && mode.resolver) {
        const urls = name === "srcset" ? value.split(",").map((p) => p.trim().split(/\s+/)[0] ?? "") : [value.trim()];
        for (const u of urls) {
          const ok = u.startsWith(ASSET) || u.startsWith("#") || /^data:image\//i.test(u) || (mode.remote && /^https?:\/\//.test(u) && !/^https?:\/\/kivoasset\./i.test(u));
          if (!ok) return `request ${name}="${value}"`;
        }
      }
      if (el.namespaceURI !== "http://www.w3.org/1999/xhtml" && /url\s*\(\s*['"]?(?!#)/i.test(value)) return `svg reference ${name}="${value}"`;
    }
  }
  return null;
}

describe("the sanitiser on markup made at random", () => {
  test.each(MODES)("nothing runs, marks or fetches, and a second pass changes nothing: $name", (mode) => {
    fc.assert(
      fc.property(markup as fc.Arbitrary<string>, (html) => {
        // One document's options for both passes: its resolver knows the addresses it made.
        const options = mode.options();
        const out = sanitizeHtml(html, options);
        const fault = faults(out, mode, options);
        if (fault) throw new Error(`${fault} in ${JSON.stringify(out)}`);
        expect(sanitizeHtml(out, options)).toBe(out);
      }),
      {
        numRuns: 150,
        // Found before: a style spelled "u\\rl(" fetched what "url(" may not.
        examples: [['<p style="background:u\\rl(https://tracker.example/r.png)">a</p><style>p{background:ur\\l(https://tracker.example/s.png)}</style>']],
      },
    );
  });

  // The checks above would see each fault if the sanitiser let it through.
  test.each([
    ["<img src=x onerror=alert(1)>", "handler onerror"],
    ["<svg><script>alert(1)</script></svg>", "element script"],
    ['<a href=" java\tscript:alert(1)">x</a>', "address href"],
    ['<p data-copy="x">a</p>', "mark data-copy"],
    ['<p style="background:u\\rl(https://t/x.png)">a</p>', "style"],
    ['<img src="https://tracker.example/p.png">', "request src"],
    ['<svg><rect fill="url(https://t/x)"/></svg>', "svg reference"],
  ])("the checks find %s", (raw, found) => {
    const mode = MODES[found === "request src" ? 2 : found === "style" ? 1 : 0]!;
    expect(faults(raw, mode, mode.options())).toMatch(new RegExp("^" + found.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
  });
});
