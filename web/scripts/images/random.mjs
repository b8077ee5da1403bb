// The seeded generator (mulberry32) of the picture script and of the interface's tests: plain Node and
// Vitest both import this one copy. The pictures' bytes depend on its every draw.

/** A generator of numbers in [0, 1): the same sequence for the same seed, on every run. */
export function mulberry32(seed) {
  let a = seed >>> 0
  return () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}
