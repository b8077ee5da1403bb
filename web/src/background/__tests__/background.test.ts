import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createBackground } from '../background'
import {
  createParticles,
  createSprite,
  moveParticle,
  moveSprite,
  PARTICLE_COLORS,
  type BackgroundParticle,
  type BackgroundSprite,
} from '../particles'
import {
  fakeContext,
  installFakeFrames,
  installFakeImage,
  seeded,
  type FakeContext,
  type FakeFrames,
  type FakeImage,
} from './fakes'

const ALMOST_ONE = 1 - 2 ** -40

describe('seeding', () => {
  it('creates 80 particles and a sprite at the ends of their ranges', () => {
    const low = createParticles(900, 600, () => 0)
    const high = createParticles(900, 600, () => ALMOST_ONE)
    expect(low).toHaveLength(80)
    expect(low[0]).toEqual({
      x: 0, y: 0, size: 1, speedX: -0.25, speedY: -0.25, color: PARTICLE_COLORS[0],
      opacity: 0.3, rotation: 0, rotationSpeed: -0.25,
    })
    const top = high[0]!
    expect(top.color).toBe(PARTICLE_COLORS[3])
    expect([top.x, top.y, top.size, top.speedX, top.opacity, top.rotation, top.rotationSpeed]).toEqual(
      [900, 600, 5, 0.25, 1, 360, 0.25].map((v) => expect.closeTo(v, 6)),
    )
    expect(createSprite(900, 600, () => 0)).toEqual({
      x: 0, y: 0, rotation: 0, rotationSpeed: -0.6, speedX: -0.35, speedY: -0.35, scale: 1, opacity: 0.6,
    })
  })

  it('keeps every seeded value inside its half-open range and uses all four colours', () => {
    const particles = createParticles(900, 600, seeded(7))
    const within = (v: number, lo: number, hi: number) => v >= lo && v < hi
    for (const p of particles) {
      expect(within(p.x, 0, 900) && within(p.y, 0, 600), 'position').toBe(true)
      expect(within(p.size, 1, 5) && within(p.opacity, 0.3, 1) && within(p.rotation, 0, 360)).toBe(true)
      for (const speed of [p.speedX, p.speedY, p.rotationSpeed]) expect(within(speed, -0.25, 0.25)).toBe(true)
    }
    expect(new Set(particles.map((p) => p.color))).toEqual(new Set(PARTICLE_COLORS))
  })
})

function particle(over: Partial<BackgroundParticle>): BackgroundParticle {
  return { x: 100, y: 100, size: 2, speedX: 0, speedY: 0, color: PARTICLE_COLORS[0], opacity: 1, rotation: 0,
    rotationSpeed: 0, ...over }
}

function sprite(over: Partial<BackgroundSprite>): BackgroundSprite {
  return { x: 100, y: 100, rotation: 0, rotationSpeed: 0, speedX: 0, speedY: 0, scale: 1, opacity: 1, ...over }
}

