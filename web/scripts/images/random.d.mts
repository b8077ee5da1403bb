// The types of random.mjs, for the TypeScript that imports it.

/** A generator of numbers in [0, 1): the same sequence for the same seed, on every run. */
export function mulberry32(seed: number): () => number
