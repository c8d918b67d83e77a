import "./lib/ipc";
import "./lib/theme";
import { languageReady } from "./i18n/i18n";
import "./index.css";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { installProbeHook, installTestHook } from "./lib/testHook";
import { keepInputOrder } from "./lib/inputOrder";

// Marks for the start-up benchmark: every module has run; the first render is in the page.
performance.mark("tv-modules-run");
installTestHook();
installProbeHook();
keepInputOrder();
// The faces the pre-paint script is loading. Styled before they are in, the first render would be
// styled and laid out with fallback fonts and then once more with the faces, before it is painted.
// A face whose load neither ends nor fails holds the page back no longer than a second.
const FACES_WAIT_MS = 1000;
const facesReady = Promise.race([
  Promise.all(
    typeof document.fonts?.forEach === "function"
      ? [...document.fonts].filter((f) => f.status === "loading").map((f) => f.loaded.catch(() => {}))
      : [],
  ),
  new Promise((resolve) => setTimeout(resolve, FACES_WAIT_MS)),
]);

// The first render waits for the start language's texts (asked for beside this script) and the
// faces, then runs at once in this task instead of one the scheduler queues behind the rest of the
// start; it draws even if the texts or faces could not be had.
void Promise.all([languageReady.catch(() => {}), facesReady]).then(() => {
  const root = createRoot(document.getElementById("root")!);
  flushSync(() =>
    root.render(
      <StrictMode>
        <App />
      </StrictMode>,
    ),
  );
});
