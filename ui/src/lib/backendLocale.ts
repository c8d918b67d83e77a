import { createStore } from "./store";
import type { Lang } from "../i18n/i18n";

// The language the back end was last told (after its answer, or its failure). Views whose
// answers carry back-end texts in that language (the Windows Terminal install labels) load
// once it is known and again when it changes.
export const backendLocaleStore = createStore<{ locale: Lang | null }>({ locale: null });
