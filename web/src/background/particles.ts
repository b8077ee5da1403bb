/** A source of uniform numbers in [0, 1), such as `Math.random`. */
export type RandomSource = () => number

export interface BackgroundParticle {
  x: number
  y: number
  /** Radius of the circle, or half the diagonal of the diamond. */
  size: number
  speedX: number
  speedY: number
  color: string
  /** Applied on top of the colour's own alpha. */
  opacity: number
  /** Degrees. */
  rotation: number
  rotationSpeed: number
}

export interface BackgroundSprite {
  /** Centre of the figure. */
  x: number
  y: number
  rotation: number
  rotationSpeed: number
  speedX: number
  speedY: number
  scale: number
  opacity: number
}

export const PARTICLE_COUNT = 80
export const PARTICLE_COLORS = [
  'rgba(99, 102, 241, 0.6)',
  'rgba(111, 78, 188, 0.5)',
  'rgba(183, 148, 244, 0.4)',
  'rgba(65, 69, 180, 0.3)',
] as const

/** How far the figure's centre may leave the visible area before it turns: far enough to drift out of sight. */
export const SPRITE_MARGIN = 32
export const SPRITE_SIZE = 32
export const SPRITE_MAX_SPEED = 1.5

export function createParticle(width: number, height: number, random: RandomSource): BackgroundParticle {
  const x = random() * width
  const y = random() * height
  const size = 1 + 4 * random()
  const speedX = (random() - 0.5) * 0.5
  const speedY = (random() - 0.5) * 0.5
  const color = PARTICLE_COLORS[Math.floor(random() * PARTICLE_COLORS.length)] ?? PARTICLE_COLORS[0]
  const opacity = 0.3 + 0.7 * random()
  const rotation = 360 * random()
  const rotationSpeed = (random() - 0.5) * 0.5
  return { x, y, size, speedX, speedY, color, opacity, rotation, rotationSpeed }
}

export function createParticles(width: number, height: number, random: RandomSource): BackgroundParticle[] {
  return Array.from({ length: PARTICLE_COUNT }, () => createParticle(width, height, random))
}

export function createSprite(width: number, height: number, random: RandomSource): BackgroundSprite {
  const x = random() * width
  const y = random() * height
  const rotation = 360 * random()
  const rotationSpeed = (random() - 0.5) * 1.2
  const speedX = (random() - 0.5) * 0.7
  const speedY = (random() - 0.5) * 0.7
  const opacity = 0.6 + 0.4 * random()
  return { x, y, rotation, rotationSpeed, speedX, speedY, scale: 1, opacity }
}

/**
 * One frame's move of a particle. The bounce tests the position after the move whatever the direction, so a
 * particle left far outside by a shrinking window flips every frame and stays where it is.
 */
export function moveParticle(p: BackgroundParticle, width: number, height: number): void {
  p.x += p.speedX
  p.y += p.speedY
  p.rotation += p.rotationSpeed
  if (p.x < 0 || p.x > width) p.speedX = -p.speedX
  if (p.y < 0 || p.y > height) p.speedY = -p.speedY
}

function clampSpeed(speed: number): number {
  return Math.min(SPRITE_MAX_SPEED, Math.max(-SPRITE_MAX_SPEED, speed))
}

/** One frame's move of the figure: each bounce nudges the other speed so its path does not repeat. */
export function moveSprite(s: BackgroundSprite, width: number, height: number, random: RandomSource): void {
  s.x += s.speedX
  s.y += s.speedY
  s.rotation += s.rotationSpeed
  if (s.x < -SPRITE_MARGIN || s.x > width + SPRITE_MARGIN) {
    s.speedX = -s.speedX
    s.speedY += (random() - 0.5) * 0.3
  }
  if (s.y < -SPRITE_MARGIN || s.y > height + SPRITE_MARGIN) {
    s.speedY = -s.speedY
    s.speedX += (random() - 0.5) * 0.3
  }
  s.speedX = clampSpeed(s.speedX)
  s.speedY = clampSpeed(s.speedY)
}
