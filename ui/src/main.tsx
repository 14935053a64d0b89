/** The page's entry: runs once per window page. */
// First of all: the capabilities query goes out before the other modules are evaluated.
import "./shell/firstMessage";
import { installAreas } from "./areas";
import { startWindow } from "./shell/window/main";

installAreas();
startWindow();
