import { describe, expect, it } from 'vitest'
import { traceWave, wavePoints, waveYAt, type WavePoint } from '../wave'
import { advanceWalk, createProgressBarState, easeToward, fillLength, percentText } from '../progressFrame'
import { fakeContext } from './fakes'

// The progress bar's band on the Home page: 450 wide, canvas 80 high, so the band starts at y 35 and is 40 high.
const band = { x0: 12, y0: 35, w: 450, h: 40, f: 1.5, n: 20 }

function shape(k: number, p: number): number {
  return Math.sin(0.5 * k + 0.2 * p) * 0.3 + Math.cos(0.2 * k + 0.1 * p) * 0.3 + Math.sin(0.8 * k - 0.15 * p) * 0.4
}

describe('wave', () => {
  it('lays 21 points 22.5 apart from the band start to its end, both ends on the rest line y 59', () => {
    for (const phase of [0, 0.05, 3.7]) {
      const points = wavePoints(band.x0, band.y0, band.w, band.h, band.f, band.n, phase)
      expect(points).toHaveLength(21)
      points.forEach((p, k) => expect(p.x).toBeCloseTo(12 + 22.5 * k, 10))
      expect(points[0]!.y).toBeCloseTo(59, 10)
      expect(points[20]!.y).toBeCloseTo(59, 10)
    }
  })

  it('reaches its full amplitude of 18 five segments from each end and tapers linearly to the ends', () => {
    const phase = 1.3
    const points = wavePoints(band.x0, band.y0, band.w, band.h, band.f, band.n, phase)
    const amplitudes: [number, number][] = [
      [1, 3.6], [2, 7.2], [4, 14.4], [5, 18], [10, 18], [15, 18], [16, 14.4], [19, 3.6],
    ]
    for (const [k, amplitude] of amplitudes) {
      expect(points[k]!.y, `point ${k}`).toBeCloseTo(59 + amplitude * shape(k, phase), 10)
    }
    for (const p of points) expect(Math.abs(p.y - 59)).toBeLessThanOrEqual(18)
  })

  it('traces the closed area under the wave down to the band bottom at y 75', () => {
    const fake = fakeContext()
    const points = traceWave(fake.ctx, band.x0, band.y0, band.w, band.h, band.f, band.n, 0)
    const names = fake.calls.map((c) => c.name)
    expect(names).toEqual(['beginPath', 'moveTo', ...Array(21).fill('lineTo'), 'lineTo', 'lineTo', 'closePath'])
    expect(fake.calls[1]!.args).toEqual([12, 75])
    const lines = fake.named('lineTo').map((c) => c.args)
    expect(lines.slice(0, 21)).toEqual(points.map((p) => [p.x, p.y]))
    expect(lines.slice(21)).toEqual([[462, 75], [12, 75]])
  })

  it('answers its height at x between, on and beyond the points, and 0 with none', () => {
    const points: WavePoint[] = [
      { x: 0, y: 10 },
      { x: 10, y: 20 },
      { x: 20, y: 0 },
    ]
    const cases: [number, number][] = [
      [-5, 10], [0, 10], [5, 15], [10, 20], [12.5, 15], [20, 0], [30, 0],
    ]
    for (const [x, y] of cases) expect(waveYAt(points, x), `x ${x}`).toBeCloseTo(y, 10)
    expect(waveYAt([], 5)).toBe(0)
    expect(waveYAt([{ x: 4, y: 7 }], 100)).toBe(7)
  })
})

describe('progress bar values', () => {
  it('eases the shown value by a tenth of the gap per frame, passing 90 % at the 22nd frame', () => {
    let shown = 0
    const after: number[] = []
    for (let n = 1; n <= 30; n++) {
      shown = easeToward(shown, 100)
      after.push(shown)
      expect(shown).toBeCloseTo(100 * (1 - 0.9 ** n), 9)
    }
    expect(after[20]).toBeLessThan(90)
    expect(after[21]).toBeGreaterThanOrEqual(90)
  })

  it('fills the band in proportion, clamped to its ends', () => {
    const cases: [number, number][] = [
      [0, 0], [50, 225], [100, 450], [120, 450], [-10, 0], [33.5, 150.75],
    ]
    for (const [shown, length] of cases) expect(fillLength(shown, 450), `shown ${shown}`).toBeCloseTo(length, 10)
  })

  it('shows the real progress rounded with halves upward', () => {
    const cases: [number, string][] = [
      [33.5, '34%'], [120, '120%'], [0, '0%'], [99.4, '99%'], [99.5, '100%'], [2.5, '3%'], [-0.4, '0%'],
    ]
    for (const [progress, text] of cases) expect(percentText(progress)).toBe(text)
  })

  it('changes the walk frame only when strictly more than one interval has passed, wrapping at the count', () => {
    const state = createProgressBarState(0)
    const frames: [number, number][] = [
      [1000, 0], [1125, 0], [1125.5, 1], [1250, 1], [1251, 2], [1400, 3], [1526, 0],
    ]
    for (const [time, index] of frames) {
      advanceWalk(state, time, 125, 4)
      expect(state.frameIndex, `at ${time}`).toBe(index)
    }
  })
})
