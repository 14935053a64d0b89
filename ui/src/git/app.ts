/** The source-control app's entry: the view body, loaded on demand by the app registry. */
import { inDesktopShell } from "../native";
import { setGitClient } from "./client";
import { sampleClient, sampleRepo } from "./sample";

// Outside the desktop shell (the browser preview) the app shows an in-memory repository.
if (!inDesktopShell) {
  const repo = sampleRepo();
  repo.work.set("src/app.ts", "export const x = 2;\nexport const y = 3;\n");
  repo.work.set("notes.md", "A new file\n");
  setGitClient(sampleClient({ "": repo }));
}

export { default } from "./components/App";
