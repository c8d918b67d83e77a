import { Fragment, isValidElement, type ReactNode } from "react";
import { useT } from "./i18n";

/** Translation whose placeholders may be elements (a word in monospace, a path); the rest stays plain text. */
export function useRichT() {
  const t = useT();
  return (key: string, params: Record<string, ReactNode | string | number>): ReactNode => {
    const nodes: ReactNode[] = [];
    const plain: Record<string, unknown> = {};
    for (const [name, value] of Object.entries(params)) {
      if (isValidElement(value)) {
        plain[name] = `\u0000${nodes.length}\u0000`;
        nodes.push(value);
      } else plain[name] = value;
    }
    const parts = t(key, plain).split(/\u0000(\d+)\u0000/);
    return parts.map((part, i) => <Fragment key={i}>{i % 2 === 1 ? nodes[Number(part)] : part}</Fragment>);
  };
}
