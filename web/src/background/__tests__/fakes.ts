import { vi } from 'vitest'

/** One recorded use of the fake context: a method call, or a property write as `set name`. */
export interface Call {
  name: string
  args: unknown[]
}

export interface FakeContext {
  ctx: CanvasRenderingContext2D
  calls: Call[]
  /** The calls named `name`, in order. */
  named(name: string): Call[]
  clear(): void
}

/** A 2D context that draws nothing and records every call and property write. */
export function fakeContext(): FakeContext {
  const calls: Call[] = []
  const values: Record<string, unknown> = { imageSmoothingEnabled: true }
  const ctx = new Proxy(
    {},
    {
      get(_target, key) {
        if (typeof key !== 'string') return undefined
        if (key in values) return values[key]
        return (...args: unknown[]) => {
          calls.push({ name: key, args })
          if (key === 'createLinearGradient') {
            const gradient = {
              args,
              stops: [] as [number, string][],
              addColorStop(offset: number, color: string) {
                gradient.stops.push([offset, color])
              },
            }
            return gradient
          }
          return undefined
        }
      },
      set(_target, key, value: unknown) {
        if (typeof key !== 'string') return false
        values[key] = value
        calls.push({ name: `set ${key}`, args: [value] })
        return true
      },
    },
  ) as CanvasRenderingContext2D
  return {
    ctx,
    calls,
    named: (name) => calls.filter((c) => c.name === name),
    clear: () => {
      calls.length = 0
    },
  }
}

/** Animation frames run by hand: `run` calls the callbacks pending at that moment with time stamp `time`. */
export interface FakeFrames {
  pending: Map<number, FrameRequestCallback>
  cancelled: number[]
  run(time?: number): void
}

export function installFakeFrames(): FakeFrames {
  let next = 1
  const frames: FakeFrames = {
    pending: new Map(),
    cancelled: [],
    run(time = 0) {
      const due = [...frames.pending]
      frames.pending.clear()
      for (const [, callback] of due) callback(time)
    },
  }
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => {
    const id = next++
    frames.pending.set(id, callback)
    return id
  })
  vi.stubGlobal('cancelAnimationFrame', (id: number) => {
    frames.cancelled.push(id)
    frames.pending.delete(id)
  })
  return frames
}

/** Stands in for `Image`: it never loads by itself; a test calls `load()` when it wants it loaded. */
export class FakeImage extends EventTarget {
  static made: FakeImage[] = []
  src = ''
  constructor() {
    super()
    FakeImage.made.push(this)
  }
  load(): void {
    this.dispatchEvent(new Event('load'))
  }
}

export function installFakeImage(): typeof FakeImage {
  FakeImage.made = []
  vi.stubGlobal('Image', FakeImage)
  return FakeImage
}

/** A small seeded generator, so range checks see many different draws in every run alike. */
export { mulberry32 as seeded } from '../../../scripts/images/random.mjs'
