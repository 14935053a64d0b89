/**
 * File type detection: which highlighter language a file is written in, from
 * its name, its first line ("#!"), an editor mode line or the start of its
 * text; and whether a file is generated (lock files, minified code, maps).
 */
import { resolveLanguage } from "./highlight/languages";

/** Languages and their extensions (lower case, without the dot). No extension belongs to two languages. */
export const EXTENSIONS: readonly (readonly [string, string])[] = [
  ["abap", "abap"],
  ["actionscript-3", "as"],
  ["ada", "adb ads ada gpr"],
  ["ahk", "ahk ahkl"],
  ["apache", "apacheconf vhost"],
  ["apex", "cls trigger apex soql"],
  ["apl", "apl dyalog apla aplc aplf apli apln aplo"],
  ["applescript", "applescript scpt"],
  ["asciidoc", "adoc asciidoc asc"],
  ["astro", "astro"],
  ["awk", "awk gawk mawk nawk auk"],
  ["ballerina", "bal"],
  ["bat", "bat cmd btm"],
  ["berry", "be"],
  ["bibtex", "bib bibtex"],
  ["bicep", "bicep bicepparam"],
  ["blade", "blade blade.php"],
  ["bsl", "bsl os"],
  ["c", "b c cats cl h h.in idc opencl pc upc x xbm xpm xs"],
  ["c3", "c3 c3i c3t"],
  ["cadence", "cdc"],
  ["cairo", "cairo"],
  ["chapel", "chpl"],
  ["clarity", "clar"],
  ["clojure", "clj cljs cljc edn boot cljx cl2 cljscm cljs.hl hic"],
  ["cmake", "cmake cmake.in"],
  ["cobol", "cbl cob cobol cpy ccp"],
  ["codeql", "ql qll"],
  ["coffee", "coffee cson iced _coffee cjsx coffee.md litcoffee"],
  ["common-lisp", "lisp lsp cl-lisp asd ny sexp"],
  ["cpp", "c++ cc cpp cppm cxx h++ hh hpp hxx inl ino ipp ixx re tcc tpp txx"],
  ["crystal", "cr"],
  ["csharp", "cs csx cake linq"],
  ["css", "css"],
  ["csv", "csv"],
  ["cue", "cue"],
  ["cypher", "cyp cypher"],
  ["d", "d di"],
  ["dart", "dart"],
  ["desktop", "desktop desktop.in"],
  ["diff", "diff patch"],
  ["docker", "containerfile dockerfile"],
  ["dotenv", "env"],
  ["dream-maker", "dm dme"],
  ["edge", "edge"],
  ["elixir", "ex exs"],
  ["elm", "elm"],
  ["emacs-lisp", "el elc eld emacs"],
  ["erb", "erb rhtml html.erb erb.deface"],
  ["erlang", "app app.src erl es escript hrl xrl yrl"],
  ["fennel", "fnl"],
  ["fish", "fish"],
  ["fluent", "ftl"],
  ["fsharp", "fs fsi fsx"],
  ["gdresource", "tres tscn gdns gdnlib"],
  ["gdscript", "gd"],
  ["gdshader", "gdshader"],
  ["genie", "gs"],
  ["gherkin", "feature story"],
  ["gleam", "gleam"],
  ["glimmer-js", "gjs"],
  ["glimmer-ts", "gts"],
  ["glsl", "glsl frag vert geom comp tesc tese fp vs fsh vsh shader fshader vshader glslf glslv gsh frg rchit rgen rmiss rahit rcall rint"],
  ["gn", "gn gni"],
  ["gnuplot", "gp gnuplot gnu plt plot"],
  ["go", "go"],
  ["graphql", "graphql gql graphqls"],
  ["groovy", "groovy gvy gradle gy jenkinsfile grt gtpl gsp"],
  ["hack", "hack hhi"],
  ["haml", "haml haml.deface"],
  ["handlebars", "hbs handlebars"],
  ["haskell", "hs hs-boot hsc lhs hsig chs"],
  ["haxe", "hx hxsl"],
  ["hcl", "hcl nomad tfvars tofu workflow"],
  ["hlsl", "hlsl hlsli fx fxh cginc"],
  ["html", "html htm xhtml shtml inc.html html.hl xht hta"],
  ["http", "http rest"],
  ["hurl", "hurl"],
  ["hxml", "hxml"],
  ["hy", "hy"],
  ["ignore", "gitignore"],
  ["imba", "imba"],
  ["ini", "cfg cnf conf container dof editorconfig frm gitconfig ini lektorproject mount network outjob pcbdoc prefs prjpcb properties schdoc service socket target timer url"],
  ["java", "java jav jsh"],
  ["javascript", "_js bones cjs cy es6 jake javascript js js.erb jsb jscad jsfl jslib jsm json5 jsonld jspre jss mjs njs pac qs sjs ssjs xsjs xsjslib"],
  ["jinja", "jinja jinja2 j2 njk"],
  ["jison", "jison jisonlex"],
  ["json", "4dform 4dproject avsc epj geojson gltf har ice ipynb json json-tmlanguage json.example jsonl maxhelp maxpat maxproj mcmeta mxt pat sarif slnlaunch tact tfstate tfstate.backup topojson webapp webmanifest yy yyp"],
  ["jsonc", "code-snippets code-workspace hujson jsonc tsconfig.json sublime-build sublime-commands sublime-completions sublime-keymap sublime-macro sublime-menu sublime-mousemap sublime-project sublime-settings sublime-theme sublime-workspace sublime_metrics sublime_session"],
  ["jsonnet", "jsonnet libsonnet"],
  ["jsx", "jsx"],
  ["julia", "jl"],
  ["just", "just"],
  ["kdl", "kdl"],
  ["kotlin", "kt kts ktm"],
  ["kusto", "kql csl"],
  ["latex", "tex ltx sty cls-tex dtx ins bbx cbx lbx mkii mkiv mkvi bbl"],
  ["lean", "lean hlean"],
  ["less", "less"],
  ["liquid", "liquid"],
  ["llvm", "ll"],
  ["lua", "lua rockspec wlua p8 nse pd_lua rbxs"],
  ["luau", "luau"],
  ["make", "mak make mk mkfile"],
  ["markdown", "livemd markdown md mdown mdwn mkd mkdn mkdown ronn scd workbook"],
  ["marko", "marko"],
  ["matlab", "matlab"],
  ["mdx", "mdx"],
  ["mermaid", "mmd mermaid"],
  ["mojo", "mojo 🔥"],
  ["moonbit", "mbt mbti"],
  ["move", "move"],
  ["nextflow", "nf"],
  ["nginx", "nginx nginxconf"],
  ["nim", "nim nims nimble"],
  ["nix", "nix"],
  ["nsis", "nsi nsh"],
  ["nushell", "nu"],
  ["objective-c", "m"],
  ["ocaml", "ml mli mll mly eliom mlt"],
  ["odin", "odin"],
  ["openscad", "scad"],
  ["org", "org"],
  ["pascal", "pas dfm dpr lpr pp lpk dpk pascal lfm"],
  ["perl", "al cgi perl ph pl plx pm psgi t"],
  ["php", "aw ctp inc php php3 php4 php5 phps phpt"],
  ["pkl", "pkl pcf"],
  ["plsql", "pls plb pck pks pkb bdy fnc pkg prc tpb tps trg"],
  ["po", "po pot"],
  ["polar", "polar"],
  ["postcss", "pcss postcss sss"],
  ["powerquery", "pq"],
  ["powershell", "ps1 psm1 psd1 pssc psrc"],
  ["prisma", "prisma"],
  ["prolog", "pro prolog yap"],
  ["proto", "proto"],
  ["pug", "pug jade"],
  ["puppet", "pp-puppet"],
  ["purescript", "purs"],
  ["python", "bzl eb gyp gypi lmi py py3 pyde pyi pyp pyt pyw rpy sage sagews smk snakefile spec star tac wsgi xpy xsh"],
  ["qml", "qml qbs"],
  ["r", "r rd rsx"],
  ["racket", "rkt rktd rktl scrbl"],
  ["raku", "raku rakumod rakutest p6 pl6 pm6 nqp p6l p6m pod6"],
  ["rbs", "rbs"],
  ["reg", "reg"],
  ["ron", "ron"],
  ["rosmsg", "msg srv action"],
  ["ruby", "rb rbw rake gemspec ru podspec thor jbuilder rabl builder eye god mspec pluginspec rbi rbuild rbx ruby watchr"],
  ["rust", "rs rs.in"],
  ["sas", "sas"],
  ["sass", "sass"],
  ["scala", "scala sc sbt kojo"],
  ["scheme", "scm ss sld sls sps sch scheme"],
  ["scss", "scss"],
  ["shaderlab", "shaderlab"],
  ["shellscript", "sh bash zsh ksh command bats tmux ebuild eclass sh.in zsh-theme csh tcsh"],
  ["shellsession", "sh-session console"],
  ["smalltalk", "st"],
  ["smithy", "smithy"],
  ["solidity", "sol"],
  ["soy", "soy"],
  ["sparql", "sparql rq"],
  ["sql", "db2 mysql pgsql sql tab udf viw"],
  ["stata", "ado do doh ihlp mata matah sthlp"],
  ["stylus", "styl stylus"],
  ["surrealql", "surql"],
  ["svelte", "svelte"],
  ["swift", "swift"],
  ["system-verilog", "sv svh vh"],
  ["talonscript", "talon"],
  ["tcl", "tcl tm adp xotcl tk itk"],
  ["templ", "templ"],
  ["terraform", "tf tftpl"],
  ["text", "nb no txt"],
  ["toml", "toml"],
  ["tsv", "tsv vcf"],
  ["tsx", "tsx"],
  ["turtle", "ttl"],
  ["twig", "twig"],
  ["typescript", "cts mts ts"],
  ["typespec", "tsp"],
  ["typst", "typ"],
  ["v", "v"],
  ["vala", "vala vapi"],
  ["verilog", "veo"],
  ["vhdl", "vhdl vhd vhf vhi vho vhs vht vhw"],
  ["viml", "vba vim vimrc vmb"],
  ["vue", "vue"],
  ["vyper", "vy"],
  ["wgsl", "wgsl"],
  ["wikitext", "wiki mediawiki wikitext"],
  ["wit", "wit"],
  ["xml", "csproj fsproj vbproj vcxproj props targets resx xaml axaml svg kml gpx rss rdf owl wsdl xsd xml xml.dist nuspec storyboard xib ui glade plist xlf xliff xul dtd xproj vcxproj.filters adml admx ant axml builds ccxml clixml cscfg csdef ct depproj dita ditamap ditaval dll.config dotsettings filters fxml gml grxml iml ivy jelly jsproj launch mdpolicy mjml mm mod mxml natvis ndproj nproj odd osm pkgproj proj ps1xml psc1 pt scxml sfproj shproj srdf ssdl sttheme sublime-snippet tml urdf ux vsixmanifest vssettings vstemplate vxml wixproj wsf wxi wxl wxs x3d xacro xmi xmp xpl xproc xspec zcml tmcommand tmlanguage tmpreferences tmsnippet tmtheme vsct pubxml runsettings ruleset lvproj lvclass lvlib qhelp rdl qrc resw ccproj dbproj slnx"],
  ["xsl", "xsl xslt"],
  ["yaml", "anim asset bst ksy lkml lookml mask mat meta mir prefab raml reek rviz sublime-syntax syntax unity yaml yaml-tmlanguage yaml.sed yml yml.mysql"],
  ["zenscript", "zs"],
  ["zig", "zig zon"],
];

