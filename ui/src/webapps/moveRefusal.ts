// What the user can do instead is part of the refusal: the app opens in any window from its dock.
export const MOVE_REFUSED = "Moving a web app to another window is not available on Linux in this version of kivo: open it from the dock in the other window instead";
