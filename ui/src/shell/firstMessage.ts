/**
 * The page's first message to the back end. The entry imports this module before any other,
 * so it runs before the rest of the interface's code (the stores, the stage, the apps' wiring)
 * is evaluated: the back end hears from the page early, and the capabilities' answer is
 * usually in by the first paint.
 */
import { askEarly, platformCaps } from "../native";
import { loadFirstFaces } from "./firstFaces";
import { mark } from "./perf";

mark("main");
platformCaps();
// The shell's modules for the boot's first asks start loading here; the asks leave once they are in.
askEarly();
// The faces come from the page's own assets while the rest of the code is evaluated.
void loadFirstFaces();
