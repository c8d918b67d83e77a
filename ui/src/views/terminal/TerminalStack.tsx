import { useStore } from "../../lib/store";
import { workspaceStore } from "../../lib/workspace";
import { TerminalPane } from "./TerminalPane";

/** Every tab's terminal stays mounted; only the active one shows, and none while another view is current. */
export function TerminalStack() {
  const terminals = useStore(workspaceStore, (s) => s.terminals);
  const active = useStore(workspaceStore, (s) => s.activeTerminal);
  const shown = useStore(workspaceStore, (s) => s.view === "terminal");
  return (
    <div className={`absolute inset-0 ${shown ? "" : "pointer-events-none invisible"}`} data-testid="terminal-stack" aria-hidden={!shown}>
      {terminals.map((tab) => <TerminalPane key={tab.key} tab={tab} active={tab.key === active} shown={shown} />)}
    </div>
  );
}
