/**
 * The typefaces the first screen draws with, loaded as soon as the page's code starts.
 *
 * WebKit loads a web face when the first layout needs it. Until it is in, the text is laid out
 * with a stand-in face, found through a font configuration match for every size and weight on
 * screen (a few milliseconds each), and laid out again once the face arrives. The first
 * screen's text is Inter in three weights; loaded while the rest of the page's code runs, the
 * faces are in by the time the stage is drawn, so its first layout is its only one.
 */

/** The faces; each resolves to its Latin subset, the one the first screen's text uses. */
export const FIRST_FACES: readonly string[] = ['400 13px "Inter"', '500 13px "Inter"', '600 13px "Inter"'];

/** The first screen waits at most this long for its faces: past it, a stand-in face is better than no screen. */
export const FIRST_FACES_WAIT_MS = 1000;

let loading: Promise<void> | null = null;

/** Starts loading the first screen's faces once; answers when every one has settled (loaded or failed). */
export function loadFirstFaces(fonts: FontFaceSet | undefined = typeof document === "undefined" ? undefined : document.fonts): Promise<void> {
  loading ??= (async () => {
    if (!fonts || typeof fonts.load !== "function") return;
    await Promise.all(FIRST_FACES.map((font) => fonts.load(font).catch(() => undefined)));
  })();
  return loading;
}

/** Answers once the first faces have settled or `ms` have passed, whichever comes first. */
export function firstFacesOrTimeout(ms = FIRST_FACES_WAIT_MS): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return Promise.race([loadFirstFaces(), new Promise<void>((resolve) => (timer = setTimeout(resolve, ms)))]).finally(() => clearTimeout(timer));
}
