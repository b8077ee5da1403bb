import { existsSync, mkdirSync } from 'node:fs'
import { resolve } from 'node:path'

export default function setup(): void {
  const dist = resolve(import.meta.dirname, '../../dist/index.html')
  if (!existsSync(dist)) throw new Error(`${dist} is missing: run "npm run build" before the browser tests`)
  mkdirSync(resolve(import.meta.dirname, '../test-results'), { recursive: true })
}
