import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import ProgressBar from '../ProgressBar.vue'
import {
  fakeContext,
  installFakeFrames,
  installFakeImage,
  type FakeContext,
  type FakeFrames,
  type FakeImage,
} from '../../background/__tests__/fakes'

const homeProps = {
  label: 'Download in progress...',
  spriteSrc: 'data:image/png;base64,AAAA',
  width: 450,
  height: 80,
  frameWidth: 32,
  frameHeight: 32,
  frameCount: 4,
  frameRate: 8,
}

let frames: FakeFrames
let images: typeof FakeImage
let fake: FakeContext
let wrapper: VueWrapper | undefined

beforeEach(() => {
  frames = installFakeFrames()
  images = installFakeImage()
  fake = fakeContext()
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    (() => fake.ctx) as unknown as HTMLCanvasElement['getContext'],
  )
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

function mountBar(props: Partial<typeof homeProps> & { progress: number }): VueWrapper {
  wrapper = mount(ProgressBar, { props: { ...homeProps, ...props } })
  return wrapper
}

function loadSheet(): void {
  const sheet = images.made.at(-1)
  if (!sheet) throw new Error('no sheet was requested')
  sheet.load()
}

/** The figure's draw of this frame: the source and destination rectangles. */
function figureCalls(): number[][] {
  return fake.named('drawImage').map((c) => c.args.slice(1) as number[])
}

describe('ProgressBar', () => {
  it('sizes its canvas to the band plus both margins and limits the row to the band', () => {
    const bar = mountBar({ progress: 0 })
    const canvas = bar.find('canvas').element
    expect([canvas.width, canvas.height]).toEqual([474, 80])
    expect(canvas.style.width).toBe('474px')
    expect(canvas.style.height).toBe('80px')
    expect(bar.find('.label').attributes('style')).toContain('max-width: 450px')
  })

  it('uses the documented defaults for width, height and frame rate', () => {
    const bar = mount(ProgressBar, {
      props: { progress: 0, label: '', spriteSrc: 'x', frameWidth: 32, frameHeight: 32, frameCount: 4 },
    })
    wrapper = bar
    expect([bar.find('canvas').element.width, bar.find('canvas').element.height]).toEqual([324, 80])
    loadSheet()
    // 8 frames a second: 125 ms is not enough, a little more is.
    for (const time of [0, 125, 126]) frames.run(time)
    expect(figureCalls().map((c) => c[0])).toEqual([0, 0, 32])
  })

  it('shows the label and the real progress rounded, not the eased value', async () => {
    const bar = mountBar({ progress: 33.5 })
    expect(bar.find('.label-text').text()).toBe('Download in progress...')
    expect(bar.find('.percentage').text()).toBe('34%')
    await bar.setProps({ progress: 120, label: 'Extracting...' })
    expect(bar.find('.percentage').text()).toBe('120%')
    expect(bar.find('.label-text').text()).toBe('Extracting...')
    expect(bar.element.firstElementChild?.tagName).toBe('CANVAS')
  })

  it('turns image smoothing off and waits for the sheet before the first frame', () => {
    mountBar({ progress: 0 })
    expect(fake.ctx.imageSmoothingEnabled).toBe(false)
    expect(images.made.map((i) => i.src)).toEqual([homeProps.spriteSrc])
    expect(frames.pending.size).toBe(0)
    loadSheet()
    expect(frames.pending.size).toBe(1)
  })

  it('at progress 0 draws the empty band only and stands the figure at the left end on the rest line', () => {
    mountBar({ progress: 0 })
    loadSheet()
    frames.run(0)
    expect(fake.named('clearRect')[0]!.args).toEqual([0, 0, 474, 80])
    expect(fake.named('clip')).toHaveLength(0)
    expect(fake.named('createLinearGradient').map((c) => c.args)).toEqual([[12, 35, 12, 75]])
    expect(fake.named('ellipse')[0]!.args).toEqual([12, 62, 12.8, 4, 0, 0, Math.PI * 2])
    expect(figureCalls()).toEqual([[0, -3, 32, 32, -4, 30, 32, 32]])
  })

  it('fills and glows the clipped band, clamped to its end, with the figure at its right end', () => {
    mountBar({ progress: 120 })
    loadSheet()
    frames.run(0)
    expect(fake.named('rect')[0]!.args).toEqual([12, 0, 450, 80])
    expect(fake.named('clip')).toHaveLength(1)
    // One fill for the empty band, two for the filled band and its glow, one for the ground shadow.
    expect(fake.named('fill')).toHaveLength(4)
    const blur = fake.named('set shadowBlur').map((c) => c.args[0])
    expect(blur).toEqual([15, 0, 15])
    expect(fake.named('ellipse')[0]!.args.slice(0, 2)).toEqual([462, 62])
    expect(figureCalls()[0]!.slice(4, 6)).toEqual([446, 30])
  })

  it('eases the fill toward a jump from 0 to 100, passing 90 % of the band at the 22nd frame', async () => {
    const bar = mountBar({ progress: 0 })
    loadSheet()
    await bar.setProps({ progress: 100 })
    expect(bar.find('.percentage').text()).toBe('100%')
    const widths: number[] = []
    for (let n = 1; n <= 22; n++) {
      fake.clear()
      frames.run(n)
      widths.push(fake.named('rect')[0]!.args[2] as number)
    }
    expect(widths[0]).toBeCloseTo(45, 9)
    expect(widths[20]! / 450).toBeLessThan(0.9)
    expect(widths[21]! / 450).toBeGreaterThanOrEqual(0.9)
  })

  it('keeps at most one frame request pending and cancels it at unmount', () => {
    const bar = mountBar({ progress: 50 })
    loadSheet()
    for (let t = 0; t < 10; t++) {
      frames.run(t * 16)
      expect(frames.pending.size).toBe(1)
    }
    const last = [...frames.pending.keys()][0]
    bar.unmount()
    wrapper = undefined
    expect(frames.cancelled).toContain(last)
    expect(frames.pending.size).toBe(0)
  })

  it('starts nothing when the sheet finishes loading after the unmount', () => {
    const bar = mountBar({ progress: 50 })
    bar.unmount()
    wrapper = undefined
    loadSheet()
    expect(frames.pending.size).toBe(0)
  })

  it('without a 2D context loads no sheet and runs no loop, but still shows the row', () => {
    vi.mocked(HTMLCanvasElement.prototype.getContext).mockReturnValue(null)
    const bar = mountBar({ progress: 12.5 })
    expect(images.made).toHaveLength(0)
    expect(frames.pending.size).toBe(0)
    expect(bar.find('.percentage').text()).toBe('13%')
  })
})
