/** The same tree of keys with any texts: a Russian block typed by its English one. */
export type Shape<T> = { [K in keyof T]: T[K] extends string ? string : Shape<T[K]> };
