export { createBackground, type BackgroundAnimation } from './background'
export {
  createParticles,
  createSprite,
  moveParticle,
  moveSprite,
  type BackgroundParticle,
  type BackgroundSprite,
  type RandomSource,
} from './particles'
export { traceWave, waveYAt, wavePoints, type WavePoint } from './wave'
export {
  easeToward,
  fillLength,
  percentText,
  advanceWalk,
  createProgressBarState,
  drawProgressBar,
  stepProgressBar,
  BAND_MARGIN,
  type ProgressBarState,
  type ProgressBarGeometry,
  type ProgressBarInput,
} from './progressFrame'
