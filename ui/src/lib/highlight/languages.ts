/**
 * The highlighter's language names and the other names it answers to, kept
 * here so that the window can tell which names it may highlight without
 * loading the grammars, which live in the highlighting worker.
 */

/** The grammars the highlighter ships, by their own names. */
export const HIGHLIGHTER_LANGUAGES: ReadonlySet<string> = new Set([
  "abap", "actionscript-3", "ada", "ahk", "ahk2", "angular-html", "angular-ts", "apache", "apex", "apl", "applescript",
  "ara", "asciidoc", "asm", "astro", "awk", "ballerina", "bat", "beancount", "berry", "bibtex", "bicep", "bird2",
  "blade", "bsl", "c", "c3", "cadence", "cairo", "chapel", "clarity", "clojure", "cmake", "cobol", "codeowners",
  "codeql", "coffee", "common-lisp", "coq", "cpp", "crystal", "csharp", "css", "csv", "cue", "cypher", "d", "dart",
  "dax", "desktop", "diff", "docker", "dotenv", "dream-maker", "edge", "elixir", "elm", "emacs-lisp", "erb", "erlang",
  "fennel", "fish", "fluent", "fortran-fixed-form", "fortran-free-form", "fsharp", "gdresource", "gdscript",
  "gdshader", "genie", "gherkin", "git-commit", "git-rebase", "gleam", "glimmer-js", "glimmer-ts", "glsl", "gn",
  "gnuplot", "go", "graphql", "groovy", "hack", "haml", "handlebars", "haskell", "haxe", "hcl", "hjson", "hlsl",
  "html", "html-derivative", "http", "hurl", "hxml", "hy", "imba", "ini", "java", "javascript", "jinja", "jison",
  "json", "json5", "jsonc", "jsonl", "jsonnet", "jssm", "jsx", "julia", "just", "kdl", "kotlin", "kusto", "latex",
  "lean", "less", "liquid", "llvm", "log", "logo", "lua", "luau", "make", "markdown", "marko", "matlab", "mdc", "mdx",
  "mermaid", "mipsasm", "mojo", "moonbit", "move", "narrat", "nextflow", "nextflow-groovy", "nginx", "nim", "nix",
  "nsis", "nushell", "objective-c", "objective-cpp", "ocaml", "odin", "openscad", "org", "pascal", "perl", "php",
  "pkl", "plsql", "po", "polar", "postcss", "powerquery", "powershell", "prisma", "prolog", "proto", "pug", "puppet",
  "purescript", "python", "qml", "qmldir", "qss", "r", "racket", "raku", "razor", "rbs", "reg", "regexp", "rel",
  "riscv", "ron", "rosmsg", "rst", "ruby", "rust", "sas", "sass", "scala", "scheme", "scss", "sdbl", "shaderlab",
  "shellscript", "shellsession", "smalltalk", "smithy", "solidity", "soy", "sparql", "splunk", "sql", "ssh-config",
  "stata", "stylus", "surrealql", "svelte", "swift", "system-verilog", "systemd", "talonscript", "tasl", "tcl",
  "templ", "terraform", "tex", "toml", "ts-tags", "tsv", "tsx", "turtle", "twig", "typescript", "typespec", "typst",
  "v", "vala", "vb", "verilog", "vhdl", "viml", "vue", "vue-html", "vue-vine", "vyper", "wasm", "wenyan", "wgsl",
  "wikitext", "wit", "wolfram", "xml", "xsl", "yaml", "zenscript", "zig",
  // Plain text, which the highlighter shows without a grammar.
  "text",
]);

/** The grammars' own other names. */
export const GRAMMAR_ALIASES: Readonly<Record<string, string>> = {
  "actionscript": "actionscript-3", "as3": "actionscript-3", "ahk1": "ahk", "adoc": "asciidoc", "batch": "bat",
  "cmd": "bat", "be": "berry", "bird": "bird2", "1c": "bsl", "cdc": "cadence", "chpl": "chapel", "clj": "clojure",
  "ql": "codeql", "coffeescript": "coffee", "lisp": "common-lisp", "c++": "cpp", "c#": "csharp", "cs": "csharp",
  "cql": "cypher", "dockerfile": "docker", "elisp": "emacs-lisp", "erl": "erlang", "ftl": "fluent",
  "f": "fortran-fixed-form", "for": "fortran-fixed-form", "f77": "fortran-fixed-form", "f90": "fortran-free-form",
  "f95": "fortran-free-form", "f03": "fortran-free-form", "f08": "fortran-free-form", "f18": "fortran-free-form",
  "f#": "fsharp", "fs": "fsharp", "tscn": "gdresource", "tres": "gdresource", "gd": "gdscript", "gjs": "glimmer-js",
  "gts": "glimmer-ts", "gql": "graphql", "hbs": "handlebars", "hs": "haskell", "properties": "ini", "js": "javascript",
  "cjs": "javascript", "mjs": "javascript", "fsl": "jssm", "jl": "julia", "justfile": "just", "kt": "kotlin",
  "kts": "kotlin", "kql": "kusto", "lean4": "lean", "makefile": "make", "md": "markdown", "mmd": "mermaid",
  "mips": "mipsasm", "mbt": "moonbit", "mbti": "moonbit", "nar": "narrat", "nf": "nextflow", "nu": "nushell",
  "objc": "objective-c", "scad": "openscad", "pot": "po", "potx": "po", "ps": "powershell", "ps1": "powershell",
  "pwsh": "powershell", "protobuf": "proto", "jade": "pug", "py": "python", "perl6": "raku", "ruby-signature": "rbs",
  "regex": "regexp", "rb": "ruby", "rs": "rust", "1c-query": "sdbl", "shader": "shaderlab", "bash": "shellscript",
  "sh": "shellscript", "shell": "shellscript", "zsh": "shellscript", "console": "shellsession",
  "closure-templates": "soy", "spl": "splunk", "styl": "stylus", "surql": "surrealql", "talon": "talonscript",
  "tf": "terraform", "tfvars": "terraform", "lit": "ts-tags", "ts": "typescript", "cts": "typescript",
  "mts": "typescript", "tsp": "typespec", "typ": "typst", "vim": "viml", "vimscript": "viml", "vy": "vyper",
  "文言": "wenyan", "mediawiki": "wikitext", "wiki": "wikitext", "wl": "wolfram", "yml": "yaml",
};

/** Names files and fences commonly use beyond the grammars' own; they win over those. */
const EXTRA_ALIASES: Readonly<Record<string, string>> = {
  mjs: "javascript", cjs: "javascript", golang: "go", protobuf: "proto", htm: "html", svg: "xml",
  gitignore: "ignore", dockerignore: "ignore", patch: "diff", console: "shellscript",
  plaintext: "text", plain: "text", txt: "text",
};

/**
 * The highlighter's name for a language name or alias: its first word,
 * lower-cased, through the aliases; null when the highlighter has no such
 * language.
 */
export function resolveLanguage(name: string | null | undefined): string | null {
  const first = (name ?? "").trim().split(/\s+/)[0]?.toLowerCase() ?? "";
  if (!first) return null;
  const mapped = EXTRA_ALIASES[first] ?? GRAMMAR_ALIASES[first] ?? first;
  return HIGHLIGHTER_LANGUAGES.has(mapped) ? mapped : null;
}