/** Exact file names. */
const NAMES: [string, string][] = [
  ["apache", ".htaccess apache2.conf httpd.conf"],
  ["bat", "gradlew.bat mvnw.cmd"],
  ["bird2", "bird.conf"],
  ["clojure", "riemann.config"],
  ["cmake", "CMakeLists.txt"],
  ["codeowners", "CODEOWNERS"],
  ["coffee", "Cakefile"],
  ["docker", "Containerfile Dockerfile"],
  ["dotenv", ".env .env.ci .env.dev .env.development .env.development.local .env.example .env.local .env.prod .env.production .env.sample .env.staging .env.template .env.test .env.testing"],
  ["elixir", "mix.lock"],
  ["emacs-lisp", ".abbrev_defs .emacs .emacs.desktop .gnus .spacemacs .viper Cask Eask Project.ede _emacs abbrev_defs"],
  ["erlang", "Emakefile rebar.config rebar.config.lock rebar.lock"],
  ["gdresource", "project.godot"],
  ["git-commit", ".gitmessage COMMIT_EDITMSG"],
  ["gn", ".gn"],
  ["go", "go.mod"],
  ["groovy", "Jenkinsfile"],
  ["ignore", ".agignore .atomignore .babelignore .bzrignore .ckignore .coffeelintignore .cvsignore .dockerignore .easignore .eleventyignore .eslint-ignore .eslintignore .gitattributes .gitignore .ignore .markdownlintignore .nodemonignore .npmignore .prettierignore .rgignore .stylelintignore .vercelignore .vscodeignore gitignore-global gitignore_global"],
  ["ini", ".buckconfig .coveragerc .editorconfig .flake8 .gitconfig .gitmodules .gitreview .npmrc .pylintrc .tgitconfig HOSTS buildozer.spec config.worktree hosts pylintrc vlcrc"],
  ["javascript", "Jakefile installscript.qs toolchain_installscript.qs"],
  ["json", ".all-contributorsrc .arcconfig .auto-changelog .c8rc .htmlhintrc .imgbotconfig .nycrc .prettierrc .releaserc .secrets.baseline .tern-config .tern-project .watchmanconfig MODULE.bazel.lock Notebook Package.resolved Pipfile.lock bun.lock composer.lock deno.lock flake.lock mcmod.info"],
  ["jsonc", ".babelrc .devcontainer.json .eslintrc .eslintrc.json .jscsrc .jshintrc .jslintrc .oxlintrc.json .swcrc api-extractor.json devcontainer.json jsconfig.json language-configuration.json tsconfig.json tslint.json"],
  ["just", ".JUSTFILE .Justfile .justfile JUSTFILE Justfile justfile"],
  ["lua", ".luacheckrc"],
  ["make", "BSDmakefile GNUmakefile Kbuild Makefile Makefile.am Makefile.boot Makefile.frag Makefile.in Makefile.inc Makefile.pc Makefile.wat makefile makefile.sco mkfile"],
  ["markdown", "contents.lr"],
  ["nextflow", "nextflow.config"],
  ["nginx", "nginx.conf"],
  ["nim", "nim.cfg"],
  ["nushell", "Nukefile"],
  ["perl", ".latexmkrc Makefile.PL Rexfile ack cpanfile latexmkrc"],
  ["php", ".php .php_cs .php_cs.dist Phakefile"],
  ["puppet", "Modulefile"],
  ["python", ".gclient BUCK BUILD BUILD.bazel DEPS MODULE.bazel SConscript SConstruct Snakefile Tiltfile WORKSPACE WORKSPACE.bazel WORKSPACE.bzlmod wscript"],
  ["r", ".Rapp.history .Rhistory .Rprofile expr-dist"],
  ["ruby", ".irbrc .pryrc .simplecov Appraisals Berksfile Brewfile Buildfile Capfile Dangerfile Deliverfile Fastfile Gemfile Guardfile Jarfile Mavenfile Podfile Puppetfile Rakefile Snapfile Steepfile Thorfile Vagrantfile buildfile"],
  ["shellscript", ".bash_aliases .bash_functions .bash_history .bash_logout .bash_profile .bashrc .cshrc .envrc .flaskenv .kshrc .login .profile .tmux.conf .xinitrc .xsession .zlogin .zlogout .zprofile .zshenv .zshrc 9fs APKBUILD PKGBUILD bash_aliases bash_logout bash_profile bashrc cshrc gradlew kshrc login man mvnw profile tmux.conf xinitrc xsession zlogin zlogout zprofile zshenv zshrc"],
  ["ssh-config", "ssh-config ssh_config sshconfig sshconfig.snip sshd-config sshd_config"],
  ["tcl", "owh starfield"],
  ["text", "CITATION CITATIONS COPYING COPYING.regex COPYRIGHT.regex FONTLOG INSTALL INSTALL.mysql LICENSE LICENSE.mysql NEWS README.me README.mysql README.nss README.pc click.me delete.me go.sum keep.me package.mask package.use.mask package.use.stable.mask read.me readme.1st test.me use.mask use.stable.mask"],
  ["toml", "Cargo.lock Cargo.toml.orig Gopkg.lock Pipfile mise.local.lock mise.lock pdm.lock poetry.lock uv.lock"],
  ["viml", ".exrc .gvimrc .nvimrc .vimrc _vimrc gvimrc nvimrc vimrc"],
  ["xml", ".classpath .cproject .project App.config NuGet.config Settings.StyleCop Web.Debug.config Web.Release.config Web.config packages.config"],
  ["yaml", ".clang-format .clang-tidy .clangd .gemrc CITATION.cff MANIFEST.MF Procfile glide.lock pixi.lock yarn.lock"],
];

