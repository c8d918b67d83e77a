// Which rows of the sync item list are drawn. A page of thousands of rows takes the browser a
// tenth of a second to lay out again whenever one of them changes, so only the rows in view and
// a screen's height either side are drawn, each at its own place; the list keeps the height of
// all of them. A row's height follows from its shape (with or without a reason line), so every
// row's place is known without drawing it.

/**
 * The top of every row, and last the height of them all: each row is its own height tall, with
 * a divider above every row but the first.
 */
export function rowTops(heights: readonly number[], divider: number): number[] {
  const tops = new Array<number>(heights.length + 1);
  let at = 0;
  for (let i = 0; i < heights.length; ++i) {
    tops[i] = at;
    at += heights[i] + (i + 1 < heights.length ? divider : 0);
  }
  tops[heights.length] = at;
  return tops;
}

/** The first row that reaches below `y`: the count of rows when none does. */
function firstBelow(tops: readonly number[], y: number): number {
  const n = tops.length - 1;
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    // Row `mid` ends where the next one starts.
    if (tops[mid + 1] > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * The rows [first, end) that any part of the span [from, to) of the list's height falls on; an
 * empty span, or one off the list, gives no rows.
 */
export function rowRange(tops: readonly number[], from: number, to: number): [number, number] {
  const n = tops.length - 1;
  if (n <= 0 || to <= from || to <= 0 || from >= tops[n]) return [0, 0];
  const first = firstBelow(tops, Math.max(0, from));
  let end = first;
  while (end < n && tops[end] < to) ++end;
  return [first, end];
}
