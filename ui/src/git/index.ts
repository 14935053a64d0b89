/** What source control offers other areas: the repository summary. */
export { useRepoSummary } from "./repoStatus";
