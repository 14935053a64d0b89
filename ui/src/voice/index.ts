/** What dictation offers other areas: starting, stopping and following it. */
export { cancelDictation, startDictation, stopDictation, toggleDictation, useDictation } from "./controls";
