/** The pull-requests app's entry: the view body, loaded on demand by the app registry. */
export { default } from "./PullsApp";
