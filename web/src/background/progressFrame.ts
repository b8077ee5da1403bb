import { traceWave, waveYAt, type WavePoint } from './wave'

/** Space left free on each side of the band, so the figure and the glow are not cut at the ends. */
export const BAND_MARGIN = 12

const WAVE_FACTOR = 1.5
const WAVE_SEGMENTS = 20

/** One animation frame's share of the way from the shown value to the real one. */
export function easeToward(shown: number, target: number): number {
  return shown + (target - shown) * 0.1
}

/** Length of the filled part of a band `width` long; values outside 0..100 fill nothing or everything. */
export function fillLength(shown: number, width: number): number {
  return (Math.min(100, Math.max(0, shown)) / 100) * width
}

/** The text of the percentage under the bar: the real value rounded, halves upward. */
export function percentText(progress: number): string {
  return `${Math.round(progress)}%`
}

/** What the progress bar carries from one animation frame to the next. */
export interface ProgressBarState {
  shown: number
  phase: number
  frameIndex: number
  lastFrameTime: number | null
  points: WavePoint[]
}

export function createProgressBarState(progress: number): ProgressBarState {
  return { shown: progress, phase: 0, frameIndex: 0, lastFrameTime: null, points: [] }
}

/**
 * Moves the walk cycle on by the clock rather than by frames, so the figure keeps its pace whatever the
 * display's refresh rate.
 */
export function advanceWalk(state: ProgressBarState, time: number, interval: number, frameCount: number): void {
  if (state.lastFrameTime === null) state.lastFrameTime = time
  if (time - state.lastFrameTime > interval) {
    state.frameIndex = (state.frameIndex + 1) % frameCount
    state.lastFrameTime = time
  }
}

/** Sizes fixed when the bar is created. */
export interface ProgressBarGeometry {
  width: number
  height: number
  frameInterval: number
}

/** Values read afresh at every frame. */
export interface ProgressBarInput {
  progress: number
  frameWidth: number
  frameHeight: number
  frameCount: number
}

export type ProgressContext = Pick<
  CanvasRenderingContext2D,
  | 'beginPath'
  | 'moveTo'
  | 'lineTo'
  | 'closePath'
  | 'rect'
  | 'ellipse'
  | 'clip'
  | 'fill'
  | 'save'
  | 'restore'
  | 'clearRect'
  | 'createLinearGradient'
  | 'drawImage'
  | 'fillStyle'
  | 'shadowBlur'
  | 'shadowColor'
>

function fillBand(ctx: ProgressContext, y0: number, h: number, stops: readonly [number, string][]): void {
  const gradient = ctx.createLinearGradient(BAND_MARGIN, y0, BAND_MARGIN, y0 + h)
  for (const [offset, color] of stops) gradient.addColorStop(offset, color)
  ctx.fillStyle = gradient
  ctx.fill()
}

const EMPTY_STOPS: readonly [number, string][] = [
  [0, 'rgba(40, 35, 80, 1)'],
  [0.7, 'rgba(30, 25, 60, 1)'],
  [1, 'rgba(25, 20, 50, 1)'],
]
const FILLED_STOPS: readonly [number, string][] = [
  [0, 'rgba(110, 90, 200, 1)'],
  [0.7, 'rgba(90, 75, 180, 1)'],
  [1, 'rgba(70, 60, 160, 1)'],
]

/** Draws the band, its filled part with the glow, and the figure standing on the wave at the fill's end. */
export function drawProgressBar(
  ctx: ProgressContext,
  state: ProgressBarState,
  geometry: ProgressBarGeometry,
  input: ProgressBarInput,
  sheet: CanvasImageSource,
): void {
  const { width, height } = geometry
  state.phase += 0.05
  ctx.clearRect(0, 0, width + 2 * BAND_MARGIN, height)

  const y0 = height / 2 - 5
  const h = height / 2
  const filled = fillLength(state.shown, width)

  state.points = traceWave(ctx, BAND_MARGIN, y0, width, h, WAVE_FACTOR, WAVE_SEGMENTS, state.phase)
  fillBand(ctx, y0, h, EMPTY_STOPS)

  if (filled > 0) {
    ctx.save()
    ctx.beginPath()
    ctx.rect(BAND_MARGIN, 0, filled, height)
    ctx.clip()
    state.points = traceWave(ctx, BAND_MARGIN, y0, width, h, WAVE_FACTOR, WAVE_SEGMENTS, state.phase)
    fillBand(ctx, y0, h, FILLED_STOPS)
    ctx.shadowBlur = 15
    ctx.shadowColor = 'rgba(120, 100, 255, 0.6)'
    ctx.fill()
    ctx.shadowBlur = 0
    ctx.restore()
  }

  const { frameWidth, frameHeight } = input
  const centreX = BAND_MARGIN + filled
  const left = centreX - frameWidth / 2
  const ground = waveYAt(state.points, centreX)
  const top = ground - frameHeight + 3

  ctx.save()
  ctx.beginPath()
  ctx.ellipse(centreX, ground + 3, frameWidth * 0.4, 4, 0, 0, Math.PI * 2)
  ctx.fillStyle = 'rgba(20, 15, 40, 0.5)'
  ctx.fill()
  ctx.restore()

  // The source rectangle starts 3 rows above the sheet on purpose: the canvas clips it and the destination
  // alike, so the frame's transparent bottom rows are dropped and the feet land on the wave line.
  ctx.save()
  ctx.shadowBlur = 15
  ctx.shadowColor = 'rgba(130, 110, 255, 0.7)'
  ctx.drawImage(
    sheet,
    state.frameIndex * frameWidth,
    -3,
    frameWidth,
    frameHeight,
    left,
    top,
    frameWidth,
    frameHeight,
  )
  ctx.restore()
}

/**
 * One animation frame of the progress bar at time stamp `time` (ms): the walk clock, the easing, then the
 * drawing when there is something to draw on and with.
 */
export function stepProgressBar(
  state: ProgressBarState,
  time: number,
  geometry: ProgressBarGeometry,
  input: ProgressBarInput,
  ctx: ProgressContext | null,
  sheet: CanvasImageSource | null,
): void {
  advanceWalk(state, time, geometry.frameInterval, input.frameCount)
  state.shown = easeToward(state.shown, input.progress)
  if (ctx && sheet) drawProgressBar(ctx, state, geometry, input, sheet)
}
