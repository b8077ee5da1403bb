// The title logo is the 5123 x 1820 picture scaled to the size Home draws it at (scripts/make-images.mjs):
// decoding the full picture took seconds without a GPU, and it was decoded again at every visit.
import logo from '@/assets/logo-drawn.png'

// Home draws it 550 px wide, the height by the picture's proportions.
export const LOGO_WIDTH = 550
export const LOGO_HEIGHT = (LOGO_WIDTH * 1820) / 5123

// The glow, as the drop shadows "0 0 15px rgba(99, 102, 241, 0.8)" and, under the pointer,
// "0 0 25px rgba(99, 102, 241, 1)" draw it (a blur of b px is a Gaussian of deviation b / 2). The engine
// clips a drop-shadow filter to the image's own box, a light rectangle with hard edges, so the glow is drawn
// into a canvas of its own that reaches GLOW_MARGIN beyond the logo on every side: four deviations of the
// wider glow, where it has faded to nothing.
export interface Glow {
  blur: number
  color: string
}
export const GLOW: Glow = { blur: 15, color: 'rgba(99, 102, 241, 0.8)' }
export const HOVER_GLOW: Glow = { blur: 25, color: 'rgba(99, 102, 241, 1)' }
export const GLOW_MARGIN = 2 * HOVER_GLOW.blur

// One image element for the run, moved into each visit of Home: the page server marks every answer not to
// be stored, so a new element would fetch and decode the picture again and show a frame without it.
let kept: HTMLImageElement | null = null
let decoded: Promise<HTMLImageElement | null> | null = null

/** The title logo's image element (class `logo-img`, alternative text "logo-game"), the same at every call. */
export function logoElement(): HTMLImageElement {
  if (!kept) {
    kept = new Image()
    kept.className = 'logo-img'
    kept.alt = 'logo-game'
    kept.decoding = 'sync'
    kept.src = logo
  }
  return kept
}

/** The logo once it is decoded; null where it cannot be. */
export function decodedLogo(): Promise<HTMLImageElement | null> {
  decoded ??= (async () => {
    const image = logoElement()
    await image.decode()
    return image
  })().catch(() => null)
  return decoded
}

/**
 * Draws the glow of `image` into `canvas`, sized to the logo box and GLOW_MARGIN around it at the display's
 * pixel ratio. Only the shadow lands on the canvas: the logo itself is drawn beside it, and its shadow
 * offset back into view.
 */
export function drawGlow(canvas: HTMLCanvasElement, image: CanvasImageSource, glow: Glow, pixelRatio = window.devicePixelRatio || 1): void {
  const ratio = Math.max(1, pixelRatio)
  const margin = GLOW_MARGIN * ratio
  const width = LOGO_WIDTH * ratio
  const height = LOGO_HEIGHT * ratio
  canvas.width = Math.round(width + 2 * margin)
  canvas.height = Math.round(height + 2 * margin)
  const context = canvas.getContext('2d')
  if (!context) return
  const away = canvas.width + width
  context.imageSmoothingQuality = 'high'
  context.shadowColor = glow.color
  context.shadowBlur = glow.blur * ratio
  context.shadowOffsetX = away
  context.drawImage(image, margin - away, margin, width, height)
}
