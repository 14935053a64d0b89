/** Whether this window's browser background follows the tabs the back end opens: it sets this once it listens. */
export const browserFollow = { listening: false };
