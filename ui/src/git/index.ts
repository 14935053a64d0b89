/** What source control offers other areas: the repository summary. */
export { useGitSummary } from "./repoStatus";
