import { useLayoutEffect } from "react";
import { Frame } from "./components/Frame";
import { useBoot } from "./boot";

export function App() {
  useBoot();
  useLayoutEffect(() => {
    performance.mark("tv-first-commit");
  }, []);
  return <Frame />;
}
