import "./lib/ipc";
import "./lib/theme";
import { languageReady } from "./i18n/i18n";
import "./index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { installProbeHook, installTestHook } from "./lib/testHook";

// Marks for the start-up benchmark: every module has run; the first render is in the page.
performance.mark("tv-modules-run");
installTestHook();
installProbeHook();
// The first render waits for the start language's texts (fetched while the modules ran); it
// draws even if they could not be had.
void languageReady.catch(() => {}).then(() =>
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);
