/**
 * Whether a modal opened here must leave its view's box for the page's body. A view on the
 * stage is placed by a transform, which makes it the frame of every fixed layer inside it: a
 * dialog wider than the view would be cut off at both edges. Elsewhere (the side panel, the
 * window's own layers) a modal stays where it is drawn.
 */
import { createContext } from "react";

export const DialogLayer = createContext<{ lift: boolean }>({ lift: false });
