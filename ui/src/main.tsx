import "./lib/ipc";
import "./lib/theme";
import "./i18n/i18n";
import "./index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { installProbeHook, installTestHook } from "./lib/testHook";

installTestHook();
installProbeHook();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