const INTERPRETERS: [string, string][] = [
  ["apl", "apl aplx dyalog"],
  ["applescript", "osascript"],
  ["awk", "awk gawk mawk nawk"],
  ["c", "dtrace tcc"],
  ["clojure", "bb"],
  ["coffee", "coffee"],
  ["common-lisp", "ccl clisp ecl lisp sbcl"],
  ["crystal", "crystal"],
  ["dart", "dart"],
  ["elixir", "elixir"],
  ["erlang", "escript"],
  ["fennel", "fennel"],
  ["fish", "fish"],
  ["gn", "gn"],
  ["gnuplot", "gnuplot"],
  ["groovy", "groovy"],
  ["haskell", "runghc runhaskell runhugs"],
  ["hy", "hy"],
  ["javascript", "bun chakra d8 gjs js node nodejs qjs rhino v8 v8-shell"],
  ["julia", "julia"],
  ["lua", "lua luajit"],
  ["luau", "luau"],
  ["make", "make"],
  ["nextflow", "nextflow"],
  ["nushell", "nu nush"],
  ["ocaml", "ocaml ocamlrun ocamlscript"],
  ["pascal", "instantfpc"],
  ["perl", "cperl perl"],
  ["php", "php"],
  ["pkl", "pkl"],
  ["powershell", "pwsh"],
  ["prolog", "swipl yap"],
  ["python", "py pypy pypy3 python python2 python3 uv"],
  ["r", "Rscript"],
  ["racket", "racket"],
  ["raku", "perl6 raku rakudo"],
  ["ruby", "jruby macruby rake rbx ruby"],
  ["rust", "rust-script"],
  ["scala", "scala"],
  ["scheme", "bigloo chicken csi gosh guile r6rs scheme"],
  ["shellscript", "ash bash csh dash ksh mksh openrc-run pdksh rc sh tcsh zsh"],
  ["tcl", "tclsh wish"],
  ["typescript", "deno ts-node tsx"],
];

