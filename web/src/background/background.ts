import {
  createParticles,
  createSprite,
  moveParticle,
  moveSprite,
  SPRITE_SIZE,
  type BackgroundParticle,
  type BackgroundSprite,
  type RandomSource,
} from './particles'

/** The drifting particles and figure behind the Home page, bound to one visit's canvas. */
export interface BackgroundAnimation {
  /** Sizes the canvas to the window, seeds the particles and the figure, draws and follows window resizes. */
  startBackground(): void
  /** The window's "resize" handler while the background runs. */
  resizeBackground(): void
  /** Ends the animation: no further frame and no resize handler. */
  stopBackground(): void
  /** Draws one frame and requests the next. */
  drawBackgroundFrame(): void
  /** What the last start seeded, moved by every frame since. */
  readonly particles: readonly BackgroundParticle[]
  readonly sprites: readonly BackgroundSprite[]
}

const DEGREES = Math.PI / 180

function drawParticle(ctx: CanvasRenderingContext2D, p: BackgroundParticle, random: RandomSource): void {
  ctx.save()
  ctx.translate(p.x, p.y)
  ctx.rotate(p.rotation * DEGREES)
  ctx.globalAlpha = p.opacity
  ctx.beginPath()
  if (random() > 0.5) {
    ctx.arc(0, 0, p.size, 0, Math.PI * 2)
  } else {
    ctx.moveTo(0, -p.size)
    ctx.lineTo(p.size, 0)
    ctx.lineTo(0, p.size)
    ctx.lineTo(-p.size, 0)
    ctx.closePath()
  }
  ctx.fillStyle = p.color
  ctx.fill()
  ctx.restore()
}

function drawSprite(ctx: CanvasRenderingContext2D, s: BackgroundSprite, image: HTMLImageElement | null): void {
  ctx.save()
  ctx.translate(s.x, s.y)
  ctx.rotate(s.rotation * DEGREES)
  ctx.globalAlpha = s.opacity
  ctx.scale(s.scale, s.scale)
  if (image) ctx.drawImage(image, -SPRITE_SIZE / 2, -SPRITE_SIZE / 2, SPRITE_SIZE, SPRITE_SIZE)
  ctx.restore()
}

/**
 * Prepares the background of one Home visit. The figure's image starts loading at once; the canvas is asked
 * for through `canvas` at every step, because the page may be gone (the getter then answers null) before the
 * delayed start or between frames.
 *
 * @example
 * const background = createBackground(() => canvasRef.value, backgroundSprites[i])
 * onMounted(() => setTimeout(() => background.startBackground(), 100))
 * onUnmounted(() => background.stopBackground())
 */
export function createBackground(
  canvas: () => HTMLCanvasElement | null | undefined,
  spriteSrc: string,
  random: RandomSource = Math.random,
): BackgroundAnimation {
  let particles: BackgroundParticle[] = []
  let sprites: BackgroundSprite[] = []
  let pending: number | null = null
  let loadedImage: HTMLImageElement | null = null

  const image = new Image()
  image.addEventListener('load', () => {
    loadedImage = image
  })
  image.src = spriteSrc

  function cancelPending(): void {
    if (pending !== null) cancelAnimationFrame(pending)
    pending = null
  }

  function drawBackgroundFrame(): void {
    const el = canvas()
    const ctx = el?.getContext('2d')
    if (!el || !ctx) {
      cancelPending()
      return
    }
    const { width, height } = el
    ctx.clearRect(0, 0, width, height)
    for (const p of particles) {
      moveParticle(p, width, height)
      drawParticle(ctx, p, random)
    }
    for (const s of sprites) {
      moveSprite(s, width, height, random)
      drawSprite(ctx, s, loadedImage)
    }
    cancelPending()
    pending = requestAnimationFrame(drawBackgroundFrame)
  }

  function resizeBackground(): void {
    const el = canvas()
    if (!el) return
    el.width = window.innerWidth
    el.height = window.innerHeight
  }

  function startBackground(): void {
    const el = canvas()
    if (!el) return
    el.width = window.innerWidth
    el.height = window.innerHeight
    particles = createParticles(el.width, el.height, random)
    sprites = [createSprite(el.width, el.height, random)]
    drawBackgroundFrame()
    window.addEventListener('resize', resizeBackground)
  }

  function stopBackground(): void {
    window.removeEventListener('resize', resizeBackground)
    cancelPending()
  }

  return {
    startBackground,
    resizeBackground,
    stopBackground,
    drawBackgroundFrame,
    get particles() {
      return particles
    },
    get sprites() {
      return sprites
    },
  }
}
