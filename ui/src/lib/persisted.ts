import { useCallback, useState } from "react";
import { readJson, writeJson } from "./storage";

/**
 * A value kept in local storage as JSON: read once when the view mounts (missing or
 * unparsable → the default), and written at every change before the view re-renders.
 */
export function usePersistedValue<T>(key: string, fallback: T, check?: (v: unknown) => v is T) {
  const [value, setValue] = useState<T>(() => readJson(key, fallback, check));
  const set = useCallback(
    (next: T) => {
      writeJson(key, next);
      setValue(next);
    },
    [key],
  );
  return [value, set] as const;
}