function table(rows: readonly (readonly [string, string])[]): Map<string, string> {
  const map = new Map<string, string>();
  for (const [lang, list] of rows) for (const item of list.split(" ")) if (!map.has(item)) map.set(item, lang);
  return map;
}

const BY_EXT = table(EXTENSIONS);
const BY_NAME = table(NAMES);
const BY_LOWER_NAME = new Map<string, string>();
for (const [lang, list] of NAMES) for (const n of list.split(" ")) if (!BY_LOWER_NAME.has(n.toLowerCase())) BY_LOWER_NAME.set(n.toLowerCase(), lang);
const BY_INTERPRETER = table(INTERPRETERS);

/** The highlighter's normalisation of a language name: first word, lower case, through its aliases; null when it has no such language. */
export function normalizeLanguage(name: string | null | undefined): string | null {
  return resolveLanguage(name);
}

function baseName(path: string): string {
  const i = path.lastIndexOf("/");
  return i >= 0 ? path.slice(i + 1) : path;
}

/** The language a file's name tells, or null. */
export function guessByName(path: string): string | null {
  const name = baseName(path);
  if (!name) return null;
  const exact = BY_NAME.get(name) ?? BY_LOWER_NAME.get(name.toLowerCase());
  if (exact) return exact;
  if (/^tsconfig\..*\.json$/.test(name)) return "jsonc";
  if (/^Dockerfile\../.test(name) || /^Containerfile\../.test(name)) return "docker";
  if (/^\.env\../.test(name) || /^.+\.env$/.test(name)) return "dotenv";
  const lower = name.toLowerCase();
  for (let i = 1; i < lower.length; i++) {
    if (lower[i] !== ".") continue;
    const hit = BY_EXT.get(lower.slice(i + 1));
    if (hit) return hit;
  }
  return null;
}

