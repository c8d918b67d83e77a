import { useEffect, useLayoutEffect } from "react";
import { Frame } from "./components/Frame";
import { useBoot } from "./boot";
import { installCutTitles } from "./lib/cutText";

export function App() {
  useBoot();
  useLayoutEffect(() => {
    performance.mark("tv-first-commit");
  }, []);
  useEffect(() => installCutTitles(), []);
  return <Frame />;
}
