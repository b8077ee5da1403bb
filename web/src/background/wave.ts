/** One point of the traced wave, in canvas pixels. */
export interface WavePoint {
  x: number
  y: number
}

/** The part of a 2D context that tracing a path needs. */
export type PathSink = Pick<CanvasRenderingContext2D, 'beginPath' | 'moveTo' | 'lineTo' | 'closePath'>

/**
 * The points of the wave across a band: `segments` + 1 of them, both ends included. The amplitude falls
 * linearly to nothing over the outer quarter of the segments at each end, so the band meets its bottom edge
 * without a step.
 */
export function wavePoints(
  x0: number,
  y0: number,
  width: number,
  height: number,
  factor: number,
  segments: number,
  phase: number,
): WavePoint[] {
  const step = width / segments
  const points: WavePoint[] = []
  for (let k = 0; k <= segments; k++) {
    const taper = Math.min(k, segments - k) / (segments / 4)
    const amplitude = Math.min(1, taper) * height * 0.3 * factor
    const shape =
      Math.sin(0.5 * k + 0.2 * phase) * 0.3 +
      Math.cos(0.2 * k + 0.1 * phase) * 0.3 +
      Math.sin(0.8 * k - 0.15 * phase) * 0.4
    points.push({ x: x0 + k * step, y: y0 + 0.6 * height + amplitude * shape })
  }
  return points
}

/**
 * Traces the closed area between the wave and the band's bottom edge as the current path of `path`, and
 * returns the wave's points so that the caller can place things on the line it just drew.
 */
export function traceWave(path: PathSink, ...band: Parameters<typeof wavePoints>): WavePoint[] {
  const [x0, y0, width, height] = band
  path.beginPath()
  path.moveTo(x0, y0 + height)
  const points = wavePoints(...band)
  for (const point of points) path.lineTo(point.x, point.y)
  path.lineTo(x0 + width, y0 + height)
  path.lineTo(x0, y0 + height)
  path.closePath()
  return points
}

/** Height of the wave at `x`: linear between neighbouring points, held flat beyond both ends, 0 with no points. */
export function waveYAt(points: readonly WavePoint[], x: number): number {
  const first = points[0]
  const last = points[points.length - 1]
  if (first === undefined || last === undefined) return 0
  if (x <= first.x) return first.y
  if (x >= last.x) return last.y
  for (let i = 0; i + 1 < points.length; i++) {
    const a = points[i]!
    const b = points[i + 1]!
    if (a.x <= x && x <= b.x) {
      const span = b.x - a.x
      return span === 0 ? a.y : a.y + ((x - a.x) / span) * (b.y - a.y)
    }
  }
  return last.y
}
