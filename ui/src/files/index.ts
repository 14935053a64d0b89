/** The files area: the files app's operations and its part of the project lifecycle. */
import type { AreaModule } from "../shell/slots";
import { installFiles } from "./boot";

export const filesArea: AreaModule = { id: "files", install: installFiles };
