// The DOM event by which page-world scripts hand page data to the tab's helper. Its detail
// is a JSON text (a string crosses script worlds; objects do not).
export const RELAY_EVENT = "kivo-page-report";
// A sub-frame's camera or microphone request about to be made; detail: a JSON list of kinds.
export const PERM_EVENT = "kivo-frame-media";
// The helper's developer settings for the page's world (routes, emulation); detail: a JSON
// text {op, args}. Only the page's own requests and media queries change with them.
export const DEVOPS_EVENT = "kivo-dev-settings";
// A web app's page asks for an app facility (badge, notification, closing a sign-in pop-up);
// detail: a JSON object with `op` and that operation's fields. Anything can fire it: the
// receiver treats it as the page's own request and the application limits it again.
export const APP_EVENT = "kivo-webapp-request";
