import { Frame } from "./components/Frame";
import { useBoot } from "./boot";

export function App() {
  useBoot();
  return <Frame />;
}
