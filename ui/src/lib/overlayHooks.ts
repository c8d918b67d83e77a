import { useEffect } from "react";
import { acquireOverlay } from "./overlay";

/** Holds the overlay counter while `open` is true. */
export function useOverlay(open: boolean): void {
  useEffect(() => (open ? acquireOverlay() : undefined), [open]);
}
