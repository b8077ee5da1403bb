import { execFileSync, spawnSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'

const web = resolve(__dirname, '..', '..')
const python = '/usr/bin/python3'
const packages = ['@fontsource/exo-2', 'flag-icons']

const canGenerate =
  packages.every((name) => existsSync(join(web, 'node_modules', name, 'package.json'))) &&
  spawnSync(python, ['-c', 'import fontTools, brotli']).status === 0

describe.skipIf(!canGenerate)('make-fonts.py', () => {
  const out = mkdtempSync(join(tmpdir(), 'make-fonts-'))
  afterAll(() => rmSync(out, { recursive: true, force: true }))

  // The build does not run the generator, so a sheet edited by hand or a generator changed without a new run
  // would ship unnoticed.
  it('gives the committed sheets again from the installed packages', { timeout: 60_000 }, () => {
    execFileSync(python, [join(web, 'scripts', 'make-fonts.py'), '--out', out], { stdio: 'pipe', timeout: 60_000 })
    for (const sheet of ['fonts.css', 'flags.css']) {
      const fresh = readFileSync(join(out, sheet), 'utf8')
      const committed = readFileSync(join(web, 'src', 'styles', sheet), 'utf8')
      expect(fresh === committed, `${sheet} differs from a fresh run of make-fonts.py`).toBe(true)
    }
  })
})
