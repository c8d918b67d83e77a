// The start-up benchmark's "React alone" page: the same document and pre-paint script as the
// program's, with a root that React mounts and fills with one line of text, so the program
// can be measured against the framework's own share of start-up in the same shell.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

performance.mark("tv-modules-run");
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <p>React</p>
  </StrictMode>,
);
