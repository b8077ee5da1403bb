import { describe, expect, it } from 'vitest'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { artifactsDir, useLauncher } from './harness'
import { fakeCalls, fakeStore, settleHeld, type FakeBackendOptions } from './fake-backend'

const launcher = useLauncher()

async function openLauncher(path = '/', options: FakeBackendOptions = {}, shown = '.page-container'): Promise<Page> {
  return launcher.open(path, options, shown)
}

async function box(page: Page, selector: string) {
  const found = await page.locator(selector).first().boundingBox()
  if (!found) throw new Error(`${selector} has no box`)
  return found
}

describe('the window frame', () => {
  it('lays out the title bar, the side bar and a page area of 830 x 570', async () => {
    const page = await openLauncher()
    expect(await box(page, '.navbar-container')).toEqual({ x: 0, y: 0, width: 900, height: 30 })
    const sidebar = await box(page, '.sidebar')
    expect(sidebar).toMatchObject({ x: 0, width: 70 })
    expect(sidebar.y).toBe(31)
    expect(await box(page, '.main-content')).toEqual({ x: 70, y: 30, width: 830, height: 570 })
    expect(await box(page, '.page-container')).toMatchObject({ width: 830, height: 570 })
    const pageScrolls = await page.evaluate(() => ({
      x: document.scrollingElement!.scrollWidth > innerWidth,
      y: document.scrollingElement!.scrollHeight > innerHeight,
    }))
    expect(pageScrolls).toEqual({ x: false, y: false })
    expect(await page.locator('.navbar-title').textContent()).toBe('Vantorlix Launcher')
    await page.screenshot({ path: join(artifactsDir, 'frame-home.png') })
    await page.context().close()
  })

  it('writes the defaults and the three options in order on a first start', async () => {
    const page = await openLauncher()
    await expect.poll(async () => (await fakeCalls(page)).filter((c) => c.cmd === 'update_in_gameopts').length,
      { timeout: 5_000 }).toBe(3)
    const calls = await fakeCalls(page)
    const writes = calls.filter((c) => c.cmd === 'plugin:store|set').map((c) => c.args.key)
    expect(writes.slice(0, 5)).toEqual(['language', 'betaMode', 'betaToken', 'resolution', 'hdMode'])
    expect(calls.filter((c) => c.cmd === 'update_in_gameopts').map((c) => [c.args.key, c.args.value])).toEqual([
      ['lang', 'en'],
      ['scale', '2'],
      ['hdMode', '0'],
    ])
    expect(await fakeStore(page)).toEqual({ language: 'en', betaMode: false, betaToken: null, resolution: 2, hdMode: false })
    await page.context().close()
  })

  it('moves between the two pages from the side bar', async () => {
    const page = await openLauncher()
    const items = page.locator('.icon-wrapper')
    await items.nth(1).click()
    await page.waitForURL(`${launcher.origin}/settings`, { timeout: 5_000 })
    await page.locator('.game-background').waitFor({ timeout: 5_000 })
    expect(await items.nth(1).getAttribute('class')).toContain('selected')
    await page.screenshot({ path: join(artifactsDir, 'frame-settings.png') })

    await items.nth(0).click()
    await page.waitForURL(`${launcher.origin}/`, { timeout: 5_000 })
    await page.locator('.logo-img').waitFor({ timeout: 5_000 })
    expect(await page.locator('.page-container.game-background').count()).toBe(0)
    await page.context().close()
  })

  it('lets the side bar work before the page area is shown', async () => {
    // The language option (before the application exists) passes; the resolution step then waits.
    const page = await openLauncher('/', { held: [{ cmd: 'update_in_gameopts', after: 1 }] }, '.sidebar')
    expect(await page.locator('.main-content > *').count()).toBe(0)
    await page.locator('.icon-wrapper').nth(1).click()
    await page.waitForURL(`${launcher.origin}/settings`, { timeout: 5_000 })
    expect(await page.locator('.main-content > *').count()).toBe(0)

    expect(await settleHeld(page, 'update_in_gameopts', { ok: null })).toBe(1)
    await page.locator('.main-content .game-background').waitFor({ timeout: 5_000 })
    await page.context().close()
  })

  it('opens on the settings page when loaded at its path', async () => {
    const page = await openLauncher('/settings')
    // Home has a game background too; the settings panel is the settings page's alone.
    await page.locator('.main-content .settings-container').waitFor({ timeout: 5_000 })
    await page.context().close()
  })
})

describe('the input guard', () => {
  async function watchDefaults(page: Page): Promise<void> {
    // Registered after the guard, so each entry tells whether the guard cancelled the event.
    await page.evaluate(() => {
      const seen: string[] = []
      ;(window as unknown as { __seen: string[] }).__seen = seen
      window.addEventListener('keydown', (e) => seen.push(`${e.key}:${e.defaultPrevented}`))
      window.addEventListener('contextmenu', (e) => seen.push(`menu:${(e.target as Element).tagName}:${e.defaultPrevented}`))
    })
  }
  const seen = (page: Page) => page.evaluate(() => (window as unknown as { __seen: string[] }).__seen)

  it('cancels F5 with any modifier and leaves other keys alone', async () => {
    const page = await openLauncher()
    await watchDefaults(page)
    await page.evaluate(() => ((window as unknown as { __marker: number }).__marker = 1))
    await page.keyboard.press('F5')
    await page.keyboard.press('Control+F5')
    await page.keyboard.press('Shift+F5')
    await page.keyboard.press('a')
    expect(await seen(page)).toEqual(expect.arrayContaining(['F5:true', 'a:false']))
    expect((await seen(page)).filter((s) => s === 'F5:true')).toHaveLength(3)
    expect(await page.evaluate(() => (window as unknown as { __marker?: number }).__marker)).toBe(1)
    await page.context().close()
  })

  it('cancels the context menu except in text fields', async () => {
    const page = await openLauncher()
    await page.evaluate(() => {
      const probes: [string, string][] = [['input', ''], ['textarea', ''], ['div', 'true']]
      probes.forEach(([tag, editable], i) => {
        const el = document.createElement(tag)
        el.id = `probe-${i}`
        if (editable) el.setAttribute('contenteditable', editable)
        el.style.cssText = `position:fixed;left:${300 + i * 150}px;top:300px;width:100px;height:30px;z-index:20000`
        document.body.appendChild(el)
      })
    })
    await watchDefaults(page)
    for (const target of ['.sidebar', '.navbar-title', '#probe-0', '#probe-1', '#probe-2']) {
      await page.locator(target).click({ button: 'right' })
    }
    expect(await seen(page)).toEqual([
      'menu:DIV:true',
      'menu:SPAN:true',
      'menu:INPUT:false',
      'menu:TEXTAREA:false',
      'menu:DIV:false',
    ])
    await page.context().close()
  })
})