describe('motion', () => {
  it('bounces a particle when its moved position is beyond an edge, whatever its direction', () => {
    // [start x, speedX, speedX after one frame] on a canvas 900 wide
    const cases: [number, number, number][] = [
      [899.9, 0.25, -0.25], // crosses the right edge
      [899.75, 0.25, 0.25], // lands exactly on it: not beyond
      [0.1, -0.25, 0.25], // crosses the left edge
      [950, -0.25, 0.25], // left far outside by a shrink: turns back outward
      [500, 0.25, 0.25],
    ]
    for (const [x, speedX, after] of cases) {
      const p = particle({ x, speedX, rotationSpeed: 0.2 })
      moveParticle(p, 900, 600)
      expect(p.speedX, `from x ${x}`).toBe(after)
      expect(p.x).toBeCloseTo(x + speedX, 10)
      expect(p.rotation).toBeCloseTo(0.2, 10)
    }
    const low = particle({ y: 599.9, speedY: 0.25 })
    moveParticle(low, 900, 600)
    expect(low.speedY).toBe(-0.25)
  })

  it('jitters in place a particle stranded beyond the edge after the window shrank', () => {
    const p = particle({ x: 950, speedX: -0.25 })
    const seen = new Set<number>()
    for (let i = 0; i < 6; i++) {
      moveParticle(p, 900, 600)
      seen.add(Math.round(p.x * 100) / 100)
    }
    expect([...seen].sort()).toEqual([949.75, 950])
  })

  it('turns the sprite only beyond its 32-pixel margin and nudges its other speed', () => {
    // x after the move: -32.1 is beyond the margin, -31.9 is not
    const out = sprite({ x: -31.8, speedX: -0.3, speedY: 0.1 })
    moveSprite(out, 900, 600, () => 1)
    expect(out.speedX).toBeCloseTo(0.3, 10)
    expect(out.speedY).toBeCloseTo(0.1 + 0.15, 10)

    const inside = sprite({ x: -31.6, speedX: -0.3, speedY: 0.1 })
    moveSprite(inside, 900, 600, () => 1)
    expect([inside.speedX, inside.speedY]).toEqual([-0.3, 0.1])

    const bottom = sprite({ y: 632, speedY: 0.2, speedX: 0 })
    moveSprite(bottom, 900, 600, () => 0)
    expect(bottom.speedY).toBe(-0.2)
    expect(bottom.speedX).toBeCloseTo(-0.15, 10)
  })

  it('clamps the sprite speeds to ±1.5 on every frame, nudged or not', () => {
    const fast = sprite({ speedX: 2, speedY: -1.6 })
    moveSprite(fast, 900, 600, () => 0.5)
    expect([fast.speedX, fast.speedY]).toEqual([1.5, -1.5])
    const nudged = sprite({ x: 933, speedX: 1.2, speedY: 1.45 })
    moveSprite(nudged, 900, 600, () => ALMOST_ONE)
    expect([nudged.speedX, nudged.speedY]).toEqual([-1.2, 1.5])
  })
})

