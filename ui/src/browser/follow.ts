/** Whether this window's browser background follows the tabs the back end opens: it sets this once it listens. */
export const browserFollow = { listening: false };

/**
 * Hides every page the window shows natively and answers how to place them again; set by the
 * page surface once a page has been placed, so that a window without one loads none of it.
 */
export const nativeFrames: { hideAll: (() => () => void) | null } = { hideAll: null };
