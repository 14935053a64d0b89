/** The voice area: for now the dictation shortcut and the palette's toggle. */
import type { AreaModule } from "../shell/slots";
import { installDictation } from "./dictation";

export const voiceArea: AreaModule = { id: "voice", install: installDictation };
