/** What the update screens offer other areas: the update state and its actions. */
export { updates, useUpdates } from "./client";
