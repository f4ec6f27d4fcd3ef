/**
 * part / whole as a whole percentage, at most 100, halves going up. Counts
 * are rounded in integers: in floating point some exact halves (23 of 40)
 * land just below .5 and would round down.
 */
export function percentOf(part: number, whole: number): number {
  if (!(whole > 0) || !(part > 0)) return 0;
  if (part >= whole) return 100;
  if (!Number.isInteger(part) || !Number.isInteger(whole)) return Math.round((part * 100) / whole);
  const scaled = BigInt(part) * 100n;
  const w = BigInt(whole);
  const q = scaled / w;
  return Number(2n * (scaled % w) >= w ? q + 1n : q);
}
