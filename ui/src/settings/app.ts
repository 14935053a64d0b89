/** The settings app (its body loads when the app is first opened). */
export { default } from "./SettingsApp";