function interpreterLanguage(word: string): string | null {
  const direct = BY_INTERPRETER.get(word);
  if (direct) return direct;
  const trimmed = word.replace(/[\d.]+$/, "");
  if (trimmed && BY_INTERPRETER.has(trimmed)) return BY_INTERPRETER.get(trimmed)!;
  const cut = word.replace(/\d.*$/, "");
  if (cut && BY_INTERPRETER.has(cut)) return BY_INTERPRETER.get(cut)!;
  return null;
}

/** The language of a "#!" first line, or null. */
export function languageFromShebang(firstLine: string | null | undefined): string | null {
  if (!firstLine || !firstLine.startsWith("#!")) return null;
  const words = firstLine.slice(2).trim().split(/\s+/).filter(Boolean);
  let i = 0;
  if (words.length > 0 && baseName(words[0]!) === "env") {
    // Options come first, then assignments: a hyphen word after an assignment is the program.
    i = 1;
    while (i < words.length && words[i]!.startsWith("-")) i += words[i] === "-u" || words[i] === "-C" ? 2 : 1;
    while (i < words.length && /^\w+=/.test(words[i]!)) i += 1;
  }
  const word = words[i];
  if (!word) return null;
  return interpreterLanguage(baseName(word));
}

/** The language named by a vim or emacs mode line, or null. */
export function languageFromModeline(modeLine: string | null | undefined): string | null {
  if (!modeLine) return null;
  let name: string | null = null;
  // The markers are plain text: no word boundary is asked for before "vim:" or "ft=".
  const vim = /(?:vim?|ex):.*?(?:ft|filetype|syntax)=([A-Za-z0-9_+#-]+)/.exec(modeLine);
  if (vim) name = vim[1]!;
  else {
    const emacs = /-\*-\s*(?:.*?mode\s*:\s*([^\s;]+)|([^\s;:]+)\s*-\*-)/i.exec(modeLine);
    if (emacs) name = (emacs[1] ?? emacs[2]) || null;
  }
  if (!name) return null;
  const lower = name.toLowerCase();
  const normal = normalizeLanguage(lower);
  if (normal) return normal;
  const viaInterpreter = interpreterLanguage(lower);
  return viaInterpreter ? normalizeLanguage(viaInterpreter) : null;
}

const HEAD = 4096;

/** "xml", "html" or "json" from the start of a text, or null. */
export function languageFromContent(head: string | null | undefined): string | null {
  if (!head) return null;
  const cutAtLimit = head.length >= HEAD;
  const text = head.replace(/^\uFEFF/, "").replace(/^\s+/, "");
  if (/^<(\?xml|svg)\b/i.test(text)) return "xml";
  // Plain prefixes: "<htmlx" counts, a doctype with two blanks before "html" does not.
  const lower = text.slice(0, 14).toLowerCase();
  if (lower.startsWith("<!doctype html") || lower.startsWith("<html")) return "html";
  if (text.startsWith("[") || text.startsWith("{")) {
    try {
      JSON.parse(text.slice(0, HEAD));
      return "json";
    } catch {
      /* a cut head does not parse; its shape may still tell */
    }
    if (cutAtLimit && (/^\{\s*"/.test(text) || /^\[\s*[[{"\d\-tfn\]]/.test(text))) return "json";
  }
  return null;
}

export interface LanguageProbe {
  firstLine?: string | null;
  modeLine?: string | null;
  head?: string | null;
}

/** The language a file is shown in, first hit winning: override, name, shebang, mode line, content, "text". */
export function resolveFileLanguage(path: string, probe: LanguageProbe = {}, override?: string | null): string {
  if (override) return normalizeLanguage(override) ?? "text";
  return (
    guessByName(path) ??
    languageFromShebang(probe.firstLine) ??
    languageFromModeline(probe.modeLine) ??
    languageFromContent(probe.head ?? probe.firstLine) ??
    "text"
  );
}

export function languageOf(path: string): string {
  return guessByName(path) ?? "text";
}

const GENERATED_NAMES = new Set([
  "package-lock.json", "npm-shrinkwrap.json", "yarn.lock", "pnpm-lock.yaml", "bun.lock", "cargo.lock", "gemfile.lock", "poetry.lock",
  "pipfile.lock", "uv.lock", "composer.lock", "go.sum", "flake.lock", "podfile.lock", "package.resolved", "mix.lock", "pubspec.lock",
]);

/** Whether a file is produced by a tool rather than written by hand. */
export function isGeneratedPath(path: string): boolean {
  const name = baseName(path).toLowerCase();
  if (GENERATED_NAMES.has(name)) return true;
  return /\.min\.(js|mjs|cjs|css)$/.test(name) || /\.(js|css)\.map$/.test(name) || /\.generated\.\w+$/.test(name) || /\.pb\.go$/.test(name) || /_pb2\.py$/.test(name);
}