describe('createBackground', () => {
  let frames: FakeFrames
  let images: typeof FakeImage
  let fake: FakeContext
  let canvas: HTMLCanvasElement | null

  beforeEach(() => {
    frames = installFakeFrames()
    images = installFakeImage()
    fake = fakeContext()
    canvas = document.createElement('canvas')
    canvas.getContext = (() => fake.ctx) as unknown as HTMLCanvasElement['getContext']
    vi.stubGlobal('innerWidth', 900)
    vi.stubGlobal('innerHeight', 600)
  })

  afterEach(() => {
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
  })

  function start(random: () => number = seeded(1)) {
    const background = createBackground(() => canvas, 'data:sprite', random)
    background.startBackground()
    return background
  }

  it('loads the sprite at creation, sizes the canvas to the window and draws the first frame at once', () => {
    const background = createBackground(() => canvas, 'data:sprite', seeded(1))
    expect(images.made.map((i) => i.src)).toEqual(['data:sprite'])
    background.startBackground()
    expect([canvas!.width, canvas!.height]).toEqual([900, 600])
    expect(background.particles).toHaveLength(80)
    expect(background.sprites).toHaveLength(1)
    expect(fake.named('clearRect').map((c) => c.args)).toEqual([[0, 0, 900, 600]])
    expect(fake.named('save')).toHaveLength(81)
    expect(fake.named('restore')).toHaveLength(81)
    expect(frames.pending.size).toBe(1)
    background.stopBackground()
  })

  it('draws a particle as a circle above 0.5 and as a diamond otherwise, fresh each frame', () => {
    const diamonds = createBackground(() => canvas, 'x', () => 0.5)
    diamonds.startBackground()
    expect(fake.named('arc')).toHaveLength(0)
    expect(fake.named('closePath')).toHaveLength(80)
    const size = diamonds.particles[0]!.size
    expect(fake.named('moveTo')[0]!.args).toEqual([0, -size])
    expect(fake.named('lineTo').slice(0, 3).map((c) => c.args)).toEqual([[size, 0], [0, size], [-size, 0]])
    diamonds.stopBackground()

    const circles = createBackground(() => canvas, 'x', () => 0.51)
    fake.clear()
    circles.startBackground()
    expect(fake.named('arc')).toHaveLength(80)
    const first = circles.particles[0]!
    expect(fake.named('arc')[0]!.args).toEqual([0, 0, first.size, 0, Math.PI * 2])
    expect(fake.named('rotate')[0]!.args[0]).toBeCloseTo(((first.rotation) * Math.PI) / 180, 12)
    expect(fake.named('set fillStyle')[0]!.args[0]).toBe(first.color)
    expect(fake.named('set globalAlpha')[0]!.args[0]).toBe(first.opacity)
    circles.stopBackground()
  })

  it('draws the sprite only once its image has loaded, centred on its position', () => {
    const background = start()
    expect(fake.named('drawImage')).toHaveLength(0)
    images.made[0]!.load()
    frames.run(16)
    const draw = fake.named('drawImage')
    expect(draw).toHaveLength(1)
    expect(draw[0]!.args).toEqual([images.made[0], -16, -16, 32, 32])
    const s = background.sprites[0]!
    expect(fake.named('translate').at(-1)!.args).toEqual([s.x, s.y])
    expect(fake.named('scale').at(-1)!.args).toEqual([1, 1])
    background.stopBackground()
  })

  it('keeps one frame request pending while it runs, even when started twice', () => {
    const background = start()
    for (let i = 0; i < 5; i++) {
      frames.run(i * 16)
      expect(frames.pending.size).toBe(1)
    }
    background.startBackground()
    expect(frames.pending.size).toBe(1)
    background.stopBackground()
  })

  it('on resize takes the new window size and leaves positions and speeds as they were', () => {
    const background = start()
    const before = structuredClone([...background.particles, ...background.sprites])
    vi.stubGlobal('innerWidth', 640)
    vi.stubGlobal('innerHeight', 400)
    window.dispatchEvent(new Event('resize'))
    expect([canvas!.width, canvas!.height]).toEqual([640, 400])
    expect([...background.particles, ...background.sprites]).toEqual(before)
    background.stopBackground()
  })

  it('after stop draws nothing more and no longer follows resizes', () => {
    const background = start()
    const pendingId = [...frames.pending.keys()][0]
    background.stopBackground()
    expect(frames.cancelled).toContain(pendingId)
    fake.clear()
    frames.run(16)
    vi.stubGlobal('innerWidth', 640)
    window.dispatchEvent(new Event('resize'))
    expect(fake.calls).toHaveLength(0)
    expect(canvas!.width).toBe(900)
  })

  it('does nothing at all when the canvas is gone before the start', () => {
    const added = vi.spyOn(window, 'addEventListener')
    const page = canvas
    canvas = null
    const background = start()
    expect(frames.pending.size).toBe(0)
    expect(added).not.toHaveBeenCalledWith('resize', expect.anything())
    expect(page!.width).toBe(300)
    background.stopBackground()
  })

  it('stops its loop when the canvas goes away or yields no 2D context', () => {
    const gone = start()
    canvas = null
    fake.clear()
    frames.run(16)
    expect(fake.calls).toHaveLength(0)
    expect(frames.pending.size).toBe(0)
    gone.stopBackground()

    canvas = document.createElement('canvas')
    canvas.getContext = (() => fake.ctx) as unknown as HTMLCanvasElement['getContext']
    const blank = start()
    canvas.getContext = (() => null) as unknown as HTMLCanvasElement['getContext']
    frames.run(32)
    expect(frames.pending.size).toBe(0)
    blank.stopBackground()
  })
})
