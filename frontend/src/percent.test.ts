import { percentOf } from "./percent";

describe("percentOf", () => {
  // Exact halves that floating point puts just below .5 must still go up.
  it.each([
    [23, 40, 58],
    [1, 200, 1],
    [7, 8, 88],
    [1, 8, 13],
    [29, 200, 15],
    [57, 200, 29],
    [1, 3, 33],
    [2, 3, 67],
    [1, 201, 0],
    [0, 40, 0],
    [40, 40, 100],
    [41, 40, 100],
    [5, 0, 0],
    [2 ** 52 + 1, 2 ** 53, 50],
    [Number.MAX_SAFE_INTEGER - 1, Number.MAX_SAFE_INTEGER, 100],
  ])("%d of %d is %d %%", (part, whole, expected) => {
    expect(percentOf(part, whole)).toBe(expected);
  });

  it("finds every exact half of small totals", () => {
    for (let whole = 1; whole <= 400; whole++)
      for (let part = 0; part <= whole; part++) {
        const twice = (200 * part) / whole; // exact when it is a whole number
        if (Number.isInteger(twice) && twice % 2 === 1) expect(percentOf(part, whole)).toBe((twice + 1) / 2);
      }
  });
});
