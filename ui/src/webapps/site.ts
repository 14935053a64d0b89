/**
 * The registrable site of a host ("mail.example.co.uk" → "example.co.uk"), for the sign-in texts
 * of the install dialog. The lists are the same small table the back end copies sign-ins by:
 * country-code second levels, a few registry suffixes, one wildcard suffix and hosting
 * platforms whose every customer is a site of its own.
 */
const CC_PUBLIC_SLD = ["ac", "co", "com", "edu", "gen", "go", "gob", "gov", "govt", "ltd", "mil", "ne", "net", "nom", "or", "org", "plc", "sch"];
const ICANN = ["me.uk", "lg.jp", "id.au", "idv.tw"];
const WILDCARDS = ["sch.uk"];
const HOSTING = [
  "github.io", "gitlab.io", "netlify.app", "vercel.app", "pages.dev", "workers.dev", "herokuapp.com", "fly.dev", "onrender.com", "web.app",
  "firebaseapp.com", "azurewebsites.net", "azurestaticapps.net", "appspot.com", "deno.dev", "glitch.me", "surge.sh", "ngrok.io", "ngrok-free.app",
  "cloudfront.net", "blogspot.com", "notion.site",
];

const labelsOf = (s: string) => s.split(".").length;

export function siteOf(host: string): string {
  const h = host.toLowerCase().replace(/^\.+|\.+$/g, "");
  const labels = h.split(".");
  const n = labels.length;
  // A port, an address of digits or a short host are their own site.
  if (n <= 2 || /^[\d.]+$/.test(h) || h.includes(":")) return h;
  const ends = (suffix: string) => h.endsWith("." + suffix);
  let keep = labels[n - 1]!.length === 2 && CC_PUBLIC_SLD.includes(labels[n - 2]!) ? 2 : 1;
  for (const suffix of [...ICANN, ...HOSTING]) {
    const w = labelsOf(suffix);
    if (w > keep && w < n && ends(suffix)) keep = w;
  }
  for (const suffix of WILDCARDS) {
    const w = labelsOf(suffix) + 1;
    if (w > keep && w < n && ends(suffix)) keep = w;
  }
  return labels.slice(n - keep - 1).join(".");
}
