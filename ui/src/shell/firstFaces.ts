/**
 * The typefaces the first screen draws with, loaded as soon as the page's code starts.
 *
 * WebKit loads a web face when the first layout needs it. Until it is in, the text is laid out
 * with a stand-in face, found through a font configuration match for every size and weight on
 * screen (a few milliseconds each), and laid out again once the face arrives. The first
 * screen's text is Inter in three weights; loaded while the rest of the page's code runs, the
 * faces are in by the time the boot has ended and the stage is drawn, so its first layout is
 * its only one.
 */

/** The faces; each resolves to its Latin subset, the one the first screen's text uses. */
export const FIRST_FACES: readonly string[] = ['400 13px "Inter"', '500 13px "Inter"', '600 13px "Inter"'];

let loading: Promise<void> | null = null;

/** Starts loading the first screen's faces once; answers when every one has settled (loaded or failed). */
export function loadFirstFaces(fonts: FontFaceSet | undefined = typeof document === "undefined" ? undefined : document.fonts): Promise<void> {
  loading ??= (async () => {
    if (!fonts || typeof fonts.load !== "function") return;
    await Promise.all(FIRST_FACES.map((font) => fonts.load(font).catch(() => undefined)));
  })();
  return loading;
}
